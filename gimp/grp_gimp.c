#include "grp_gimp.h"

#include <glib.h>
#include <string.h>

/* Entry i of the colour map shows black, or is not in the map at all. */
static int shows_black(const grp_gimp_pixels *pixels, int i) {
  if (i >= pixels->colour_count) return 1;
  const uint8_t *c = pixels->colours + 3 * i;
  return c[0] == 0 && c[1] == 0 && c[2] == 0;
}

/* Moves the used indices a GRP cannot show as they are (255, or 128 and up
 * in a colour) into unused entries below 128, writing the new map into
 * `map` (128 entries at least, `*map_size` set). Returns the number of
 * indices in use that a GRP palette would have to hold, and 0 when they
 * were all moved (or none had to be); `data` keeps its indices when the
 * move cannot be made. */
static int fit_indices(grp_gimp_pixels *pixels, uint8_t map[256][3], int *map_size) {
  int used[256] = {0};
  const size_t count = (size_t)pixels->width * (size_t)pixels->height;
  for (size_t i = 0; i < count; ++i) used[pixels->data[i]] = 1;
  int low = 0, moving = 0;
  for (int i = 0; i < 256; ++i) {
    if (!used[i]) continue;
    if (i < 128)
      ++low;
    else if (i == 255 || !shows_black(pixels, i))
      ++moving;
  }
  if (moving == 0) return 0;
  if (low + moving > 128) return low + moving;
  uint8_t to[256];
  for (int i = 0; i < 256; ++i) to[i] = (uint8_t)i;
  const int entries = pixels->colour_count < 128 ? 128 : pixels->colour_count;
  memset(map, 0, 256 * 3);
  memcpy(map, pixels->colours, (size_t)pixels->colour_count * 3);
  int free_slot = 0;
  for (int i = 128; i < 256; ++i) {
    if (!used[i] || (i != 255 && shows_black(pixels, i))) continue;
    while (used[free_slot]) ++free_slot;
    used[free_slot] = 1;
    to[i] = (uint8_t)free_slot;
    memcpy(map[free_slot], pixels->colours + 3 * i, 3);
    memset(map[i], 0, 3);  /* no pixel shows it now */
  }
  for (size_t i = 0; i < count; ++i) pixels->data[i] = to[pixels->data[i]];
  *map_size = entries;
  return 0;
}

char *grp_gimp_export(const char *grp_path, grp_gimp_pixels *pixels) {
  char message[512] = "";
  zedevgrp_status status;
  if (pixels->kept_pal != NULL) {
    status = zedevgrp_write_keeping_bytes(grp_path, pixels->width, pixels->height, pixels->data, 4,
                                          pixels->original, pixels->original_size,
                                          pixels->kept_pal, pixels->kept_pal_size, message,
                                          sizeof message);
  } else if (pixels->indexed) {
    uint8_t map[256][3];
    int map_size = 0;
    const int in_use = fit_indices(pixels, map, &map_size);
    if (in_use > 0)
      return g_strdup_printf(
          "%s: too many colours: the image uses %d entries of its colour map that a GRP must "
          "show, more than the 128 its palette holds (indices 128 to 254 show black)",
          grp_path, in_use);
    const uint8_t(*palette)[3] =
        map_size > 0 ? (const uint8_t(*)[3])map : (const uint8_t(*)[3])pixels->colours;
    const size_t palette_size = map_size > 0 ? (size_t)map_size : (size_t)pixels->colour_count;
    status = zedevgrp_write_indexed(grp_path, pixels->width, pixels->height, pixels->data, palette,
                                    palette_size, message, sizeof message);
  } else {
    status = zedevgrp_write_rgb(grp_path, pixels->width, pixels->height, pixels->data, 4, message,
                                sizeof message);
  }
  if (status == ZEDEVGRP_OK) return NULL;
  return g_strdup_printf("%s: %s", grp_path, message[0] ? message : zedevgrp_status_text(status));
}

char *grp_gimp_load_error(const char *path, zedevgrp_status status) {
  return g_strdup_printf("%s: %s", path, zedevgrp_status_text(status));
}

char *grp_gimp_size_refusal(const char *path, int32_t width, int32_t height, int32_t max_side,
                            uint64_t memory_limit) {
  if (width > max_side || height > max_side)
    return g_strdup_printf("%s: %d x %d pixels: GIMP's images are at most %d pixels a side", path,
                           width, height, max_side);
  const uint64_t bytes = (uint64_t)width * (uint64_t)height;
  if (memory_limit != 0 && bytes > memory_limit)
    return g_strdup_printf(
        "%s: %d x %d pixels need %" G_GUINT64_FORMAT " MB as an indexed image, more than "
        "GIMP's maximum new image size of %" G_GUINT64_FORMAT
        " MB (Preferences > System Resources)",
        path, width, height, (bytes + (1u << 20) - 1) >> 20, memory_limit >> 20);
  return NULL;
}

int grp_gimp_palette_missing(zedevgrp_status status) {
  return status == ZEDEVGRP_NO_PALETTE || status == ZEDEVGRP_NO_PALETTE_NAME ||
         status == ZEDEVGRP_PALETTE_TOO_SHORT;
}
