/* The GIMP plug-in's work apart from GIMP: turning a drawable's pixels into
 * the arguments libzedevgrp's writers take, a load's failure and a size GIMP
 * cannot hold into the words GIMP shows. Shared by the GIMP 2.10 and GIMP 3
 * plug-ins: nothing here calls GIMP. */
#ifndef GRP_GIMP_H
#define GRP_GIMP_H

#include <stddef.h>
#include <stdint.h>

#include "zedevgrp.h"

/* The pixels of a drawable as the plug-in hands them over: either indices
 * with the image's colour map (`colours` entries of R, G, B), or RGBA. */
typedef struct grp_gimp_pixels {
  int32_t width, height;
  int indexed;           /* 1: `data` holds indices, 0: RGBA, 4 bytes a pixel */
  uint8_t *data;         /* width * height (* 4) bytes, rows top first */
  const uint8_t *colours;
  int colour_count;
  /* The palette file's bytes an image loaded from a GRP keeps (null: none),
   * and its original GRP bytes (null: the palette alone). With them the
   * export goes back onto that palette by colour (`data` then RGBA). */
  const uint8_t *kept_pal;
  size_t kept_pal_size;
  const uint8_t *original;
  size_t original_size;
} grp_gimp_pixels;

/* Writes the picture `grp_path` and its palette from `pixels`. Indices of
 * 128 and up that show a colour (a GRP shows them black) are moved into
 * entries below 128 that no pixel uses, when there are enough of them;
 * `data` is rewritten in place then. On failure returns a newly allocated
 * sentence (g_free it) naming the file. */
char *grp_gimp_export(const char *grp_path, grp_gimp_pixels *pixels);

/* A load's refusal as a sentence naming the file (g_free it). */
char *grp_gimp_load_error(const char *path, zedevgrp_status status);

/* Why GIMP cannot take a `width` x `height` picture as an indexed image, as
 * a sentence naming the file (g_free it), or NULL when it can: a side past
 * `max_side` (GIMP's largest image), or more pixel bytes than `memory_limit`
 * (GIMP's maximum new image size; 0: no limit). */
char *grp_gimp_size_refusal(const char *path, int32_t width, int32_t height, int32_t max_side,
                            uint64_t memory_limit);

/* True when the refusal is one that a palette chosen by hand can cure. */
int grp_gimp_palette_missing(zedevgrp_status status);

#endif
