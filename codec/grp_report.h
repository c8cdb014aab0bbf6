// What the tools make of a picture file, in words: reading a picture and its
// palette with every failure said plainly, and the description `info` gives.
// Shared by every front end that names files to a person (zedevgrp, the
// browser page, the Python package), so that all of them say the same
// thing about the same file. Not part of the plug-in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"

namespace grp {

// Why a whole-file read failed, in words; `error_number` is errno as the
// read left it.
std::string DescribeReadFailure(ReadStatus status, int error_number);

// Why OpenFileForReading gave nothing for `path` ("cannot open: ..."): the
// kind of file when it is not a regular file (a directory, a FIFO, a
// device), else the text of `error_number` (errno as the open left it).
std::string DescribeOpenFailure(const std::string& path, int error_number);

// The names the naming rule tried for a picture, in order, and the one that
// opened (empty when none did).
struct PaletteSearch {
  std::vector<std::string> tried;
  std::string found;
};

// Finds and reads the picture's palette: `palette_override` when not empty,
// else the companion palette by the naming rule, opened with
// OpenFileForReading as the plug-in opens it. Empty on success, else why not.
std::string LoadPaletteFile(const std::string& picture, const std::string& palette_override,
                            PaletteTable& table, PaletteSearch& search);

// A decoded picture: its size and its bottom-up pixel block of
// RowStride(width) * height bytes, file row y at (height - 1 - y) * stride.
struct DecodedGrp {
  GrpDimensions dims{};
  std::vector<std::uint8_t> block;
};

// The table from the bytes of a palette file that `what` names in messages
// ("palette X.PAL"); empty on success, else why not.
std::string PaletteTableFromBytes(const std::string& what, std::span<const std::uint8_t> bytes,
                                  PaletteTable& table);

// Why the scanner refuses `bytes`: "not a GRP picture: " and the census's
// explanation.
std::string DescribeScanRefusal(std::span<const std::uint8_t> bytes);

// Scans and decodes GRP bytes already in memory; empty on success, else why
// not.
std::string DecodeGrpBytes(std::span<const std::uint8_t> bytes, DecodedGrp& out);

// Reads the GRP file at `path` and decodes it with DecodeGrpBytes; empty on
// success, else why not.
std::string DecodeGrpFile(const std::string& path, DecodedGrp& out);

// DecodeGrpFile, then LoadPaletteFile for the same picture: what showing or
// converting a picture needs. Empty on success, else why not (the picture's
// failure first; `search` is filled only once the picture has decoded).
std::string ReadPictureAndPalette(const std::string& path, const std::string& palette_override,
                                  DecodedGrp& picture, PaletteTable& table,
                                  PaletteSearch& search);

// The palette path written beside `grp_path` (the naming rule's first form),
// or empty when the rule cannot build one.
std::string PalettePathFor(const std::string& grp_path);

// The palette path a converter writes beside the picture `grp_path` into
// `pal_path`; empty on success, else why that picture name cannot be
// written: it ends in "pal", its last three characters are not an extension
// after a dot, or no palette name can be built for it.
std::string OutputPalettePath(const std::string& grp_path, std::string& pal_path);

// Why a converter refuses a picture that decodes, by its name: without a
// palette override, a name ending in "pal" is a palette's, which the plug-in
// never takes for a picture. Empty otherwise.
std::string NameRefusal(const std::string& path, const std::string& palette_override);

// Everything `info` says about one file, and whether it is accepted. It says
// what each front end does with the file: whether the plug-in lists it and
// what its decode gives (asked for it anyway when it would not list it), and
// whether to-png converts it. Accepted means to-png converts it: the picture
// scans, its pixel block fits kBlockLimit, its palette (the override when
// given) loads, and NameRefusal has nothing to say; the reasons otherwise
// are on a line of their own, "  refused:  ...". A file without the end mark
// FF FF is accepted, as the plug-in's decoder reads it, though the plug-in
// would not list it.
struct GrpReport {
  std::string text;
  bool ok = false;
};
GrpReport DescribeGrp(const std::string& path, const std::string& palette_override);

}  // namespace grp
