// zedevgrp thumbnail-cache: fills the desktop's shared thumbnail cache
// ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails) with PNG
// thumbnails of GRP pictures, for file managers whose own thumbnailers cannot
// see a picture's palette. Each picture gets one thumbnail a size folder,
// named by the MD5 of its file URI and marked with that URI and its
// modification time, and with the palette it was made with; failure markers
// left for it are removed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zedevgrp {

// The entry's own keys beside the thumbnail cache's: the palette it was
// made with, and that palette's modification time (seconds and nanoseconds).
inline constexpr char kPaletteKey[] = "X-zedevGRP::Palette";
inline constexpr char kPaletteTimeKey[] = "X-zedevGRP::Palette::MTime";

struct CacheSize {
  const char* folder;
  std::uint32_t pixels;
};
inline constexpr CacheSize kCacheSizes[] = {
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// The file URI of an absolute path: "file://" and the path with every byte
// outside A-Z a-z 0-9 and - _ . ! ~ * ' ( ) / & = : @ + $ , written as %XX,
// as GLib writes it (the cache names files by the MD5 of exactly this text).
std::string FileUri(std::string_view absolute_path);

// The MD5 digest of `text` in lower-case hexadecimal.
std::string Md5Hex(std::string_view text);

// The cache folder: $XDG_CACHE_HOME/thumbnails when that is an absolute
// path, else $HOME/.cache/thumbnails; empty when neither is set.
std::string ThumbnailCacheDir();

// The tEXt entries of the PNG file at `path`, before its image data, as
// key/value pairs; empty when it is not a PNG.
std::vector<std::pair<std::string, std::string>> PngTexts(const std::string& path);

struct CacheOutcome {
  int written = 0;  // thumbnails written (new or stale before)
  int fresh = 0;    // thumbnails left as they were
  std::string error;  // empty on success
};

// Brings the thumbnails of the picture at `picture` up to date in
// `cache_dir`: each size folder's entry is written (whole, under a temporary
// name, then renamed) unless it names the same URI, modification time and
// size, and the same palette and palette time, already; then the picture's failure markers (fail/*/MD5.png) are
// removed. A picture that does not decode with its palette gets no entry.
CacheOutcome CacheThumbnails(const std::string& picture, const std::string& cache_dir);

// The command: zedevgrp thumbnail-cache [-q] [-v] DIR_OR_PICTURE... (argv[0]
// is "thumbnail-cache"). Exit status 0 when every picture has its
// thumbnails, 1 when one failed, 2 on a wrong command line.
int ThumbnailCacheMain(int argc, char** argv);

}  // namespace zedevgrp
