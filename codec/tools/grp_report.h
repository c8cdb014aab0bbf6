// The tools' words about pictures: made here, and only here, from the values
// of an examination (grp_examine.h), so that every front end that names
// files to a person (zedevgrp, the browser page, the Python package) says
// the same thing about the same file. Not part of the plug-in.
//
//   DescribeExamination  what `zedevgrp info` prints for a file
//   EndMarkNotes         info's notes on a picture without its end mark
//   RefusedText          why the converter refuses it (info's "refused:" line)
//   ConversionError      to-png's message; ReadingError the same, name aside
//   PictureNameWords     why a picture name cannot be written
//   OutputPalettePath    the palette written beside a picture, or those words
// (The names of outputs themselves are grp_output_names.h's.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_examine.h"
#include "grp_output_names.h"

namespace grp {

// Why a name did not open, without the name: the kind of file when it is
// not a regular file, else errno's text.
std::string OpenFailureWords(const OpenFailure& failure);

// "cannot open: " and why OpenFileForReading gave nothing for `path` (the
// kind of file, else the text of `error_number`, errno as the open left it).
std::string DescribeOpenFailure(const std::string& path, int error_number);

// Why a palette search came to nothing, naming the names it tried; empty
// when it loaded. `picture` is the picture's path.
std::string PaletteFailure(const PaletteSearch& search, const std::string& picture);

// One of the converter's refusals of an examined file, in info's words: the
// one place a Refusal of the tools becomes words naming what it concerns.
// The functions below frame these words for their readers.
std::string RefusalWords(const Examination& e, Refusal refusal);

// Everything info's "refused:" line says (every refusal, joined); empty
// when the file is accepted.
std::string RefusedText(const Examination& e);

// Why to-png refuses the file: its first refusal, a scanner's refusal
// introduced as "not a GRP picture: "; empty when it converts it.
std::string ConversionError(const Examination& e);

// Why the picture and its palette cannot be read and decoded: ConversionError
// with the name left out of it (readers take a picture named like a
// palette); empty when they can.
std::string ReadingError(const Examination& e);

// What `zedevgrp info` prints for the file, its path on the first line.
std::string DescribeExamination(const Examination& e);

// What info says of a picture that lacks its end mark FF FF, a line each:
// its note on a last row that stands where the end mark belongs (when the
// census was counted) and why the plug-in would not list it. Empty for a
// picture that has its end mark.
std::vector<std::string> EndMarkNotes(const Examination& e);

// The table from the bytes of a palette file that `what` names in messages
// ("the palette"); empty on success, else why not.
std::string PaletteTableFromBytes(const std::string& what, std::span<const std::uint8_t> bytes,
                                  PaletteTable& table);

// Why the scanner refuses `bytes`: "not a GRP picture: " and the census's
// explanation.
std::string DescribeScanRefusal(std::span<const std::uint8_t> bytes);

// Why DecodePicture refused `bytes` (which gave out.dims when they
// scanned), in the converter's words: RefusalWords of what the bytes tell,
// framed as ConversionError frames it.
std::string DecodeRefusalWords(std::span<const std::uint8_t> bytes, Refusal refusal,
                               const Picture& out);

// Why the picture name `grp_path` cannot be written (grp_output_names.h's
// OutputPaletteName), naming it; empty for None.
std::string PictureNameWords(const std::string& grp_path, PictureNameRefusal refusal);

// OutputPaletteName and its words: the palette path a converter writes
// beside the picture `grp_path` into `pal_path`; empty on success, else why
// that picture name cannot be written.
std::string OutputPalettePath(const std::string& grp_path, std::string& pal_path);

}  // namespace grp
