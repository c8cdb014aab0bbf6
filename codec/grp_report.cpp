/*
 * Turns the outcome of opening, scanning, decoding and palette lookup into text, where an empty
 * string means success. Reading a picture runs from file bytes through ScanGrpBytes and a size
 * check to DecodeGrpRows, and only then is a palette looked for. DescribeGrp makes the same checks
 * without decoding pixels and carries on past a scan or palette refusal, so that one report can
 * name several. The open and read paths share errno: it is cleared before an open and must be
 * picked up before another call can change it.
 */
#include "grp_report.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#endif

#include "grp_census.h"
#include "grp_image.h"

namespace grp {
namespace {

// The separator depends on what is already in `out`: {"a", "b"} gives "a, b", and an empty list
// gives "".
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The opener handed to OpenCompanionPaletteWith and IsSupportedWith, so the palette search and the
// support test open names alike.
FilePtr OpenName(const char* name) { return OpenFileForReading(name); }

// Why OpenFileForReading refused `path`: the kind of file when it is no
// regular file (it refuses those without a word), else errno's text.
std::string OpenFailureCause(const std::string& path, int error_number) {
#if defined(__unix__) || defined(__APPLE__)
  struct stat info;
  // The error number comes in as a parameter because this stat may overwrite errno. It follows
  // symbolic links, so a link to a directory is called a directory; if stat fails, as for a
  // missing path, the cause falls through to the errno text.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    const char* kind = S_ISDIR(info.st_mode)                             ? "a directory"
                       : S_ISFIFO(info.st_mode)                          ? "a FIFO (named pipe)"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                       : S_ISSOCK(info.st_mode)                          ? "a socket"
                                                                         : "no regular file";
    return std::string("it is ") + kind + ", and only regular files are read";
  }
#else
  (void)path;  // fopen itself refuses what is no regular file
#endif
  // Callers clear errno before opening, so 0 means the refusal set no error; strerror(0) would
  // describe success.
  if (error_number == 0) return "it does not open for reading";
  return std::strerror(error_number);
}

// The message gives pixels, but the limit applies to the padded rows, RowStride(width) * height
// bytes.
std::string TooLargeForBlock(GrpDimensions dims) {
  return "a picture of " + std::to_string(dims.width) + " x " + std::to_string(dims.height) +
         " pixels is larger than the plug-in's pixel block can be (" + std::to_string(kBlockLimit) +
         " bytes)";
}

}  // namespace

std::string DescribeOpenFailure(const std::string& path, int error_number) {
  return "cannot open: " + OpenFailureCause(path, error_number);
}

// An override switches the name check off: a name ending in "pal" is refused only when its palette
// would come from the naming rule.
std::string NameRefusal(const std::string& path, const std::string& palette_override) {
  if (palette_override.empty() && EndsInPal(path.c_str(), path.size()))
    return "its name ends in \"pal\"";
  return "";
}

// The open failure here has only errno's text. DecodeGrpFile and DescribeGrp send that status to
// DescribeOpenFailure instead, which can also name the kind of file.
std::string DescribeReadFailure(ReadStatus status, int error_number) {
  switch (status) {
    case ReadStatus::Ok:
      return "";
    case ReadStatus::OpenFailed:
      return std::string("cannot open: ") + std::strerror(error_number);
    case ReadStatus::SizeFailed:
      return "cannot measure its size, or it is too large to read";
    case ReadStatus::NoMemory:
      return "not enough memory to read it";
    case ReadStatus::ShortRead:
      return "the file ended before its measured size";
  }
  return "cannot read it";
}

// Appends to `search.tried` without clearing it, so pass a fresh PaletteSearch. With an override
// no companion name is tried, even if the override does not open. `table` is written only on
// success.
std::string LoadPaletteFile(const std::string& picture, const std::string& palette_override,
                            PaletteTable& table, PaletteSearch& search) {
  FilePtr stream;
  if (!palette_override.empty()) {
    search.tried.push_back(palette_override);
    errno = 0;
    stream = OpenName(palette_override.c_str());
    if (!stream)
      return "cannot open palette " + palette_override + ": " +
             OpenFailureCause(palette_override, errno);
    search.found = palette_override;
  } else {
    // Each name that exists but does not open is named with its cause.
    std::vector<std::string> causes;
    // The search returns just the stream, so this opener records each name it is asked for and
    // which one opened.
    stream = OpenCompanionPaletteWith(picture.c_str(), picture.size(), [&](const char* name) {
      search.tried.emplace_back(name);
      errno = 0;
      FilePtr candidate = OpenName(name);
      // Saved at once, because the string work and the stat in OpenFailureCause can change errno.
      const int error_number = errno;
      if (candidate)
        search.found = name;
      else if (error_number != ENOENT)
        causes.push_back(std::string(name) + ": " + OpenFailureCause(name, error_number));
      return candidate;
    });
    if (!stream) {
      // No recorded name means the opener was never called: no candidate could be built. The limit
      // is kMaxPath - 1 because the buffer also holds the terminating zero.
      if (search.tried.empty())
        return "no palette name can be built from a path of " + std::to_string(picture.size()) +
               " bytes (the plug-in's names hold at most " + std::to_string(kMaxPath - 1) + ")";
      if (!causes.empty())
        return "no palette opens (tried " + Join(search.tried) + "; " + Join(causes) + ")";
      return "no palette found (tried " + Join(search.tried) + ")";
    }
  }
  // Reads the whole palette, where LoadCompanionPaletteWith stops at 256 bytes, so the message for
  // a short one can give its real size.
  FileBytes bytes;
  const ReadStatus status = ReadWholeStream(stream.get(), bytes);
  if (status != ReadStatus::Ok)
    return "palette " + search.found + ": " + DescribeReadFailure(status, errno);
  return PaletteTableFromBytes("palette " + search.found, bytes.span(), table);
}

std::string PaletteTableFromBytes(const std::string& what, std::span<const std::uint8_t> bytes,
                                  PaletteTable& table) {
  // Loaded into a separate optional first, so a refusal leaves the caller's table as it was. 128
  // words of 2 bytes need 256 bytes; 255 are refused.
  const std::optional<PaletteTable> loaded = PaletteFromBytes(bytes);
  if (!loaded)
    return what + " holds " + std::to_string(bytes.size()) +
           " bytes, fewer than its 128 colour words (256 bytes)";
  table = *loaded;
  return "";
}

std::string DecodeGrpFile(const std::string& path, DecodedGrp& out) {
  FileBytes file;
  errno = 0;
  const ReadStatus status = ReadWholeFile(path.c_str(), file);
  if (status == ReadStatus::OpenFailed) return DescribeOpenFailure(path, errno);
  if (status != ReadStatus::Ok) return DescribeReadFailure(status, errno);
  return DecodeGrpBytes(file.span(), out);
}

// The scanner answers only yes or no, so the reason takes a second pass over the bytes, made only
// after a refusal.
std::string DescribeScanRefusal(std::span<const std::uint8_t> bytes) {
  return "not a GRP picture: " + ExplainScanRefusal(CountGrpTokens(bytes));
}

std::string DecodeGrpBytes(std::span<const std::uint8_t> bytes, DecodedGrp& out) {
  const std::optional<GrpDimensions> dims = ScanGrpBytes(bytes);
  if (!dims) return DescribeScanRefusal(bytes);
  const std::optional<std::uint64_t> size = PixelBlockSize(*dims, kBlockLimit);
  if (!size) return TooLargeForBlock(*dims);
  // `out` is first touched here, after both checks, so a refusal leaves its earlier contents in
  // place.
  out.dims = *dims;
  // Assigning zeroes the whole block, so a reused `out` carries no old pixels into places the
  // decoder does not write. The rows stay bottom-up with padding, unlike those of DecodePicture.
  out.block.assign(static_cast<std::size_t>(*size), 0);
  DecodeGrpRows(bytes, *dims, out.block, nullptr, nullptr);
  return "";
}

// A picture error ends the call before any palette is tried. After a palette error `picture` still
// holds the decoded rows.
std::string ReadPictureAndPalette(const std::string& path, const std::string& palette_override,
                                  DecodedGrp& picture, PaletteTable& table,
                                  PaletteSearch& search) {
  if (std::string error = DecodeGrpFile(path, picture); !error.empty()) return error;
  return LoadPaletteFile(path, palette_override, table, search);
}

// Builds candidate 0 alone and opens nothing, so LoadPaletteFile may find a palette under another
// name.
std::string PalettePathFor(const std::string& grp_path) {
  char name[kMaxPath];
  if (!BuildPaletteName(grp_path.c_str(), grp_path.size(), 0, name)) return "";
  return name;
}

std::string OutputPalettePath(const std::string& grp_path, std::string& pal_path) {
  if (EndsInPal(grp_path.c_str(), grp_path.size()))
    return "the picture name " + grp_path +
           " ends in \"pal\", which the plug-in never opens as a picture";
  // The palette's name replaces the last three characters: they must be an
  // extension, or "noext" would bring "noPAL".
#if defined(_WIN32)
  const std::size_t slash = grp_path.find_last_of("/\\");
#else
  const std::size_t slash = grp_path.find_last_of('/');
#endif
  // Only the last path component is examined, so a dot in a directory name cannot pass for an
  // extension.
  const std::string_view name =
      std::string_view(grp_path).substr(slash == std::string::npos ? 0 : slash + 1);
  // The length test comes first because it keeps the indexing in range. "a.GRP" passes; ".GRP" is
  // too short, "noext" has no dot in fourth place from the end, and "a.b.c" has a second dot
  // within its last three characters.
  if (name.size() < 5 || name[name.size() - 4] != '.' ||
      name.substr(name.size() - 3).find('.') != std::string_view::npos)
    return "the picture name " + grp_path +
           " has no three-letter extension (such as .GRP) for its palette's .PAL to replace";
  // The two refusals above leave `pal_path` unchanged; a name that cannot be built leaves it
  // empty.
  pal_path = PalettePathFor(grp_path);
  if (pal_path.empty())
    return "no palette name can be built for " + grp_path + " (the plug-in's names hold at most " +
           std::to_string(kMaxPath - 1) + " bytes)";
  return "";
}

GrpReport DescribeGrp(const std::string& path, const std::string& palette_override) {
  GrpReport report;
  std::string& t = report.text;
  t = path + "\n";
  FileBytes file;
  errno = 0;
  const ReadStatus status = ReadWholeFile(path.c_str(), file);
  if (status != ReadStatus::Ok) {
    t += "  refused:  " +
         (status == ReadStatus::OpenFailed ? DescribeOpenFailure(path, errno)
                                           : DescribeReadFailure(status, errno)) +
         "\n";
    return report;
  }
  // The census supplies its counts even when the scanner refuses the file, and ExplainScanRefusal
  // uses them further down.
  const GrpCensus c = CountGrpTokens(file.span());
  const std::optional<GrpDimensions> dims = ScanGrpBytes(file.span());
  if (dims)
    t += "  picture:  " + std::to_string(dims->width) + " x " + std::to_string(dims->height) +
         " pixels\n";
  t += "  file:     " + std::to_string(c.bytes) + " bytes, " + std::to_string(c.terminators) +
       " row terminators, tail of " + std::to_string(c.tail_bytes) + " bytes\n";
  t += "  tokens:   " + std::to_string(c.runs) + " runs (" + std::to_string(c.run_pixels) +
       " pixels, " + std::to_string(c.zero_runs) + " of length 0), " +
       std::to_string(c.literals) + " literals (" + std::to_string(c.high_literals) +
       " of value 0x80 or more), " + std::to_string(c.empty_rows) + " empty rows\n";
  if (dims && c.end_row_pixels != 0)
    t += "  note:     the last row (" + std::to_string(c.end_row_pixels) +
         " pixels) stands where the end mark belongs and is not part of the picture\n";

  PaletteTable table;
  PaletteSearch search;
  const std::string palette_error = LoadPaletteFile(path, palette_override, table, search);
  if (palette_error.empty()) {
    int colours = 0;
    // Each comparison adds 0 or 1. Entries from 128 up are black in every table, so they are not
    // counted.
    for (int i = 0; i < kPaletteWords; ++i) colours += !(table[i] == RgbQuad{});
    t += "  palette:  " + search.found + " (tried " + Join(search.tried) + "; " +
         std::to_string(colours) + " of 128 entries not black)\n";
  } else {
    t += "  palette:  " + palette_error + "\n";
  }

  // What each front end does with this file, each by the limits it uses.
  // The plug-in lists a file by its support test and then decodes it with
  // its companion palette into a block of at most kBlockLimit bytes; a host
  // may also ask it for a file it did not list. to-png reads the picture,
  // scans it, checks the same block limit and takes the palette by the
  // naming rule or the override; without an override it also refuses a name
  // the plug-in never takes for a picture (NameRefusal). It converts a file
  // without the end mark, as the plug-in's decoder reads it.
  const bool end_mark = file.size >= 2 && IsEndMark(file.span().last(2));
  const bool listed = IsSupportedWith(path.c_str(), path.size(), OpenName);
  std::vector<std::string> unlisted;
  if (EndsInPal(path.c_str(), path.size())) unlisted.push_back("its name ends in \"pal\"");
  const bool companion = OpenCompanionPaletteWith(path.c_str(), path.size(), OpenName) != nullptr;
  if (!companion) unlisted.push_back("no companion palette opens");
  if (!end_mark) unlisted.push_back("it does not end in the end mark FF FF");
  // Keeps the list from being empty when the support test says no but none of the three checks
  // above explains it.
  if (unlisted.empty() && !listed) unlisted.push_back("its support test answered 0");

  const std::optional<std::uint64_t> block =
      dims ? PixelBlockSize(*dims, kBlockLimit) : std::nullopt;
  // The plug-in knows nothing of the override, so its verdict needs a search by the naming rule
  // alone. Without an override the first search already was that one.
  std::string companion_error = palette_error;
  if (!palette_override.empty()) {
    PaletteTable ignored;
    PaletteSearch own;
    companion_error = LoadPaletteFile(path, "", ignored, own);
  }
  const std::string size = dims ? std::to_string(dims->width) + " x " +
                                      std::to_string(dims->height) + " pixels"
                                : "";
  // The first obstacle wins, in the order scan, block size, palette. PixelBlockSize returns no
  // number for an oversized block, so the product is worked out again in 64 bits: a stride of
  // 65536 and a height of 32768 give 2147483648, one more than kBlockLimit.
  std::string decode;
  if (!dims)
    decode = "cannot open it: it is not a GRP picture";
  else if (!block)
    decode = "cannot open it: its pixel block of " +
             std::to_string(static_cast<std::uint64_t>(RowStride(dims->width)) *
                            static_cast<std::uint64_t>(dims->height)) +
             " bytes is larger than a local block can be (" + std::to_string(kBlockLimit) +
             "); its decode answers 5 (not enough memory)";
  else if (!companion_error.empty())
    decode = "cannot open it: " + companion_error;
  else
    decode = "opens it: " + size + ", a pixel block of " + std::to_string(*block) + " bytes";
  t += "  plug-in:  " +
       (listed ? "lists it and " + decode
               : "would not list it: " + Join(unlisted) + "; asked for it anyway, " + decode) +
       "\n";

  // Unlike the plug-in's verdict, this gathers every refusal and uses the palette error found with
  // the override. A file the plug-in would not list, say for want of an end mark, can still
  // convert.
  std::vector<std::string> refusals;
  if (!dims) refusals.push_back(ExplainScanRefusal(c));
  if (dims && !block) refusals.push_back(TooLargeForBlock(*dims));
  if (!palette_error.empty()) refusals.push_back(palette_error);
  if (std::string name = NameRefusal(path, palette_override); !name.empty())
    refusals.push_back(name);
  if (refusals.empty()) {
    t += "  to-png:   converts it (" + size + ")\n";
    report.ok = true;
  } else {
    t += "  to-png:   refuses it\n  refused:  " + Join(refusals) + "\n";
  }
  return report;
}

}  // namespace grp
