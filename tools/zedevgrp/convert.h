// The conversions of zedevgrp, one picture at a time: a GRP with its palette
// to an indexed PNG or an 8-bit BMP, and a PNG to a GRP and its PAL. Reading,
// decoding, encoding and describing pictures are the codec's (grp_examine.h,
// grp_report.h, grp_image.h); this adds the PNG and BMP files and writing outputs whole.
// Each returns an empty string on success and otherwise the cause, in words,
// without the file's name.
#pragma once

#include <cstdio>
#include <string>

#include "grp_codec.h"
#include "grp_keep_palette.h"
#include "grp_picture.h"

namespace zedevgrp {

enum class ImageKind { Png, Bmp };

// Writes `picture` with its colour table as an indexed PNG (256-entry
// palette, pixels the indices) or an 8-bit BMP into `file` (flushed, not
// closed).
std::string WritePicture(std::FILE* file, ImageKind kind, const grp::Picture& picture);
// The same into the file at `path`, created or overwritten where it is.
std::string WritePicture(const std::string& path, ImageKind kind, const grp::Picture& picture);

// to-png for one file: decode `grp_path`, write `out_path` whole or not at
// all. `palette_used` receives the palette's name. An output that is the
// palette read is refused, and so is a picture that changed while it was
// read. The memory it needs is taken from ConversionBudget first.
std::string ConvertToImage(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, ImageKind kind, std::string& palette_used);

// from-png for one file: read `png_path`, write `grp_path` and the palette
// beside it by the naming rule's first form, both whole or neither. A PNG
// that changed while it was read is refused; the memory it needs is taken
// from ConversionBudget first.
std::string ConvertFromPng(const std::string& png_path, const std::string& grp_path,
                           std::string& pal_path);

// from-png mapped onto `kept` (grp_keep_palette.h): the palette file
// written back unchanged, each pixel on the original's index or the lowest
// of its colour. `mapped` receives how the pixels went.
std::string ConvertFromPngKeeping(const std::string& png_path, const std::string& grp_path,
                                  const grp::KeptOriginal& kept, std::string& pal_path,
                                  grp::KeepResult& mapped);

}  // namespace zedevgrp
