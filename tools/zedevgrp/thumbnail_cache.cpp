/*
 * Fills a thumbnail cache with PNG files for pictures and leaves alone the entries that still
 * match. ThumbnailCacheMain parses the command line, turns the inputs into jobs and runs
 * CacheThumbnails on them, then adds up the outcomes. CacheThumbnails hashes the picture's file
 * URI into the entry name, reads the text chunks of the entries already there, and decodes the
 * picture only if a size is missing or differs. Those text chunks are the only record of
 * freshness: what TextChunk writes into an entry is what PngTexts must find again on the next run.
 */
#include "thumbnail_cache.h"

#include <libdeflate.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "batch.h"
#include "convert.h"
#include "grp_report.h"
#include "memory_budget.h"
#include "platform_layer.h"
#include "printable.h"
#include "sample_rows.h"
#include "thumbnail.h"

namespace zedevgrp {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- MD5

struct Md5 {
  // The running digest. Blocks must be fed in text order, because each one starts from the state
  // the previous one left; it is the digest only after the padded tail has gone through.
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

  // `c` must be 1 to 31, since a shift by 32 is undefined for a 32-bit value. The shifts used here
  // run from 4 to 23.
  static std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

  // Mixes the 64 bytes at `p` into `h`. Sums wrap modulo 2^32, as MD5 requires, which unsigned
  // arithmetic guarantees.
  void Block(const std::uint8_t* p) {
    static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static constexpr std::uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    std::uint32_t m[16];
    // MD5 reads its words low byte first, so the bytes are assembled by hand and the result does
    // not depend on the machine's byte order or on the alignment of `p`.
    for (int i = 0; i < 16; ++i)
      m[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 |
             std::uint32_t{p[4 * i + 2]} << 16 | std::uint32_t{p[4 * i + 3]} << 24;
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      // Each group of 16 steps has its own mixing function and visits all 16 words in its own
      // order: the second starts at word 1 (5 * 16 + 1 = 81, 81 % 16 = 1) and goes on to 6, the
      // third starts at 5, the fourth at 0.
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The old `d` is saved first because it becomes `a`, while `b` below still needs the old
      // `a`.
      const std::uint32_t next = d;
      d = c;
      c = b;
      b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
};

// ---------------------------------------------------------------- PNG text

void Put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// The counterpart of Put32. The bytes are widened before shifting, so a first byte of 0x80 or more
// does not land in the sign bit of an int.
std::uint32_t Get32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A tEXt chunk holding `key` and `value`.
std::string TextChunk(const std::string& key, const std::string& value) {
  std::string body = "tEXt" + key;
  body.push_back('\0');
  body += value;
  std::string chunk;
  // The length counts the data without the four type bytes, while the checksum below covers type
  // and data. For "Software" and "zedevgrp" the body is 4 + 8 + 1 + 8 = 21 bytes, the length field
  // says 17, and the whole chunk takes 29 bytes.
  Put32(chunk, static_cast<std::uint32_t>(body.size() - 4));
  chunk += body;
  Put32(chunk, libdeflate_crc32(0, body.data(), body.size()));
  return chunk;
}

// What a picture's thumbnails hold at most: the pixels of every size at
// once (each a quarter of the next, so under 4/3 of the largest one's), and
// the largest one's PNG twice (the stream, then the entry with its text
// chunks), each no larger than its pixels stored without compression.
constexpr std::uint64_t kThumbnailBytes =
    std::uint64_t{1024} * 1024 * 4 / 3 + std::uint64_t{1024} * 1024 * 2 + (64 << 10);

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// 33 bytes: the signature, then IHDR's length and type, its 13 data bytes and its checksum.
// CacheThumbnails cuts the PNG here to insert its text chunks.
constexpr std::size_t kIhdrEnd = 8 + 8 + 13 + 4;  // signature, IHDR chunk

// Owns the buffer that open_memstream allocates, which the caller has to free. Declare it before
// opening the stream, so that each early return releases it. A copy would free the buffer twice.
struct MemoryStream {
  char* data = nullptr;
  std::size_t size = 0;
  ~MemoryStream() { std::free(data); }
};

}  // namespace

std::string FileUri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute_path) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-_.!~*'()/&=:@+$,", c) != nullptr;
    // strchr also matches the string's terminating zero, so a zero byte counts as plain above and
    // has to be excluded here.
    if (plain && c != 0) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

// Hashes the full 64-byte blocks in place, then the remainder in a padded copy: a 0x80 byte,
// zeros, and the text's length in bits in the last eight bytes.
std::string Md5Hex(std::string_view text) {
  Md5 md5;
  const std::uint64_t bits = std::uint64_t{text.size()} * 8;
  std::size_t i = 0;
  for (; i + 64 <= text.size(); i += 64)
    md5.Block(reinterpret_cast<const std::uint8_t*>(text.data() + i));
  std::uint8_t tail[128] = {};
  const std::size_t rest = text.size() - i;
  std::memcpy(tail, text.data() + i, rest);
  tail[rest] = 0x80;
  // The remainder, the 0x80 byte and the eight length bytes fit one block up to a remainder of 55.
  // With 56 they need 65 bytes, so a second block is used and the length goes into bytes 120 to
  // 127.
  const std::size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
  // The length is stored low byte first: 56 bytes are 448 bits, 0x1C0, written as C0 01 and six
  // zeros.
  for (int b = 0; b < 8; ++b) tail[blocks * 64 - 8 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  for (std::size_t b = 0; b < blocks; ++b) md5.Block(tail + 64 * b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint32_t word : md5.h)
    for (int b = 0; b < 4; ++b) {
      // The digest is printed low byte first too, so the initial word 0x67452301 would read
      // "01234567".
      const auto byte = static_cast<std::uint8_t>(word >> (8 * b));
      hex.push_back(kHex[byte >> 4]);
      hex.push_back(kHex[byte & 15]);
    }
  return hex;
}

std::string ThumbnailCacheDir() {
  // A relative XDG_CACHE_HOME is treated as if it were not set, and HOME decides.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return std::string(cache) + "/thumbnails";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return std::string(home) + "/.cache/thumbnails";
  return "";
}

// A file that cannot be read also gives an empty list, which CacheThumbnails takes as a stale
// entry. Checksums are not compared, and a damaged chunk length ends the walk with the texts found
// so far.
std::vector<std::pair<std::string, std::string>> PngTexts(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> texts;
  grp::WholeFile file;
  if (grp::ReadWholeFile(path.c_str(), file) != grp::ReadStatus::Ok) return texts;
  const unsigned char* p = file.data.get();
  const std::size_t size = file.size;
  if (size < 8 || std::memcmp(p, kPngSignature, 8) != 0) return texts;
  std::size_t at = 8;
  // `at` never passes `size`, so the subtraction cannot wrap: it starts at 8 in a file of at least
  // 8 bytes, and the length check keeps each step inside the file. Twelve bytes are the smallest
  // chunk: length, type and checksum.
  while (size - at >= 12) {
    const std::uint32_t length = Get32(p + at);
    if (length > size - at - 12) break;
    const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
    // Text after the image data is not looked at, so entries must carry their texts ahead of it.
    if (type == "IDAT" || type == "IEND") break;
    if (type == "tEXt") {
      const std::string body(reinterpret_cast<const char*>(p + at + 8), length);
      const std::size_t nul = body.find('\0');
      if (nul != std::string::npos) texts.emplace_back(body.substr(0, nul), body.substr(nul + 1));
    }
    at += 12 + length;
  }
  return texts;
}

namespace {

// A modification time in nanoseconds as whole seconds and the nanoseconds
// past them (0 to 999,999,999, also before 1970), as stat gives it.
struct Seconds {
  long long seconds;
  long nanoseconds;
};
Seconds SecondsOf(std::int64_t ns) {
  long long seconds = ns / 1000000000;
  long rest = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, so times before 1970 leave a negative rest. For -1,500,000,000 ns
  // it gives -1 and -500,000,000, which become -2 seconds and 500,000,000 nanoseconds.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  return {seconds, rest};
}

}  // namespace

// Sizes are written one by one and the first error ends the work: sizes already written stay in
// the cache, and the failure markers are left in place.
CacheOutcome CacheThumbnails(const std::string& picture, const std::string& cache_dir) {
  CacheOutcome outcome;
  std::error_code ec;
  // Different spellings of one path, such as "a/../b.grp" and "b.grp", must give the same URI and
  // so the same entry. This is done on the text alone; symbolic links are not resolved.
  const fs::path absolute = fs::absolute(picture, ec).lexically_normal();
  // Taken before the picture is read: if the file is modified in between, the entry carries the
  // older time and counts as stale on the next run.
  const std::optional<grp::platform::FileStamp> stamp =
      ec ? std::nullopt : grp::platform::StampOf(absolute.string());
  if (!stamp) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  const std::string uri = FileUri(absolute.string());
  const std::string name = Md5Hex(uri) + ".png";
  const std::string mtime = std::to_string(SecondsOf(stamp->modified_ns).seconds);
  const std::string size_text = std::to_string(stamp->size);
  // The palette the entry is made with, and when it was written: an entry
  // is stale when its palette changed too, though its picture did not.
  // Thumb::MTime stays the picture's, as every reader of the cache expects.
  grp::PaletteTable ignored;
  const std::string palette =
      grp::FindPalette(absolute.string(), "", ignored, grp::platform::FileKindAt).found;
  const std::optional<grp::platform::FileStamp> palette_stamp =
      palette.empty() ? std::nullopt : grp::platform::StampOf(palette);
  std::string palette_time;
  if (palette_stamp) {
    const Seconds at = SecondsOf(palette_stamp->modified_ns);
    // Adding 1,000,000,000 and dropping the leading 1 pads the nanoseconds to nine digits: 5
    // becomes 1000000005, then "000000005".
    palette_time =
        std::to_string(at.seconds) + "." + std::to_string(at.nanoseconds + 1000000000L).substr(1);
  }
  // An entry is fresh only if it holds all of these pairs exactly, and a new entry gets the same
  // list. A pair added here therefore makes existing entries stale once.
  const std::vector<std::pair<std::string, std::string>> wanted = {
      {"Thumb::URI", uri},
      {"Thumb::MTime", mtime},
      {"Thumb::Size", size_text},
      {std::string(kPaletteKey), palette},
      {std::string(kPaletteTimeKey), palette_time}};

  // Which sizes are stale; the picture is decoded only when one is.
  std::vector<const CacheSize*> stale;
  for (const CacheSize& cache : kCacheSizes) {
    // A missing entry yields no texts, so it fails the comparison like an outdated one.
    const auto texts = PngTexts(cache_dir + "/" + cache.folder + "/" + name);
    bool fresh = true;
    for (const auto& entry : wanted) {
      bool found = false;
      for (const auto& t : texts) found = found || t == entry;
      fresh = fresh && found;
    }
    if (fresh)
      ++outcome.fresh;
    else
      stale.push_back(&cache);
  }

  if (!stale.empty()) {
    // A chunk of the file, a strip of rows and the thumbnails with their
    // PNGs, taken from the budget the workers share before the file is read.
    const grp::MemoryBudget::Hold hold = grp::ConversionBudget().Take(
        kSampleFileBytes + kThumbnailBytes);
    // Read in chunks: only the rows under each thumbnail's pixels are decoded.
    std::uint32_t width = 0, height = 0;
    // Also records the picture's full size, which the text chunks below need; width and height are
    // 0 until this has run.
    const ChooseSamplings choose = [&](grp::GrpDimensions dims) {
      width = static_cast<std::uint32_t>(dims.width);
      height = static_cast<std::uint32_t>(dims.height);
      std::vector<Sampling> samplings;
      for (const CacheSize* cache : stale) {
        const ThumbnailSize thumb = FitThumbnail(width, height, cache->pixels);
        Sampling s;
        s.rows.resize(thumb.height);
        s.columns.resize(thumb.width);
        for (std::uint32_t y = 0; y < thumb.height; ++y)
          s.rows[y] = grp::PixelUnder(y, thumb.height, height);
        for (std::uint32_t x = 0; x < thumb.width; ++x)
          s.columns[x] = grp::PixelUnder(x, thumb.width, width);
        // The samplings keep the order of `stale`, because the loop below pairs
        // sampled.pictures[i] with stale[i].
        samplings.push_back(std::move(s));
      }
      return samplings;
    };
    SampledFile sampled;
    if (std::string error = SampleFile(picture, "", choose, sampled); !error.empty()) {
      outcome.error = error;
      return outcome;
    }
    for (std::size_t i = 0; i < stale.size(); ++i) {
      const CacheSize* cache = stale[i];
      const grp::Picture& small = sampled.pictures[i];
      // The PNG as to-png writes it, with the cache's entries after its header.
      MemoryStream memory;
      std::FILE* stream = open_memstream(&memory.data, &memory.size);
      if (stream == nullptr) {
        outcome.error = std::strerror(errno);
        return outcome;
      }
      std::string error = WritePicture(stream, ImageKind::Png, small);
      // The stream's buffer pointer and size are settled only by a flush or close, so `memory`
      // must not be read before this.
      std::fclose(stream);
      if (error.empty() && memory.size < kIhdrEnd) error = "PNG writing failed";
      if (!error.empty()) {
        outcome.error = error;
        return outcome;
      }
      // The texts go between the header and the rest of the PNG, where PngTexts will see them
      // before it stops at the image data.
      std::string png(memory.data, kIhdrEnd);
      for (const auto& [key, value] : wanted) png += TextChunk(key, value);
      // These three are informative only: they are not in `wanted`, so they play no part in
      // deciding whether an entry is fresh.
      png += TextChunk("Thumb::Image::Width", std::to_string(width));
      png += TextChunk("Thumb::Image::Height", std::to_string(height));
      png += TextChunk("Software", "zedevgrp");
      png.append(memory.data + kIhdrEnd, memory.size - kIhdrEnd);

      // The cache's folders and entries are for this user alone.
      const std::string folder = cache_dir + "/" + cache->folder;
      // Folders are made only once there is a finished PNG to store, so a picture that cannot be
      // decoded creates none.
      if (const int error = grp::platform::MakePrivateDirectories(folder); error != 0) {
        outcome.error = folder + ": " + std::strerror(error);
        return outcome;
      }
      const std::string entry = folder + "/" + name;
      if (const int error = grp::platform::WritePrivateFile(entry, png); error != 0) {
        outcome.error = entry + ": " + std::strerror(error);
        return outcome;
      }
      ++outcome.written;
    }
  }

  // Every thumbnailer's failure marker for this picture.
  for (const auto& entry : fs::directory_iterator(fs::path(cache_dir) / "fail", ec))
    fs::remove(entry.path() / name, ec);
  return outcome;
}

// Only the help text goes to standard output; the summary, the per-picture lines and the errors go
// to standard error.
int ThumbnailCacheMain(int argc, char** argv) {
  static constexpr char kUsage[] =
      "usage: zedevgrp thumbnail-cache [-q] [-v] [-j N] DIR_OR_PICTURE...\n"
      "Writes the thumbnails of every GRP picture found (directories are searched\n"
      "for *.grp in any case) into the desktop's thumbnail cache, sizes normal,\n"
      "large, x-large and xx-large; thumbnails that are up to date are kept.\n"
      "-j N makes N at once (default: one per core this process may run on).\n";
  bool quiet = false, verbose = false;
  // Stays 0 when no -j is given, which asks RunJobs for its default.
  unsigned jobs_at_once = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-j" || a == "--jobs") {
      char* end = nullptr;
      const long n = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      // `end` is still null when no value follows the option. "4x" leaves `end` at the x, while an
      // empty value parses as 0 and fails the range check.
      if (end == nullptr || *end != '\0' || n < 1 || n > 1024) {
        std::fprintf(stderr, "zedevgrp: thumbnail-cache: %s needs a number from 1 to 1024\n%s",
                     a.c_str(), kUsage);
        return 2;
      }
      jobs_at_once = static_cast<unsigned>(n);
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zedevgrp: thumbnail-cache: unknown option %s\n%s", Printable(a).c_str(),
                   kUsage);
      return 2;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) {
    std::fprintf(stderr, "zedevgrp: thumbnail-cache needs a folder or a picture\n%s", kUsage);
    return 2;
  }
  const std::string cache_dir = ThumbnailCacheDir();
  if (cache_dir.empty()) {
    std::fputs("zedevgrp: thumbnail-cache: neither XDG_CACHE_HOME nor HOME is set\n", stderr);
    return 1;
  }
  std::vector<Job> jobs;
  for (const Input& input : ExpandArguments(args, ".grp")) {
    Job job;
    job.input = input.path;
    job.error = input.error;
    jobs.push_back(std::move(job));
  }
  // Sized before the jobs start, so each job writes only its own slot and needs no lock.
  std::vector<CacheOutcome> outcomes(jobs.size());
  grp::ShareMallocArenasUnderAddressLimit();
  RunJobs(jobs, jobs_at_once, false, [&](Job& job) {
    // The index comes from the job's address, so this works only on references to the elements of
    // `jobs`, not on copies, and `jobs` must not grow while they run.
    CacheOutcome& outcome = outcomes[static_cast<std::size_t>(&job - jobs.data())];
    outcome = CacheThumbnails(job.input, cache_dir);
    job.error = outcome.error;
  });
  int written = 0, fresh = 0, failed = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].error.empty()) {
      std::fprintf(stderr, "zedevgrp: %s\n",
                   Printable(jobs[i].input + ": " + jobs[i].error).c_str());
      ++failed;
      // A failed picture adds nothing to the totals, even if some of its sizes were written before
      // the error.
      continue;
    }
    written += outcomes[i].written;
    fresh += outcomes[i].fresh;
    if (verbose)
      std::fprintf(stderr, "%s: %d written, %d up to date\n", Printable(jobs[i].input).c_str(),
                   outcomes[i].written, outcomes[i].fresh);
  }
  // -q drops only this summary; errors, and the lines -v asks for, are still printed.
  if (!quiet)
    std::fprintf(stderr, "%zu pictures: %d thumbnails written, %d up to date, %d pictures failed\n",
                 jobs.size(), written, fresh, failed);
  // Finding no pictures at all counts as failure, so a folder without any gives 1.
  return failed == 0 && !jobs.empty() ? 0 : 1;
}

}  // namespace zedevgrp
