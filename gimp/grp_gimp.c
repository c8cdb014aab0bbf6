#include "grp_gimp.h"

#include <glib.h>

char *grp_gimp_export(const char *grp_path, const grp_gimp_pixels *pixels) {
  char message[512] = "";
  zedevgrp_status status;
  if (pixels->kept_pal != NULL)
    status = zedevgrp_write_keeping_bytes(grp_path, pixels->width, pixels->height, pixels->data, 4,
                                          pixels->original, pixels->original_size,
                                          pixels->kept_pal, pixels->kept_pal_size, message,
                                          sizeof message);
  else if (pixels->indexed)
    status = zedevgrp_write_indexed(grp_path, pixels->width, pixels->height, pixels->data,
                                    (const uint8_t(*)[3])pixels->colours,
                                    (size_t)pixels->colour_count, message, sizeof message);
  else
    status = zedevgrp_write_rgb(grp_path, pixels->width, pixels->height, pixels->data, 4, message,
                                sizeof message);
  if (status == ZEDEVGRP_OK) return NULL;
  return g_strdup_printf("%s: %s", grp_path, message[0] ? message : zedevgrp_status_text(status));
}

char *grp_gimp_load_error(const char *path, zedevgrp_status status) {
  return g_strdup_printf("%s: %s", path, zedevgrp_status_text(status));
}

int grp_gimp_palette_missing(zedevgrp_status status) {
  return status == ZEDEVGRP_NO_PALETTE || status == ZEDEVGRP_NO_PALETTE_NAME ||
         status == ZEDEVGRP_PALETTE_TOO_SHORT;
}
