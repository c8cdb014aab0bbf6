#include "sample_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "grp_examine.h"
#include "grp_report.h"
#include "platform_layer.h"
#include "steady_read.h"

namespace zedevgrp {
namespace {

std::size_t StripRows(std::uint32_t width, std::size_t rows) {
  const std::size_t fit = std::max<std::size_t>(1, kStripBytes / std::max<std::uint32_t>(width, 1));
  return std::max<std::size_t>(1, std::min(fit, rows));
}

// Files up to this size that are refused are read whole once more, for the
// examination's account of why.
constexpr std::uint64_t kExplainedBytes = std::uint64_t{16} << 20;

bool SamePictures(const std::vector<grp::Picture>& a, const std::vector<grp::Picture>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].dims.width != b[i].dims.width || a[i].dims.height != b[i].dims.height ||
        std::memcmp(a[i].indices.get(), b[i].indices.get(), a[i].pixel_count()) != 0)
      return false;
  return true;
}

// Whether a file modified at `modified_ns` may still be inside the write
// that set that time, as far as the clock can tell; such a file is read
// again once it has been left alone for kQuietTime.
bool RecentlyModified(std::int64_t modified_ns) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return modified_ns + std::chrono::nanoseconds(grp::kSettleTime).count() > now;
}

void WaitUntilQuiet(std::int64_t modified_ns) {
  const auto quiet_at = std::chrono::system_clock::time_point(std::chrono::duration_cast<
      std::chrono::system_clock::duration>(std::chrono::nanoseconds(modified_ns) + grp::kQuietTime));
  const auto now = std::chrono::system_clock::now();
  // A time ahead of the clock waits no longer than kQuietTime.
  std::this_thread::sleep_for(std::min<std::chrono::system_clock::duration>(
      std::max<std::chrono::system_clock::duration>(quiet_at - now, {}), grp::kQuietTime));
}

// One read of the file: scan, palette, each sampling. "" or the words.
std::string ReadOnce(const std::string& path, const std::string& palette_override,
                     const ChooseSamplings& choose, SampledFile& out) {
  out = SampledFile{};
  grp::StreamScan scan;
  grp::ChunkBuffer chunk(kLongestRowBytes, grp::kChunkBytes);
  const grp::FilePtr stream = grp::OpenFileForReading(path.c_str());
  const grp::Refusal scanned = stream ? grp::ScanGrpStream(stream.get(), chunk, grp::kBlockLimit, scan)
                                      : grp::Refusal::PictureDoesNotOpen;
  if (scanned != grp::Refusal::None) {
    std::string words = StreamRefusalWords(path, palette_override, scan.size, scanned);
    // It reads well now: it was not what it is when scanned.
    return words.empty() ? std::string(grp::kChangedWhileRead) : words;
  }
  const grp::PaletteSearch palette =
      grp::FindPalette(path, palette_override, out.table, grp::platform::FileKindAt);
  if (palette.refusal != grp::Refusal::None) {
    if (scan.size <= kExplainedBytes)
      if (std::string words = StreamRefusalWords(path, palette_override, scan.size, palette.refusal);
          !words.empty())
        return words;
    grp::Examination e;
    e.path = path;
    e.palette = palette;
    e.converter_refusals.push_back(palette.refusal);
    return grp::RefusalWords(e, grp::RefusalReader::Viewer);
  }
  out.dims = scan.dims;
  out.palette = palette.found;
  for (const Sampling& s : choose(scan.dims)) {
    grp::Picture picture;
    if (const grp::Refusal r =
            SamplePicture(stream.get(), chunk, scan, out.table, s.rows, s.columns, picture);
        r != grp::Refusal::None) {
      if (r == grp::Refusal::NoMemory) throw std::bad_alloc();
      return r == grp::Refusal::TooLarge ? std::string("a row of it is too long to read")
                                         : std::string(grp::RefusalText(r));
    }
    out.pictures.push_back(std::move(picture));
  }
  return "";
}

}  // namespace

std::string StreamRefusalWords(const std::string& path, const std::string& palette_override,
                               std::uint64_t size, grp::Refusal refusal) {
  if (size <= kExplainedBytes || refusal == grp::Refusal::PictureDoesNotOpen) {
    const grp::Examination e = grp::ExaminePicture(path, palette_override, grp::Look::ForConversion,
                                                   grp::platform::FileKindAt);
    return grp::RefusalWords(e, grp::RefusalReader::Viewer);
  }
  if (refusal == grp::Refusal::NotGrp) return std::string("not a GRP picture: ") + grp::RefusalText(refusal);
  return grp::RefusalText(refusal);
}


std::uint64_t SampleStripBytes(std::uint32_t width, std::size_t rows) {
  return std::uint64_t{StripRows(width, rows)} * width;
}

grp::Refusal SamplePicture(std::FILE* stream, grp::ChunkBuffer& chunk, const grp::StreamScan& scan,
                           const grp::PaletteTable& table, std::span<const std::uint32_t> rows,
                           std::span<const std::uint32_t> columns, grp::Picture& out) {
  out = grp::Picture{};
  out.table = table;
  out.dims = {static_cast<std::int32_t>(columns.size()), static_cast<std::int32_t>(rows.size())};
  out.end_mark = scan.end_mark;
  out.indices.reset(
      static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, out.pixel_count()))));
  if (!out.indices) return grp::Refusal::NoMemory;
  const auto width = static_cast<std::uint32_t>(scan.dims.width);
  // The distinct rows wanted, in order; each output row names its strip row.
  std::vector<std::int32_t> wanted;
  for (const std::uint32_t y : rows)
    if (wanted.empty() || static_cast<std::uint32_t>(wanted.back()) != y)
      wanted.push_back(static_cast<std::int32_t>(y));
  const std::size_t strip_rows = StripRows(width, wanted.size());
  // Zeroed: rows a changed stream no longer has are read as index 0.
  std::unique_ptr<std::uint8_t, grp::FreeDeleter> strip(
      static_cast<std::uint8_t*>(std::calloc(strip_rows, std::max<std::uint32_t>(width, 1))));
  if (!strip) return grp::Refusal::NoMemory;

  grp::StreamRows reader;
  if (const grp::Refusal r = reader.Begin(stream, chunk, &scan); r != grp::Refusal::None) return r;
  std::size_t out_row = 0;
  for (std::size_t at = 0; at < wanted.size(); at += strip_rows) {
    const std::size_t n = std::min(strip_rows, wanted.size() - at);
    grp::RowRequest request;
    request.dims = scan.dims;
    request.to = {{strip.get(), n * width}, 0, static_cast<std::int64_t>(width), false};
    request.rows.sampled = std::span<const std::int32_t>(wanted).subspan(at, n);
    grp::RowsDone done;
    if (const grp::Refusal r = reader.Next(request, done); r != grp::Refusal::None) return r;
    // The output rows these strip rows give, each column sampled.
    for (; out_row < rows.size() && static_cast<std::int32_t>(rows[out_row]) <= wanted[at + n - 1];
         ++out_row) {
      const std::size_t in_strip =
          static_cast<std::size_t>(
              std::lower_bound(wanted.begin() + static_cast<std::ptrdiff_t>(at),
                               wanted.begin() + static_cast<std::ptrdiff_t>(at + n),
                               static_cast<std::int32_t>(rows[out_row])) -
              wanted.begin()) -
          at;
      const std::uint8_t* source = strip.get() + in_strip * width;
      std::uint8_t* row = out.indices.get() + out_row * columns.size();
      for (std::size_t x = 0; x < columns.size(); ++x) row[x] = source[columns[x]];
    }
  }
  return grp::Refusal::None;
}

std::string SampleFile(const std::string& path, const std::string& palette_override,
                       const ChooseSamplings& choose, SampledFile& out) {
  // The file's stamp before the first read and after the last: a file
  // rewritten or replaced in between is refused. Its modification time
  // moves when a write begins, by a clock of a few milliseconds (a second
  // or two on some file systems), so a recent one is read once more when
  // it has been left alone, and must give the same pictures.
  const std::optional<grp::platform::FileStamp> before = grp::platform::StampOf(path);
  if (std::string error = ReadOnce(path, palette_override, choose, out); !error.empty())
    return error;
  if (!before) return grp::kChangedWhileRead;
  if (RecentlyModified(before->modified_ns)) {
    WaitUntilQuiet(before->modified_ns);
    SampledFile again;
    if (!ReadOnce(path, palette_override, choose, again).empty() ||
        !SamePictures(out.pictures, again.pictures) || again.palette != out.palette ||
        again.table != out.table)
      return grp::kChangedWhileRead;
  }
  if (grp::platform::StampOf(path) != before) return grp::kChangedWhileRead;
  return "";
}

}  // namespace zedevgrp
