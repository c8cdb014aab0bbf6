// The tools' words about pictures: made here, and only here, from the values
// of an examination (grp_examine.h), so that every front end that names
// files to a person (zedevgrp, the browser page, the Python package) says
// the same thing about the same file. Not part of the plug-in.
//
//   DescribeExamination  what `zedevgrp info` prints for a file
//   EndMarkNotes         info's notes on a picture without its end mark
//   RefusalWords         why the converter refuses it, in the words of one reader
//   PictureNameWords     why a picture name cannot be written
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

// "cannot open: " and why a name did not open (OpenFailureWords).
std::string DescribeOpenFailure(const OpenFailure& failure);

// Why a palette search came to nothing, naming the names it tried; empty
// when it loaded. `picture` is the picture's path.
std::string PaletteFailure(const PaletteSearch& search, const std::string& picture);

// Who is told why the converter refuses an examined file, and what each is
// told.
enum class RefusalReader : std::uint8_t {
  Info,       // info's "refused:" line: every refusal, joined
  Converter,  // to-png's message: the first refusal, a scanner's introduced
              // as "not a GRP picture: "
  Viewer,     // those that only read the picture and its palette (show, the
              // thumbnails, the Python package): the converter's message, but
              // a name like a palette's stops none of them
};

// Why the converter refuses the examined file, in `reader`'s words; empty
// when nothing stops it. The one place the tools' refusals become words
// naming what they concern.
std::string RefusalWords(const Examination& e, RefusalReader reader);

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

// Why the picture name OutputPaletteName was asked about cannot be written,
// naming it; empty when it can.
std::string PictureNameWords(const PaletteNameAnswer& answer);

}  // namespace grp
