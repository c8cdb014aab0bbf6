// Putting a GRP picture and its palette on disk as one step.
#pragma once

#include <string>

#include "grp_image.h"

namespace zedevgrp_lib {

// Writes `encoded` as `grp_path` and `pal_path`, both or neither: each is
// written whole under a temporary name in its directory, then the palette
// and the picture are renamed into place; when the picture's rename fails
// the palette it replaced is put back. Empty on success, else why not.
std::string WritePicturePair(const std::string& grp_path, const std::string& pal_path,
                             const grp::EncodedGrp& encoded);

}  // namespace zedevgrp_lib
