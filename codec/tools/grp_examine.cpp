/*
 * Reads a picture and its palettes from disk and works out what the plug-in and the converter
 * would each make of them. ReadExaminedFiles does the file work and keeps bytes, tables and error
 * numbers; ExamineFiles then judges from those alone and decodes if asked, and ExaminePicture runs
 * the two in turn. Palette searches log each name they try, so a refusal can be explained
 * afterwards.
 */
#include "grp_examine.h"

#include <cerrno>
#include <utility>

namespace grp {
namespace {

// Opens one palette name for `search`, recording how it fared.
FilePtr OpenCandidate(PaletteSearch& search, const char* name, FileKindReader kinds) {
  PaletteCandidate candidate{name, PaletteNameStatus::Opened, {}};
  FilePtr stream = OpenNamed(name, candidate.failure, kinds);
  if (!stream)
    candidate.status = candidate.failure.error_number == ENOENT ? PaletteNameStatus::Missing
                                                                : PaletteNameStatus::DoesNotOpen;
  // Logged whether it opened or not, and last, so that ReadFound can take the opened name from the
  // back of the list.
  search.tried.push_back(std::move(candidate));
  return stream;
}

void ReadFound(PaletteSearch& search, FilePtr stream, PaletteTable& table) {
  // Without a stream the search keeps the refusal it already had, and `found` stays empty.
  if (!stream) return;
  search.found = search.tried.back().name;
  search.refusal = ReadPaletteStream(stream.get(), table, search.bytes_read)
                       ? Refusal::None
                       : Refusal::PaletteTooShort;
}

}  // namespace

FilePtr OpenNamed(const char* name, OpenFailure& failure, FileKindReader kinds) {
  errno = 0;
  FilePtr stream = OpenFileForReading(name);
  // `failure` is written only when the open fails. The braces evaluate left to right, so errno is
  // read before `kinds` can change it.
  if (!stream) failure = OpenFailure{errno, kinds ? kinds(name) : FileKind::Regular};
  return stream;
}

ReadStatus ReadNamed(const char* name, WholeFile& out, OpenFailure& failure, FileKindReader kinds) {
  // Cleared first, so a failed open leaves nothing of an earlier file in `out`.
  out = WholeFile{};
  const FilePtr stream = OpenNamed(name, failure, kinds);
  if (!stream) return ReadStatus::OpenFailed;
  errno = 0;
  const ReadStatus status = ReadWholeStream(stream.get(), out);
  if (status != ReadStatus::Ok) failure = OpenFailure{errno, FileKind::Regular};
  return status;
}

std::vector<std::string> PaletteSearch::TriedNames() const {
  std::vector<std::string> names;
  for (const PaletteCandidate& c : tried) names.push_back(c.name);
  return names;
}

bool PaletteSearch::AnyRefusedToOpen() const {
  // A missing name does not count here, only one that failed for another reason, such as a denied
  // permission.
  for (const PaletteCandidate& c : tried)
    if (c.status == PaletteNameStatus::DoesNotOpen) return true;
  return false;
}

PaletteSearch FindPalette(const std::string& picture, const std::string& palette_override,
                          PaletteTable& table, FileKindReader kinds) {
  PaletteSearch search;
  // An override is the only name tried; if it does not open, the companion is not used in its
  // place.
  if (!palette_override.empty()) {
    search.is_override = true;
    ReadFound(search, OpenCandidate(search, palette_override.c_str(), kinds), table);
    return search;
  }
  FilePtr stream = OpenCompanionPaletteWith<PaletteNames::AnyLength>(
      picture.c_str(), picture.size(),
      [&](const char* name) { return OpenCandidate(search, name, kinds); });
  // When no name was tried there is no stream either, so ReadFound returns at once and this
  // refusal stands.
  if (search.tried.empty()) search.refusal = Refusal::NoPaletteName;
  ReadFound(search, std::move(stream), table);
  return search;
}

ExaminedFiles ReadExaminedFiles(const std::string& path, const std::string& palette_override,
                                Look look, FileKindReader kinds) {
  ExaminedFiles files;
  files.path = path;
  files.has_override = !palette_override.empty();
  // The picture: opened once, read whole, and its last two bytes read again
  // from the same stream as the support rule reads them.
  {
    const FilePtr stream = OpenNamed(path.c_str(), files.read.open, kinds);
    if (stream) {
      errno = 0;
      files.read.status = ReadWholeStream(stream.get(), files.bytes);
      // Saved before the end mark is read, which may change errno. It tells something only when
      // the status is a failure, since a successful call may set errno too.
      files.read.error_number = errno;
      files.end_mark = StreamEndsInEndMark(stream.get());
    } else {
      files.read.error_number = files.read.open.error_number;
    }
  }
  files.palette = FindPalette(path, palette_override, files.table, kinds);
  // Without an override both searches would be the same, so the result is copied. With one, only a
  // full look searches for the companion; otherwise it stays empty and ExamineFiles reports
  // palette_opens as false.
  if (!files.has_override) {
    files.companion = files.palette;
  } else if (look == Look::Full) {
    // A table of its own, so the companion's colours do not replace the override's in files.table.
    PaletteTable ignored;
    files.companion = FindPalette(path, "", ignored, kinds);
  }
  return files;
}

Examination ExamineFiles(ExaminedFiles files, Look look, Picture* picture,
                         const BeforeDecode& before_decode, WholeFile* bytes) {
  Examination e;
  e.path = std::move(files.path);
  if (picture) *picture = Picture{};
  e.read = files.read;
  e.plugin.end_mark = files.end_mark;
  e.palette = std::move(files.palette);
  e.companion = std::move(files.companion);
  e.table = files.table;
  // A reference into `files`, so the bytes must stay there until the decode is done; they are
  // moved out only at the end.
  const WholeFile& file = files.bytes;
  const std::string& path = e.path;
  const bool readable = e.read.status == ReadStatus::Ok;

  e.plugin.name_is_palette = EndsInPal(path.c_str(), path.size());
  // The plug-in builds its names in a buffer of kMaxPath: a longer one it
  // never opens, though the converter does.
  const bool plugin_names_it = e.companion.found.size() < kMaxPath;
  // `found` is set once a palette opens, even one too short to use, so this can be true while
  // decode_refusal is PaletteTooShort.
  e.plugin.palette_opens = !e.companion.found.empty() && plugin_names_it;
  e.plugin.lists = !e.plugin.name_is_palette && e.plugin.palette_opens && e.plugin.end_mark;

  // On this early return neither the scan nor the decode runs, and `*bytes` is left as the caller
  // had it.
  if (!readable) {
    e.converter_refusals.push_back(RefusalOfRead(e.read.status));
    return e;
  }
  e.dims = ScanGrpBytes(file.span());
  // A lesser look skips the census for a file the scanner accepts, as the counts then have no
  // refusal to explain.
  if (look == Look::Full || !e.dims) e.census = CountGrpTokens(file.span());

  std::optional<std::uint64_t> block;
  if (e.dims) {
    // Widened before multiplying: a stride of 65536 by 65536 rows is 2^32, too much for 32 bits.
    // Filled in even when PixelBlockSize then refuses the size.
    e.plugin.block_bytes = static_cast<std::uint64_t>(RowStride(e.dims->width)) *
                           static_cast<std::uint64_t>(e.dims->height);
    block = PixelBlockSize(*e.dims, kBlockLimit);
  }
  // The first reason that applies wins. `dims` must be tested before `block`, which is empty too
  // when the scan fails, or a file that is no GRP would be called too large.
  e.plugin.decode_refusal = !e.dims ? Refusal::NotGrp
                    : !block ? Refusal::TooLarge
                 : !plugin_names_it ? Refusal::NoPaletteName
                             : e.companion.refusal;

  // Unlike the plug-in's single reason, these are collected together, and they judge the palette
  // actually chosen, override included.
  if (!e.dims) e.converter_refusals.push_back(Refusal::NotGrp);
  if (e.dims && !block) e.converter_refusals.push_back(Refusal::TooLarge);
  if (e.palette.refusal != Refusal::None) e.converter_refusals.push_back(e.palette.refusal);
  if (!files.has_override && e.plugin.name_is_palette)
    e.converter_refusals.push_back(Refusal::NameIsPalette);

  // A name like a palette's stops only the converter, not the reading.
  const bool readable_picture =
      e.converter_refusals.empty() ||
      (e.converter_refusals.size() == 1 && e.converter_refusals[0] == Refusal::NameIsPalette);
  if (picture && readable_picture) {
    // Runs only when a decode follows, with the examination already filled in apart from the
    // decode's own result.
    if (before_decode) before_decode(e, file.size);
    const Refusal decoded = DecodePicture(file.span(), kBlockLimit, *picture);
    if (decoded != Refusal::None) {
      // Put in front, so a decode failure is listed before NameIsPalette, the one refusal that can
      // already be there.
      e.converter_refusals.insert(e.converter_refusals.begin(), decoded);
      *picture = Picture{};
    } else {
      picture->table = e.table;
    }
  }
  if (bytes) *bytes = std::move(files.bytes);
  return e;
}

Examination ExaminePicture(const std::string& path, const std::string& palette_override, Look look,
                           FileKindReader kinds, Picture* picture,
                           const BeforeDecode& before_decode, WholeFile* bytes) {
  if (picture) *picture = Picture{};  // its old pixels go before the file is read
  return ExamineFiles(ReadExaminedFiles(path, palette_override, look, kinds), look, picture,
                      before_decode, bytes);
}

Examination ExaminationOfDecode(std::span<const std::uint8_t> bytes, Refusal refusal,
                                const Picture& out) {
  Examination e;
  // Without a refusal there is nothing to explain, and a default Examination comes back.
  if (refusal == Refusal::None) return e;
  // The bytes are already in memory, so the read counts as done and the refusal is put down to
  // their content.
  e.read.status = ReadStatus::Ok;
  if (refusal == Refusal::NotGrp) e.census = CountGrpTokens(bytes);
  e.dims = out.dims;
  e.converter_refusals.push_back(refusal);
  return e;
}

}  // namespace grp
