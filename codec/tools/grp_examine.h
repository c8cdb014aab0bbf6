// One look at a picture file for the tools: everything `zedevgrp info`, the
// browser page and the Python package say about it, found by reading each
// file once, as plain values. The plug-in's part of the answer comes from
// the plug-in's own pieces (EndsInPal, OpenCompanionPaletteWith,
// StreamEndsInEndMark, ScanGrpBytes, PixelBlockSize with kBlockLimit,
// ReadPaletteStream); the words are made from these values in grp_report.h.
// Not part of the plug-in.
//
//   ExaminePicture  a picture file -> an Examination (and, if asked, its Picture):
//                   ReadExaminedFiles, then ExamineFiles on what was read
//   FindPalette     a picture's palette (or an override) -> a PaletteSearch
//   ExaminationOfDecode  what a decode of bytes in hand tells, as an Examination
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grp_census.h"
#include "grp_codec.h"
#include "grp_picture.h"

namespace grp {

// Why one name did not open: errno as the open left it, and what is there.
struct OpenFailure {
  int error_number = 0;
  FileKind kind = FileKind::Regular;
};

// What stands at a name that did not open (OpenFileForReading refuses what
// is no regular file without a word), as the caller's system tells it: the
// examination asks the system for nothing but its opens and reads, so the
// tools pass their platform layer's platform::FileKindAt. Null when the
// caller cannot tell (the browser page, whose files the worker wrote): a
// failure is then told by errno alone.
using FileKindReader = FileKind (*)(const std::string& path);

// OpenFileForReading, with the cause in `failure` when it gives nothing.
FilePtr OpenNamed(const char* name, OpenFailure& failure, FileKindReader kinds);

// ReadWholeFile through OpenNamed, with the cause in `failure` when it
// fails: OpenNamed's when the file does not open, else errno as the read
// left it.
ReadStatus ReadNamed(const char* name, WholeFile& out, OpenFailure& failure, FileKindReader kinds);

// What reading the picture whole gave.
struct PictureRead {
  ReadStatus status = ReadStatus::OpenFailed;
  int error_number = 0;  // errno after a failed read
  OpenFailure open;      // when status is OpenFailed
};

// How one palette name fared.
enum class PaletteNameStatus : std::uint8_t {
  Opened,
  Missing,      // nothing by that name
  DoesNotOpen,  // something is there, but it does not open for reading
};

struct PaletteCandidate {
  std::string name;
  PaletteNameStatus status = PaletteNameStatus::Missing;
  OpenFailure failure;  // when not Opened
};

// A search for a picture's palette: the override alone when there is one,
// else the naming rule's names in order, each opened at most once.
struct PaletteSearch {
  bool is_override = false;
  std::vector<PaletteCandidate> tried;
  std::string found;  // the name that opened and was read; empty when none opened
  // None (the table is loaded), NoPaletteName, NoPalette or PaletteTooShort.
  Refusal refusal = Refusal::NoPalette;
  std::size_t bytes_read = 0;  // PaletteTooShort: how many bytes the palette gave

  std::vector<std::string> TriedNames() const;
  // True when a name tried exists but did not open.
  bool AnyRefusedToOpen() const;
};

// Finds the palette of the picture at `picture`: `palette_override` when not
// empty, else the companion palette by the naming rule, opened as the
// plug-in opens it; its first 256 bytes go into `table` (ReadPaletteStream).
// `kinds` tells what stands at a name that does not open.
PaletteSearch FindPalette(const std::string& picture, const std::string& palette_override,
                          PaletteTable& table, FileKindReader kinds);

// What the plug-in does with the file, from the plug-in's own rules.
struct PluginAnswer {
  bool name_is_palette = false;  // EndsInPal: never listed
  bool palette_opens = false;    // the companion palette opens
  bool end_mark = false;         // the picture's last two bytes are FF FF
  bool lists = false;            // the support rule's answer
  // Its decode when a host asks for the file: None (it opens it), NotGrp,
  // TooLarge (its pixel block exceeds kBlockLimit), or the companion
  // palette's refusal.
  Refusal decode_refusal = Refusal::NotGrp;
  std::uint64_t block_bytes = 0;  // RowStride(width) * height, once the file scans
};

// Everything found out about one picture file.
struct Examination {
  std::string path;
  PictureRead read;
  std::optional<GrpDimensions> dims;  // the scanner's answer
  GrpCensus census;                   // counted when the file reads (see ExaminePicture)
  PaletteSearch palette;              // the converter's: the override, else the companion
  PaletteSearch companion;            // the plug-in's (the same search without an override)
  PaletteTable table{};               // `palette`'s table, when its refusal is None
  PluginAnswer plugin;
  // Why to-png refuses the file, in the order it says them; empty when it
  // converts it. A picture that does not read has that refusal alone;
  // otherwise NotGrp, TooLarge, the palette's refusal, NameIsPalette.
  std::vector<Refusal> converter_refusals;
  bool accepted() const { return converter_refusals.empty(); }
};

// How much ExaminePicture looks at.
enum class Look : std::uint8_t {
  Full,  // everything: the census, and the plug-in's own palette search
  // What converting needs: the census only to explain a refusal, and with
  // an override no search for the companion (the plug-in's answer is then
  // not worked out).
  ForConversion,
};

// What an examination reads of a picture's files, as it was read: the
// picture whole (and its last two bytes once more, as the support rule reads
// them) and its palette searches.
struct ExaminedFiles {
  std::string path;
  PictureRead read;
  WholeFile bytes;        // when read.status is Ok
  bool end_mark = false;  // the stream's last two bytes are FF FF
  bool has_override = false;
  PaletteSearch palette;    // the override, else the companion
  PaletteSearch companion;  // the companion (with an override, for Look::Full only)
  PaletteTable table{};     // `palette`'s
};

// Reads the picture at `path` once (and each palette name at most once) and
// examines it; `kinds` tells what stands at a name that does not open.
// With `picture` given, also decodes it there from the bytes
// already read, with the converter's colour table, when the picture and its
// palette are good (a name like a palette's is no hindrance to reading); a
// decode that fails all the same (memory) becomes the first refusal.
// `before_decode`, when given, runs just before that decode with the
// examination so far and the size of the file's bytes, which are held until
// the decode ends: a batch waits there for its share of memory.
// `bytes`, when given, receives the picture's bytes as they were read, for a
// caller that decodes only part of them.
using BeforeDecode = std::function<void(const Examination&, std::size_t file_bytes)>;
Examination ExaminePicture(const std::string& path, const std::string& palette_override, Look look,
                           FileKindReader kinds, Picture* picture = nullptr,
                           const BeforeDecode& before_decode = {}, WholeFile* bytes = nullptr);

// ExaminePicture's two halves: the reading of the files, and the
// examination of what was read, which touches no file.
ExaminedFiles ReadExaminedFiles(const std::string& path, const std::string& palette_override,
                                Look look, FileKindReader kinds);
Examination ExamineFiles(ExaminedFiles files, Look look, Picture* picture = nullptr,
                         const BeforeDecode& before_decode = {}, WholeFile* bytes = nullptr);

// What a decode of bytes in hand tells of them, as an examination: they
// read, they scanned to `out.dims` (as DecodePicture left it), their census
// is counted when the scanner refused them, and `refusal` (unless None) is
// the converter's one refusal; for a front end handed bytes rather than a
// file, to say why in the converter's words.
Examination ExaminationOfDecode(std::span<const std::uint8_t> bytes, Refusal refusal,
                                const Picture& out);

}  // namespace grp
