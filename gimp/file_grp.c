/* GIMP 2.10 plug-in: loads GRP pictures as indexed images with their
 * palette, and exports indexed or RGB images as NAME.GRP with NAME.PAL.
 * Only GIMP's side lives here (procedures, images, drawables, dialogs);
 * everything about the files is libzedevgrp's, through grp_gimp.h. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <string.h>

#include "grp_gimp.h"

#define LOAD_PROC "file-grp-load"
#define SAVE_PROC "file-grp-save"
#define PLUG_IN_BINARY "file-grp"

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the picture to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  static const GimpParamDef load_results[] = {{GIMP_PDB_IMAGE, "image", "Output image"}};
  static const GimpParamDef save_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_IMAGE, "image", "Input image"},
      {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"},
      {GIMP_PDB_STRING, "filename", "The name of the picture to write; its palette goes beside it"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };

  gimp_install_procedure(LOAD_PROC, "Loads ZEDEV GRP pictures",
                         "Loads a GRP picture with the palette file beside it (NAME.PAL, else "
                         "NAMEA.PAL) as an indexed image.",
                         "zedevGRP developers", "zedevGRP developers", "2026", "ZEDEV GRP picture",
                         NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_results),
                         load_args, load_results);
  gimp_register_file_handler_mime(LOAD_PROC, "image/x-zedev-grp");
  gimp_register_load_handler(LOAD_PROC, "grp", "");

  gimp_install_procedure(SAVE_PROC, "Exports ZEDEV GRP pictures",
                         "Writes an indexed or RGB image as a GRP picture and its PAL palette: at "
                         "most 128 colours of 5 bits a channel, no transparency.",
                         "zedevGRP developers", "zedevGRP developers", "2026", "ZEDEV GRP picture",
                         "INDEXED*, RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0,
                         save_args, NULL);
  gimp_register_file_handler_mime(SAVE_PROC, "image/x-zedev-grp");
  gimp_register_save_handler(SAVE_PROC, "grp", "");
}

/* What an image loaded from a GRP remembers, kept in its XCF too: the
 * palette file's bytes, and the original picture (its width and height as
 * two little-endian 32-bit numbers, then its GRP bytes). An export keeps
 * that palette file and the original's indices, whatever mode the image
 * is in by then. */
#define PALETTE_PARASITE "zedevgrp-palette"
#define ORIGINAL_PARASITE "zedevgrp-original"

static void remember(gint32 image, const gchar *name, const gchar *data, gsize size) {
  GimpParasite *parasite = gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT, (guint32)size, data);
  gimp_image_attach_parasite(image, parasite);
  gimp_parasite_free(parasite);
}

static void remember_original(gint32 image, const gchar *path, const gchar *palette_path,
                              gint32 width, gint32 height) {
  gchar *pal = NULL, *grp = NULL;
  gsize pal_size = 0, grp_size = 0;
  if (palette_path == NULL || !g_file_get_contents(palette_path, &pal, &pal_size, NULL) ||
      !g_file_get_contents(path, &grp, &grp_size, NULL)) {
    g_free(pal);
    return;
  }
  remember(image, PALETTE_PARASITE, pal, pal_size);
  gchar *original = g_malloc(8 + grp_size);
  for (int i = 0; i < 4; ++i) {
    original[i] = (gchar)((guint32)width >> (8 * i));
    original[4 + i] = (gchar)((guint32)height >> (8 * i));
  }
  memcpy(original + 8, grp, grp_size);
  remember(image, ORIGINAL_PARASITE, original, 8 + grp_size);
  g_free(original);
  g_free(grp);
  g_free(pal);
}

/* Asks for a palette file for `path`; NULL when the user declines. */
static gchar *ask_for_palette(const gchar *path) {
  gimp_ui_init(PLUG_IN_BINARY, FALSE);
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
  gimp_ui_init(PLUG_IN_BINARY, FALSE);
  GtkWidget *dialog = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s\n\nOpen it anyway?", reason);
  const gboolean yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  return yes;
}

static gint32 load_image(const gchar *path, GimpRunMode mode, gchar **error) {
  zedevgrp_description description;
  zedevgrp_status status = zedevgrp_describe(path, &description);
  if (status != ZEDEVGRP_OK) {
    *error = grp_gimp_load_error(path, status);
    return -1;
  }
  gchar *palette = NULL;
  if (description.palette == ZEDEVGRP_OK) {
    palette = g_strdup(description.palette_path);
  } else if (grp_gimp_palette_missing(description.palette) && mode == GIMP_RUN_INTERACTIVE) {
    palette = ask_for_palette(path);
  }
  if (palette == NULL) {
    *error = grp_gimp_load_error(path, description.palette);
    return -1;
  }
  const gint32 width = description.width, height = description.height;
  *error = grp_gimp_size_refusal(path, width, height, GIMP_MAX_IMAGE_SIZE, 0);
  if (*error == NULL) {
    /* Past GIMP's maximum new image size: asked from the menu, refused in
     * batch use, as GIMP itself asks before it makes such an image. */
    *error = grp_gimp_size_refusal(path, width, height, GIMP_MAX_IMAGE_SIZE, new_image_limit());
    if (*error != NULL && mode == GIMP_RUN_INTERACTIVE && confirm_large(*error))
      g_clear_pointer(error, g_free);
  }
  guchar *indices = NULL;
  if (*error == NULL) {
    indices = g_try_malloc((gsize)width * (gsize)height);
    if (indices == NULL) *error = grp_gimp_load_error(path, ZEDEVGRP_NO_MEMORY);
  }
  uint8_t colours[256][3];
  if (*error == NULL) {
    status = zedevgrp_decode_into(path, palette, width, height, indices, width, colours, 0);
    if (status != ZEDEVGRP_OK) *error = grp_gimp_load_error(path, status);
  }
  if (*error != NULL) {
    g_free(palette);
    g_free(indices);
    return -1;
  }
  gint32 image = gimp_image_new(width, height, GIMP_INDEXED);
  gint32 layer = -1;
  if (image != -1) {
    gimp_image_set_filename(image, path);
    gimp_image_set_colormap(image, &colours[0][0], 256);
    layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE, 100,
                           GIMP_LAYER_MODE_NORMAL);
  }
  if (layer == -1 || !gimp_image_insert_layer(image, layer, -1, 0)) {
    *error = g_strdup_printf("%s: GIMP could not make an image of %d x %d pixels", path, width,
                             height);
    if (image != -1) gimp_image_delete(image);
    g_free(palette);
    g_free(indices);
    return -1;
  }
  GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, NULL, indices,
                  GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);
  remember_original(image, path, palette, width, height);
  g_free(palette);
  g_free(indices);
  return image;
}

static gboolean save_image(const gchar *path, gint32 image, gint32 drawable, gchar **error) {
  grp_gimp_pixels pixels = {0};
  pixels.width = gimp_drawable_width(drawable);
  pixels.height = gimp_drawable_height(drawable);
  char message[512];
  if (zedevgrp_check_size(pixels.width, pixels.height, message, sizeof message) != ZEDEVGRP_OK) {
    *error = g_strdup_printf("%s: %s", path, message);
    return FALSE;
  }
  // Indices where the image has them and no alpha; anything else as RGBA,
  // where transparency is refused in the library's words.
  GimpParasite *kept = gimp_image_get_parasite(image, PALETTE_PARASITE);
  GimpParasite *original = kept ? gimp_image_get_parasite(image, ORIGINAL_PARASITE) : NULL;
  if (kept != NULL) {
    pixels.kept_pal = gimp_parasite_data(kept);
    pixels.kept_pal_size = gimp_parasite_data_size(kept);
  }
  if (original != NULL && gimp_parasite_data_size(original) > 8) {
    // A picture of another size keeps the palette alone.
    const guchar *o = gimp_parasite_data(original);
    const guint32 width = o[0] | o[1] << 8 | o[2] << 16 | (guint32)o[3] << 24;
    const guint32 height = o[4] | o[5] << 8 | o[6] << 16 | (guint32)o[7] << 24;
    if (width == (guint32)pixels.width && height == (guint32)pixels.height) {
      pixels.original = o + 8;
      pixels.original_size = gimp_parasite_data_size(original) - 8;
    }
  }
  pixels.indexed = kept == NULL && gimp_drawable_type(drawable) == GIMP_INDEXED_IMAGE;
  const Babl *format = pixels.indexed ? gimp_drawable_get_format(drawable) : babl_format("R'G'B'A u8");
  const gsize size = (gsize)pixels.width * (gsize)pixels.height * (pixels.indexed ? 1 : 4);
  pixels.data = g_try_malloc(size);
  if (pixels.data == NULL) {
    *error = g_strdup_printf("%s: %s", path, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
    return FALSE;
  }
  GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, pixels.width, pixels.height), 1.0, format,
                  pixels.data, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  guchar *colours = NULL;
  if (pixels.indexed) {
    colours = gimp_image_get_colormap(image, &pixels.colour_count);
    pixels.colours = colours;
  }
  *error = grp_gimp_export(path, &pixels);
  if (original != NULL) gimp_parasite_free(original);
  if (kept != NULL) gimp_parasite_free(kept);
  g_free(colours);
  g_free(pixels.data);
  return *error == NULL;
}

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals) {
  static GimpParam values[2];
  gegl_init(NULL, NULL);
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  const GimpRunMode mode = nparams > 0 ? (GimpRunMode)param[0].data.d_int32 : GIMP_RUN_NONINTERACTIVE;
  gchar *error = NULL;

  if (strcmp(name, LOAD_PROC) == 0 && nparams >= 2) {
    const gint32 image = load_image(param[1].data.d_string, mode, &error);
    if (image != -1) {
      *nreturn_vals = 2;
      values[0].data.d_status = GIMP_PDB_SUCCESS;
      values[1].type = GIMP_PDB_IMAGE;
      values[1].data.d_image = image;
    }
  } else if (strcmp(name, SAVE_PROC) == 0 && nparams >= 4) {
    gint32 image = param[1].data.d_int32, drawable = param[2].data.d_int32;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (mode != GIMP_RUN_NONINTERACTIVE) {
      gimp_ui_init(PLUG_IN_BINARY, FALSE);
      exported = gimp_export_image(&image, &drawable, "GRP",
                                   GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                       GIMP_EXPORT_CAN_HANDLE_INDEXED);
      if (exported == GIMP_EXPORT_CANCEL) {
        values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
      }
    }
    if (save_image(param[3].data.d_string, image, drawable, &error))
      values[0].data.d_status = GIMP_PDB_SUCCESS;
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
  }

  if (error != NULL) {
    // GIMP shows the second value of a failed call as its reason.
    static gchar *reason;
    g_free(reason);
    reason = error;
    *nreturn_vals = 2;
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = reason;
  }
}
