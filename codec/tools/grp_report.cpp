/*
 * Turns the results of an examination into English text, returned as strings and never printed
 * here. Small phrase builders are combined upwards: a status or refusal picks a phrase, OneRefusal
 * sends each converter refusal to the builder that has its numbers, and RefusalWords and
 * DescribeExamination assemble the result. The functions that explain a failure return an empty
 * string when there is nothing to explain, so a caller can test for that. Nothing is kept between
 * calls, and only PaletteTableFromBytes writes to an argument.
 */
#include "grp_report.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "grp_census.h"

namespace grp {
namespace {

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  // The separator depends on the text so far, not on the position: {"a", "b"} gives "a, b", while
  // an empty first name leaves no comma behind it.
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string Size(GrpDimensions dims) {
  return std::to_string(dims.width) + " x " + std::to_string(dims.height) + " pixels";
}

std::string TooLargeForBlock(GrpDimensions dims) {
  return "a picture of " + Size(dims) + " is larger than the plug-in's pixel block can be (" +
         std::to_string(kBlockLimit) + " bytes)";
}

std::string ReadFailureWords(const PictureRead& read) {
  switch (read.status) {
    case ReadStatus::Ok: return "";
    case ReadStatus::OpenFailed: return "cannot open: " + OpenFailureWords(read.open);
    case ReadStatus::SizeFailed: return "cannot measure its size, or it is too large to read";
    case ReadStatus::NoMemory: return "not enough memory to read it";
    case ReadStatus::ShortRead: return "the file ended before its measured size";
  }
  // Reached only by a value outside the enumerators above. With no default in the switch,
  // compilers can warn when a new status has no words.
  return "cannot read it";
}

// The plug-in's decode of a file that read, as info's plug-in line says it.
std::string PluginDecodeWords(const Examination& e) {
  switch (e.plugin.decode_refusal) {
    case Refusal::None:
      // Reads dims unchecked: a decode without refusal must come with dimensions.
      return "opens it: " + Size(*e.dims) + ", a pixel block of " +
             std::to_string(e.plugin.block_bytes) + " bytes";
    case Refusal::NotGrp: return "cannot open it: it is not a GRP picture";
    case Refusal::TooLarge:
      // 5 is the host's status for memory it cannot have.
      return "cannot open it: its pixel block of " + std::to_string(e.plugin.block_bytes) +
             " bytes is larger than a local block can be (" + std::to_string(kBlockLimit) +
             "); its decode answers 5 (not enough memory)";
    case Refusal::NoPaletteName:
      // This refusal has two sources. If the companion search itself succeeded, the palette exists
      // and only its name is too long; PaletteFailure would answer that with an empty string, so
      // the words are made here. Otherwise the search's own refusal explains it below.
      if (e.companion.refusal == Refusal::None)
        return "cannot open it: its palette's name " + e.companion.found + " is longer than its " +
               std::to_string(kMaxPath - 1) + "-byte names";
      [[fallthrough]];
    // Uses the companion search, not e.palette, which can be an override that the converter was
    // given.
    default: return "cannot open it: " + PaletteFailure(e.companion, e.path);
  }
}

// Whether the plug-in lists the file: "lists it", or "would not list it: "
// and why.
std::string PluginListing(const Examination& e) {
  if (e.plugin.lists) return "lists it";
  // The causes are independent, so every one that applies is collected: a file with no palette and
  // no end mark is told both.
  std::vector<std::string> unlisted;
  if (e.plugin.name_is_palette) unlisted.push_back("its name ends in \"pal\"");
  if (!e.plugin.palette_opens) unlisted.push_back("no companion palette opens");
  if (!e.plugin.end_mark) unlisted.push_back("it does not end in the end mark FF FF");
  return "would not list it: " + Join(unlisted);
}

std::string PluginLine(const Examination& e) {
  // Listing and decoding are separate verdicts. A picture can be left out of the list for want of
  // its end mark and still decode, hence the second wording.
  if (e.plugin.lists) return PluginListing(e) + " and " + PluginDecodeWords(e);
  return PluginListing(e) + "; asked for it anyway, " + PluginDecodeWords(e);
}

std::string EndRowNote(const GrpCensus& c) {
  return "the last row (" + std::to_string(c.end_row_pixels) +
         " pixels) stands where the end mark belongs and is not part of the picture";
}

}  // namespace

std::string OpenFailureWords(const OpenFailure& failure) {
  const char* kind = nullptr;
  switch (failure.kind) {
    // FileKindAt also answers Regular when nothing stands at the path, so this case leaves kind
    // null and lets the error number speak.
    case FileKind::Regular: break;
    case FileKind::Directory: kind = "a directory"; break;
    case FileKind::Fifo: kind = "a FIFO (named pipe)"; break;
    case FileKind::Device: kind = "a device"; break;
    case FileKind::Socket: kind = "a socket"; break;
    case FileKind::Other: kind = "no regular file"; break;
  }
  if (kind) return std::string("it is ") + kind + ", and only regular files are read";
  // strerror(0) would describe success, which is no reason for a failure.
  if (failure.error_number == 0) return "it does not open for reading";
  return std::strerror(failure.error_number);
}

std::string DescribeOpenFailure(const OpenFailure& failure) {
  return "cannot open: " + OpenFailureWords(failure);
}

std::string PaletteFailure(const PaletteSearch& search, const std::string& picture) {
  switch (search.refusal) {
    case Refusal::None: return "";
    case Refusal::NoPaletteName:
      // The length limit is mentioned only when it can be the cause: a path of 2 bytes is reported
      // by its size alone, a longer one with the limit.
      return "no palette name can be built from a path of " + std::to_string(picture.size()) +
             (picture.size() < 3 ? " bytes"
                                 : " bytes (the plug-in's names hold at most " +
                                       std::to_string(kMaxPath - 1) + ")");
    case Refusal::PaletteTooShort:
      return "palette " + search.found + " holds " + std::to_string(search.bytes_read) +
             " bytes, fewer than its 128 colour words (256 bytes)";
    default: break;
  }
  // An override is a single name, so its own failure is given instead of a list of names tried.
  if (search.is_override && !search.tried.empty())
    return "cannot open palette " + search.tried[0].name + ": " +
           OpenFailureWords(search.tried[0].failure);
  const std::string tried = Join(search.TriedNames());
  // When no candidate exists but refuses to open, the names alone say enough. Otherwise each one
  // that does not open gets its cause: with A missing and B a directory, only B is explained after
  // the list.
  if (!search.AnyRefusedToOpen()) return "no palette found (tried " + tried + ")";
  std::vector<std::string> causes;
  for (const PaletteCandidate& c : search.tried)
    if (c.status == PaletteNameStatus::DoesNotOpen)
      causes.push_back(c.name + ": " + OpenFailureWords(c.failure));
  return "no palette opens (tried " + tried + "; " + Join(causes) + ")";
}

namespace {

// One of the converter's refusals of an examined file, naming what it
// concerns.
std::string OneRefusal(const Examination& e, Refusal refusal) {
  switch (refusal) {
    case Refusal::PictureDoesNotOpen:
    case Refusal::PictureSizeFailed:
    case Refusal::PictureShortRead:
      return ReadFailureWords(e.read);
    case Refusal::NoMemory:
      // Memory can also run out after a successful read. ReadFailureWords would then return an
      // empty string, so the general text is used.
      return e.read.status == ReadStatus::NoMemory ? ReadFailureWords(e.read)
                                                   : RefusalText(refusal);
    case Refusal::NotGrp: return ExplainScanRefusal(e.census);
    // Needs dims to be set whenever this refusal is recorded.
    case Refusal::TooLarge: return TooLargeForBlock(*e.dims);
    case Refusal::NoPaletteName:
    case Refusal::NoPalette:
    case Refusal::PaletteTooShort:
      return PaletteFailure(e.palette, e.path);
    default: return RefusalText(refusal);
  }
}

}  // namespace

std::string RefusalWords(const Examination& e, RefusalReader reader) {
  if (reader == RefusalReader::Info) {
    std::vector<std::string> words;
    for (const Refusal r : e.converter_refusals) words.push_back(OneRefusal(e, r));
    return Join(words);
  }
  // The order of converter_refusals decides which message is given, since the first one not
  // skipped is returned. For {NameIsPalette, NotGrp} the Converter hears about the name, the
  // Viewer about the picture.
  for (const Refusal r : e.converter_refusals) {
    if (r == Refusal::NameIsPalette && reader == RefusalReader::Viewer) continue;
    const std::string words = OneRefusal(e, r);
    return r == Refusal::NotGrp ? "not a GRP picture: " + words : words;
  }
  // Also reached by a Viewer when NameIsPalette was the sole refusal, which for that reader means
  // nothing stops it.
  return "";
}

std::string DescribeExamination(const Examination& e) {
  std::string t = e.path + "\n";
  // A file that was not read in full gets only its path and the refusal; the counts and palette
  // below are not reported for it.
  if (e.read.status != ReadStatus::Ok)
    return t + "  refused:  " + RefusalWords(e, RefusalReader::Info) + "\n";
  const GrpCensus& c = e.census;
  if (e.dims) t += "  picture:  " + Size(*e.dims) + "\n";
  t += "  file:     " + std::to_string(c.bytes) + " bytes, " + std::to_string(c.terminators) +
       " row terminators, tail of " + std::to_string(c.tail_bytes) + " bytes\n";
  t += "  tokens:   " + std::to_string(c.runs) + " runs (" + std::to_string(c.run_pixels) +
       " pixels, " + std::to_string(c.zero_runs) + " of length 0), " +
       std::to_string(c.literals) + " literals (" + std::to_string(c.high_literals) +
       " of value 0x80 or more), " + std::to_string(c.empty_rows) + " empty rows\n";
  if (e.dims && c.end_row_pixels != 0)
    t += "  note:     " + EndRowNote(c) + "\n";
  if (e.palette.refusal == Refusal::None) {
    int colours = 0;
    // Adds 1 for each entry that differs from a value-initialised RgbQuad. Repeated colours count
    // each time, so this is not a number of distinct colours.
    for (int i = 0; i < kPaletteWords; ++i) colours += !(e.table[i] == RgbQuad{});
    t += "  palette:  " + e.palette.found + " (tried " + Join(e.palette.TriedNames()) + "; " +
         std::to_string(colours) + " of 128 entries not black)\n";
  } else {
    t += "  palette:  " + PaletteFailure(e.palette, e.path) + "\n";
  }
  t += "  plug-in:  " + PluginLine(e) + "\n";
  // An accepted examination must have dims, which are read here without a check.
  if (e.accepted()) return t + "  to-png:   converts it (" + Size(*e.dims) + ")\n";
  return t + "  to-png:   refuses it\n  refused:  " + RefusalWords(e, RefusalReader::Info) + "\n";
}

std::vector<std::string> EndMarkNotes(const Examination& e) {
  std::vector<std::string> notes;
  if (e.plugin.end_mark) return notes;
  if (e.dims && e.census.end_row_pixels != 0) notes.push_back(EndRowNote(e.census));
  // PluginListing gives every cause, so this note can also mention the name or the palette, not
  // just the end mark.
  notes.push_back("the plug-in " + PluginListing(e));
  return notes;
}

std::string PaletteTableFromBytes(const std::string& what, std::span<const std::uint8_t> bytes,
                                  PaletteTable& table) {
  const std::optional<PaletteTable> loaded = PaletteFromBytes(bytes);
  if (!loaded)
    return what + " holds " + std::to_string(bytes.size()) +
           " bytes, fewer than its 128 colour words (256 bytes)";
  // Assigned only after the load succeeded, so on failure the caller's table keeps its old
  // contents.
  table = *loaded;
  return "";
}

// For callers with bytes but no Examination; the prefix matches the one RefusalWords adds. It does
// not check that the scanner refused the bytes, so call it only once that is known.
std::string DescribeScanRefusal(std::span<const std::uint8_t> bytes) {
  return "not a GRP picture: " + ExplainScanRefusal(CountGrpTokens(bytes));
}

// The path quoted is the one stored in the answer, so the caller passes no name of its own.
std::string PictureNameWords(const PaletteNameAnswer& answer) {
  const std::string& grp_path = answer.grp_path;
  switch (answer.refusal) {
    case PictureNameRefusal::None: return "";
    case PictureNameRefusal::EndsInPal:
      return "the picture name " + grp_path +
             " ends in \"pal\", which the plug-in never opens as a picture";
    case PictureNameRefusal::NoExtension:
      return "the picture name " + grp_path +
             " has no three-letter extension (such as .GRP) for its palette's .PAL to replace";
    case PictureNameRefusal::NoPaletteName:
      return "no palette name can be built for " + grp_path + " (the plug-in's names hold at most " +
             std::to_string(kMaxPath - 1) + " bytes)";
  }
  return "";
}

}  // namespace grp
