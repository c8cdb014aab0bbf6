// The names of the files a converter writes, as strings: grp_codec.h's
// naming rules for the tools. The words for a refused name are
// grp_report.h's (PictureNameWords).
//
//   OutputName         the output made beside an input, with its own extension
//   PalettePathFor     the palette path beside a picture path
//   OutputPaletteName  the palette a writer puts beside a picture, or why none
#pragma once

#include <string>

#include "grp_codec.h"

namespace grp {

// The output a converter makes from `input` beside it: its extension (the
// last ".x" of its file name, when the name is more than that) replaced by
// `extension` (".png", ".GRP"; a leading dot is added when missing), else
// `extension` appended. Done on the bytes, so that a name reads the same on
// every system whatever its encoding.
inline std::string OutputName(const std::string& input, const std::string& extension) {
  const bool dotted = extension.empty() || extension[0] == '.';
  return input.substr(0, OutputStemLength(input.c_str(), input.size())) + (dotted ? "" : ".") +
         extension;
}

// The palette path written beside `grp_path` (the naming rule's first form,
// of any length: only the plug-in keeps its names to kMaxPath), or empty
// when the rule cannot build one.
inline std::string PalettePathFor(const std::string& grp_path) {
  std::string name(grp_path.size() + 1, '\0');
  if (!BuildPaletteNameInto(grp_path.c_str(), grp_path.size(), 0, name.data(), name.size()))
    return "";
  name.pop_back();
  return name;
}

// What OutputPaletteName answers: the palette path beside a picture, or why
// that picture name cannot be written (its words: grp_report.h's
// PictureNameWords).
struct PaletteNameAnswer {
  PictureNameRefusal refusal = PictureNameRefusal::None;
  std::string grp_path;  // the picture name asked about
  std::string pal_path;  // when the name is not refused
  bool ok() const { return refusal == PictureNameRefusal::None; }
};

// The palette path a converter writes beside the picture `grp_path`
// (BuildOutputPaletteNameInto, of any length), or why none.
inline PaletteNameAnswer OutputPaletteName(const std::string& grp_path) {
  PaletteNameAnswer answer;
  answer.grp_path = grp_path;
  std::string name(grp_path.size() + 1, '\0');
  answer.refusal =
      BuildOutputPaletteNameInto(grp_path.c_str(), grp_path.size(), name.data(), name.size());
  if (answer.ok()) answer.pal_path = name.substr(0, grp_path.size());
  return answer;
}

}  // namespace grp
