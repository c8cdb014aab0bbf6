#include "grp_gimp_host.h"

#include <libgimp/gimpui.h>
#include <string.h>

#define PLUG_IN_BINARY "file-grp"

static void ui_init(void) {
#if GIMP_MAJOR_VERSION >= 3
  gimp_ui_init(PLUG_IN_BINARY);
#else
  gimp_ui_init(PLUG_IN_BINARY, FALSE);
#endif
}

/* Asks for a palette file for `path`; NULL when the user declines. */
static gchar *ask_for_palette(const gchar *path) {
  ui_init();
  gchar *base = g_path_get_basename(path);
  gchar *title = g_strdup_printf("Palette for %s", base);
  GtkWidget *dialog = gtk_file_chooser_dialog_new(title, NULL, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                  GTK_RESPONSE_ACCEPT, NULL);
  gchar *folder = g_path_get_dirname(path);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder);
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "PAL palettes");
  gtk_file_filter_add_pattern(filter, "*.[Pp][Aa][Ll]");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  gchar *chosen = NULL;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  gtk_widget_destroy(dialog);
  g_free(folder);
  g_free(title);
  g_free(base);
  return chosen;
}

/* The memory GIMP lets a new image take before it asks: its "Maximum new
 * image size" (max-new-image-size in gimprc); 0 when it cannot be read. */
static guint64 new_image_limit(void) {
  gchar *text = gimp_gimprc_query("max-new-image-size");
  guint64 bytes = 0;
  if (text == NULL || !gimp_memsize_deserialize(text, &bytes)) bytes = 0;
  g_free(text);
  return bytes;
}

/* Asks, as GIMP asks before it makes an image past its maximum size,
 * whether to open the picture anyway. */
static gboolean confirm_large(const gchar *reason) {
  ui_init();
  GtkWidget *dialog = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s\n\nOpen it anyway?", reason);
  const gboolean yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  return yes;
}

gchar *grp_gimp_load_begin(const gchar *path, gboolean interactive, grp_gimp_load *load) {
  memset(load, 0, sizeof *load);
  load->path = path;
  zedevgrp_description description;
  const zedevgrp_status status = zedevgrp_describe(path, &description);
  if (status != ZEDEVGRP_OK) return grp_gimp_load_error(path, status);
  if (description.palette == ZEDEVGRP_OK)
    load->palette_path = g_strdup(description.palette_path);
  else if (grp_gimp_palette_missing(description.palette) && interactive)
    load->palette_path = ask_for_palette(path);
  if (load->palette_path == NULL) return grp_gimp_load_error(path, description.palette);
  load->width = description.width;
  load->height = description.height;
  gchar *refusal =
      grp_gimp_size_refusal(path, load->width, load->height, GIMP_MAX_IMAGE_SIZE, 0);
  if (refusal == NULL) {
    refusal = grp_gimp_size_refusal(path, load->width, load->height, GIMP_MAX_IMAGE_SIZE,
                                    new_image_limit());
    if (refusal != NULL && interactive && confirm_large(refusal)) g_clear_pointer(&refusal, g_free);
  }
  return refusal;
}

/* Decodes the picture into `buffer` a strip of rows at a time, and its
 * colour table into `colours`. GIMP copies each strip into its own tiles,
 * so the plug-in holds a strip, not the picture: 4 MiB of rows, or a
 * sixteenth of a larger picture, so that no picture reads its file more
 * than some seventeen times (each strip's call scans the file again). */
static gchar *load_rows(const grp_gimp_load *load, GeglBuffer *buffer, guint8 colours[256][3]) {
  const gsize width = (gsize)load->width, height = (gsize)load->height;
  const gsize strip_bytes = MAX((gsize)4 << 20, width * height / 16);
  const gint32 strip = (gint32)CLAMP(strip_bytes / width, 1, height);
  guchar *rows = g_try_malloc(width * (gsize)strip);
  if (rows == NULL) return grp_gimp_load_error(load->path, ZEDEVGRP_NO_MEMORY);
  zedevgrp_status status = ZEDEVGRP_OK;
  for (gint32 first = 0; first < load->height && status == ZEDEVGRP_OK; first += strip) {
    const gint32 count = MIN(strip, load->height - first);
    status = zedevgrp_decode_rows_into(load->path, load->palette_path, load->width, load->height,
                                       first, count, rows, load->width,
                                       first == 0 ? colours : NULL, 0);
    if (status == ZEDEVGRP_OK)
      gegl_buffer_set(buffer, GEGL_RECTANGLE(0, first, load->width, count), 0, NULL, rows,
                      GEGL_AUTO_ROWSTRIDE);
  }
  g_free(rows);
  return status == ZEDEVGRP_OK ? NULL : grp_gimp_load_error(load->path, status);
}

gchar *grp_gimp_load_no_image(const grp_gimp_load *load) {
  return g_strdup_printf("%s: GIMP could not make an image of %d x %d pixels", load->path,
                         load->width, load->height);
}

void grp_gimp_load_clear(grp_gimp_load *load) { g_clear_pointer(&load->palette_path, g_free); }

/* The parasites that keep the loaded picture's palette file and GRP bytes;
 * both NULL when either file no longer reads. */
static void original_parasites(const grp_gimp_load *load, GimpParasite **palette,
                               GimpParasite **original) {
  *palette = *original = NULL;
  gchar *pal = NULL, *grp = NULL;
  gsize pal_size = 0, grp_size = 0;
  if (g_file_get_contents(load->palette_path, &pal, &pal_size, NULL) &&
      g_file_get_contents(load->path, &grp, &grp_size, NULL) && grp_size <= G_MAXUINT32 - 8) {
    *palette = gimp_parasite_new(GRP_GIMP_PALETTE_PARASITE, GIMP_PARASITE_PERSISTENT,
                                 (guint32)pal_size, pal);
    gchar *kept = g_malloc(8 + grp_size);
    for (int i = 0; i < 4; ++i) {
      kept[i] = (gchar)((guint32)load->width >> (8 * i));
      kept[4 + i] = (gchar)((guint32)load->height >> (8 * i));
    }
    memcpy(kept + 8, grp, grp_size);
    *original = gimp_parasite_new(GRP_GIMP_ORIGINAL_PARASITE, GIMP_PARASITE_PERSISTENT,
                                  (guint32)(8 + grp_size), kept);
    g_free(kept);
  }
  g_free(grp);
  g_free(pal);
}

/* A parasite's bytes, in either GIMP's words. */
static const guint8 *parasite_bytes(const GimpParasite *parasite, gsize *size) {
#if GIMP_MAJOR_VERSION >= 3
  guint32 count = 0;
  const guint8 *data = gimp_parasite_get_data(parasite, &count);
  *size = count;
  return data;
#else
  *size = (gsize)gimp_parasite_data_size(parasite);
  return gimp_parasite_data(parasite);
#endif
}

/* Points `pixels` at what the parasites keep (either may be NULL): the
 * palette file, and the original's bytes when the original had the
 * export's size (a picture of another size keeps the palette alone). */
static void use_parasites(grp_gimp_pixels *pixels, const GimpParasite *palette,
                          const GimpParasite *original) {
  if (palette == NULL) return;
  pixels->kept_pal = parasite_bytes(palette, &pixels->kept_pal_size);
  gsize size = 0;
  const guint8 *o = original != NULL ? parasite_bytes(original, &size) : NULL;
  if (o == NULL || size <= 8) return;
  const guint32 width = o[0] | o[1] << 8 | o[2] << 16 | (guint32)o[3] << 24;
  const guint32 height = o[4] | o[5] << 8 | o[6] << 16 | (guint32)o[7] << 24;
  if (width != (guint32)pixels->width || height != (guint32)pixels->height) return;
  pixels->original = o + 8;
  pixels->original_size = size - 8;
}

/* Reads `buffer` into `pixels`: indices in `indexed_format` when that is
 * not NULL, else RGBA; a size a GRP cannot have is refused first. */
static gchar *read_pixels(const gchar *path, GeglBuffer *buffer, const Babl *indexed_format,
                          grp_gimp_pixels *pixels) {
  pixels->width = gegl_buffer_get_width(buffer);
  pixels->height = gegl_buffer_get_height(buffer);
  char message[512];
  if (zedevgrp_check_size(pixels->width, pixels->height, message, sizeof message) != ZEDEVGRP_OK)
    return g_strdup_printf("%s: %s", path, message);
  // Indices where the image has them and no alpha; anything else as RGBA,
  // where transparency is refused in the library's words.
  pixels->indexed = indexed_format != NULL;
  const Babl *format = pixels->indexed ? indexed_format : babl_format("R'G'B'A u8");
  const gsize size = (gsize)pixels->width * (gsize)pixels->height * (pixels->indexed ? 1 : 4);
  pixels->data = g_try_malloc(size);
  if (pixels->data == NULL)
    return g_strdup_printf("%s: %s", path, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, pixels->width, pixels->height), 1.0, format,
                  pixels->data, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return NULL;
}

gchar *grp_gimp_load_into(const grp_gimp_load *load, grp_gimp_image image, GeglBuffer *buffer) {
  guint8 colours[256][3];
  gchar *error = load_rows(load, buffer, colours);
  if (error != NULL) {
    gimp_image_delete(image);
    return error;
  }
#if GIMP_MAJOR_VERSION >= 3
  gimp_palette_set_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"),
                            &colours[0][0], 256 * 3);
#else
  gimp_image_set_colormap(image, &colours[0][0], 256);
#endif
  GimpParasite *palette, *original;
  original_parasites(load, &palette, &original);
  if (palette != NULL) {
    gimp_image_attach_parasite(image, palette);
    gimp_image_attach_parasite(image, original);
    gimp_parasite_free(palette);
    gimp_parasite_free(original);
  }
  return NULL;
}

/* The colour map of an indexed image (g_free it), `*count` entries. */
static guint8 *colour_map(grp_gimp_image image, int *count) {
#if GIMP_MAJOR_VERSION >= 3
  gsize bytes = 0;
  return gimp_palette_get_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"), count,
                                   &bytes);
#else
  return gimp_image_get_colormap(image, count);
#endif
}

gchar *grp_gimp_export_drawable(const gchar *path, grp_gimp_image image, grp_gimp_image kept_from,
                                GeglBuffer *buffer, const Babl *indexed_format) {
  GimpParasite *kept = gimp_image_get_parasite(kept_from, GRP_GIMP_PALETTE_PARASITE);
  GimpParasite *original = gimp_image_get_parasite(kept_from, GRP_GIMP_ORIGINAL_PARASITE);
  grp_gimp_pixels pixels = {0};
  gchar *error = read_pixels(path, buffer, kept == NULL ? indexed_format : NULL, &pixels);
  guint8 *colours = NULL;
  if (error == NULL) {
    if (pixels.indexed) {
      colours = colour_map(image, &pixels.colour_count);
      pixels.colours = colours;
    }
    use_parasites(&pixels, kept, original);
    error = grp_gimp_export(path, &pixels);
  }
  if (original != NULL) gimp_parasite_free(original);
  if (kept != NULL) gimp_parasite_free(kept);
  g_free(colours);
  g_free(pixels.data);
  return error;
}
