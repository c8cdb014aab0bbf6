#include "grp_report.h"

#include <cerrno>
#include <cstring>

#include "grp_census.h"
#include "grp_image.h"

namespace grp {
namespace {

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

FilePtr OpenName(const char* name) { return OpenFileForReading(name); }

}  // namespace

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

std::string LoadPaletteFile(const std::string& picture, const std::string& palette_override,
                            PaletteTable& table, PaletteSearch& search) {
  FilePtr stream;
  if (!palette_override.empty()) {
    search.tried.push_back(palette_override);
    errno = 0;
    stream = OpenName(palette_override.c_str());
    if (!stream)
      return "cannot open palette " + palette_override + ": " + std::strerror(errno);
    search.found = palette_override;
  } else {
    stream = OpenCompanionPaletteWith(picture.c_str(), picture.size(), [&](const char* name) {
      search.tried.emplace_back(name);
      FilePtr candidate = OpenName(name);
      if (candidate) search.found = name;
      return candidate;
    });
    if (!stream) {
      if (search.tried.empty())
        return "no palette name can be built from a path of " + std::to_string(picture.size()) +
               " bytes (the plug-in's names hold at most " + std::to_string(kMaxPath - 1) + ")";
      return "no palette found (tried " + Join(search.tried) + ")";
    }
  }
  FileBytes bytes;
  const ReadStatus status = ReadWholeStream(stream.get(), bytes);
  if (status != ReadStatus::Ok)
    return "palette " + search.found + ": " + DescribeReadFailure(status, errno);
  const std::optional<PaletteTable> loaded = PaletteFromBytes(bytes.span());
  if (!loaded)
    return "palette " + search.found + " holds " + std::to_string(bytes.size) +
           " bytes, fewer than its 128 colour words (256 bytes)";
  table = *loaded;
  return "";
}

std::string DecodeGrpFile(const std::string& path, DecodedGrp& out) {
  FileBytes file;
  errno = 0;
  const ReadStatus status = ReadWholeFile(path.c_str(), file);
  if (status != ReadStatus::Ok) return DescribeReadFailure(status, errno);
  const std::optional<GrpDimensions> dims = ScanGrpBytes(file.span());
  if (!dims) return "not a GRP picture: " + ExplainScanRefusal(CountGrpTokens(file.span()));
  const std::optional<std::uint64_t> size = PixelBlockSize(*dims, kBlockLimit);
  if (!size)
    return "a picture of " + std::to_string(dims->width) + " x " + std::to_string(dims->height) +
           " pixels is larger than the plug-in's pixel block can be (" +
           std::to_string(kBlockLimit) + " bytes)";
  out.dims = *dims;
  out.block.assign(static_cast<std::size_t>(*size), 0);
  DecodeGrpRows(file.span(), *dims, out.block, nullptr, nullptr);
  return "";
}

std::string PalettePathFor(const std::string& grp_path) {
  char name[kMaxPath];
  if (!BuildPaletteName(grp_path.c_str(), grp_path.size(), 0, name)) return "";
  return name;
}

GrpReport DescribeGrp(const std::string& path, const std::string& palette_override) {
  GrpReport report;
  std::string& t = report.text;
  t = path + "\n";
  FileBytes file;
  errno = 0;
  const ReadStatus status = ReadWholeFile(path.c_str(), file);
  if (status != ReadStatus::Ok) {
    t += "  refused:  " + DescribeReadFailure(status, errno) + "\n";
    return report;
  }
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
    for (int i = 0; i < kPaletteWords; ++i) colours += !(table[i] == RgbQuad{});
    t += "  palette:  " + search.found + " (tried " + Join(search.tried) + "; " +
         std::to_string(colours) + " of 128 entries not black)\n";
  } else {
    t += "  palette:  " + palette_error + "\n";
  }

  // The plug-in's own support test on the same path, and the reasons a host
  // would not list the file.
  const bool listed = IsSupportedWith(path.c_str(), path.size(), OpenName);
  const bool pal_name = EndsInPal(path.c_str(), path.size());
  std::vector<std::string> unlisted;
  if (pal_name) unlisted.push_back("its name ends in \"pal\"");
  const bool companion = OpenCompanionPaletteWith(path.c_str(), path.size(), OpenName) != nullptr;
  if (!companion) unlisted.push_back("no companion palette opens");
  const bool end_mark = file.size >= 2 && IsEndMark(file.span().last(2));
  if (!end_mark) unlisted.push_back("it does not end in the end mark FF FF");
  if (unlisted.empty() && !listed) unlisted.push_back("its support test answered 0");

  // Without --palette, a file the plug-in would not list is refused, with
  // every reason; the palette's own reason is given once.
  std::vector<std::string> refusals;
  if (!dims) refusals.push_back(ExplainScanRefusal(c));
  if (!palette_error.empty()) refusals.push_back(palette_error);
  if (palette_override.empty() && !listed) {
    if (pal_name) refusals.push_back("its name ends in \"pal\"");
    if (!end_mark && dims) refusals.push_back("it does not end in the end mark FF FF");
    if (refusals.empty()) refusals.push_back("the plug-in's support test answered 0");
  }

  if (listed && dims && palette_error.empty())
    t += "  plug-in:  opens it\n";
  else if (!listed)
    t += "  plug-in:  would not list it: " + Join(unlisted) + "\n";
  if (refusals.empty()) {
    report.ok = true;
  } else {
    t += "  refused:  " + Join(refusals) + "\n";
  }
  return report;
}

}  // namespace grp
