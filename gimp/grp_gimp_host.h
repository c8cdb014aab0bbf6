/* What the GIMP 2.10 and GIMP 3 plug-ins do alike that calls GIMP: the
 * palette chooser, the question before a picture past GIMP's maximum new
 * image size, the checks and decoding before a loaded picture becomes an
 * image, and the parasites that keep the original. Built into each plug-in
 * with its own GIMP's headers; only the image and drawable calls, which
 * differ between the two GIMPs, stay in file_grp.c and file_grp3.c. */
#ifndef GRP_GIMP_HOST_H
#define GRP_GIMP_HOST_H

#include <libgimp/gimp.h>

#include "grp_gimp.h"

/* What an image loaded from a GRP remembers, kept in its XCF too: the
 * palette file's bytes, and the original picture (its width and height as
 * two little-endian 32-bit numbers, then its GRP bytes). An export keeps
 * that palette file and the original's indices, whatever mode the image
 * is in by then. */
#define GRP_GIMP_PALETTE_PARASITE "zedevgrp-palette"
#define GRP_GIMP_ORIGINAL_PARASITE "zedevgrp-original"

/* A picture about to be loaded: its size and the palette it is read with. */
typedef struct grp_gimp_load {
  const gchar *path;
  gchar *palette_path; /* g_free it (grp_gimp_load_clear) */
  int32_t width, height;
} grp_gimp_load;

/* Describes `path`, finds its palette (asks for one when `interactive` and
 * none lies beside it) and holds its size to GIMP's limits: pictures past
 * GIMP's largest image are refused, and past its maximum new image size
 * refused in batch use and asked about from the menu, as GIMP asks before
 * it makes such an image. NULL when GIMP may make the image, else why not
 * (g_free it). */
gchar *grp_gimp_load_begin(const gchar *path, gboolean interactive, grp_gimp_load *load);

/* An image, as each GIMP's calls name one. */
#if GIMP_MAJOR_VERSION >= 3
typedef GimpImage *grp_gimp_image;
#else
typedef gint32 grp_gimp_image;
#endif

/* Fills the new indexed `image` of the picture's size: its layer (whose
 * buffer is `buffer`) with the picture's indices, a strip of rows at a
 * time, its colour map with the palette's, and its parasites with the
 * original. NULL, or why not (g_free it); the image is deleted then. */
gchar *grp_gimp_load_into(const grp_gimp_load *load, grp_gimp_image image, GeglBuffer *buffer);

/* The sentence for an image GIMP did not make (g_free it). */
gchar *grp_gimp_load_no_image(const grp_gimp_load *load);

void grp_gimp_load_clear(grp_gimp_load *load);

/* Writes the drawable whose buffer is `buffer`, of `image`, to `path`:
 * `indexed_format` is the drawable's format when it is indexed, else NULL.
 * An image loaded from a GRP (its parasites read from `kept_from`, the
 * image the user has, which an export's copy is not) goes back onto the
 * palette it kept, as RGBA. NULL, or why not, naming `path` (g_free it). */
gchar *grp_gimp_export_drawable(const gchar *path, grp_gimp_image image, grp_gimp_image kept_from,
                                GeglBuffer *buffer, const Babl *indexed_format);

#endif
