// zedevgrp thumbnail: small PNG previews in the calling convention of desktop
// thumbnail services (an input path, an output path, a size in pixels).
#pragma once

#include <cstdint>
#include <string>

#include "grp_report.h"
#include "grp_thumbnail.h"

namespace zedevgrp {

// The thumbnail's size and sampling are the codec's (grp_thumbnail.h), the
// same as the Explorer thumbnail handler's.
using grp::FitThumbnail;
using grp::ThumbnailSize;

// `picture` shrunk to `thumb` by nearest-neighbour sampling (each pixel takes
// the one under its centre); `thumb` is no larger than the picture.
grp::Picture ShrinkPicture(const grp::Picture& picture, ThumbnailSize thumb);

// Decodes `grp_path` with its palette (`palette_override` when not empty,
// else the companion palette), shrinks it by nearest-neighbour sampling to
// FitThumbnail's size and writes it as an indexed PNG into `out_path`. The
// picture is read in chunks and only the sampled rows are decoded: the
// memory held is a chunk, those rows and one PNG row, never the file. An
// output that is the picture or
// the palette read is refused, as to-png refuses it.
// `out_path` is opened and overwritten where it is, never replaced by a
// renamed file, because some services create it and keep it open. When the
// picture or its palette cannot be read, returns the cause and leaves
// `out_path` untouched.
std::string WriteThumbnail(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, std::uint32_t size);

}  // namespace zedevgrp
