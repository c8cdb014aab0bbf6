/* GIMP 2.10 plug-in: loads GRP pictures as indexed images with their
 * palette, and exports indexed or RGB images as NAME.GRP with NAME.PAL.
 * Only GIMP's side lives here (procedures, images, drawables, dialogs);
 * everything about the files is libzedevgrp's, through grp_gimp.h, and
 * what both GIMPs' plug-ins do alike is in grp_gimp_host.c. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <string.h>

#include "grp_gimp_host.h"

// query registers these two names and run compares against them, so both must go on using the same
// macros.
#define LOAD_PROC "file-grp-load"
#define SAVE_PROC "file-grp-save"
#define PLUG_IN_BINARY "file-grp"

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals);

// There is no init or quit hook: GIMP calls query to learn the procedures and run for each call of
// one.
const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  // The order here fixes the indices run reads: param[1] is the path to load, and raw-filename is
  // never read.
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the picture to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  static const GimpParamDef load_results[] = {{GIMP_PDB_IMAGE, "image", "Output image"}};
  // run takes the image, drawable and path from param[1] to param[3], so a new argument may only
  // go at the end.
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

  // The stars also admit images with alpha, which save_image hands on as RGBA rather than as
  // indices.
  gimp_install_procedure(SAVE_PROC, "Exports ZEDEV GRP pictures",
                         "Writes an indexed or RGB image as a GRP picture and its PAL palette: at "
                         "most 128 colours of 5 bits a channel, no transparency.",
                         "zedevGRP developers", "zedevGRP developers", "2026", "ZEDEV GRP picture",
                         "INDEXED*, RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0,
                         save_args, NULL);
  gimp_register_file_handler_mime(SAVE_PROC, "image/x-zedev-grp");
  gimp_register_save_handler(SAVE_PROC, "grp", "");
}

/* The image of a picture whose checks passed: NULL, or why not. */
static gchar *make_image(const grp_gimp_load *load, gint32 *image_out) {
  const gint32 width = load->width, height = load->height;
  gint32 image = gimp_image_new(width, height, GIMP_INDEXED);
  gint32 layer = -1;
  if (image != -1) {
    gimp_image_set_filename(image, load->path);
    layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE, 100,
                           GIMP_LAYER_MODE_NORMAL);
  }
  // A failed gimp_image_new leaves layer at -1 too, so this one test covers all three failures and
  // the insert runs only with a valid image and layer.
  if (layer == -1 || !gimp_image_insert_layer(image, layer, -1, 0)) {
    if (image != -1) gimp_image_delete(image);
    return grp_gimp_load_no_image(load);
  }
  GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
  // On failure this has already deleted the image, so the id stored below is then stale and the
  // caller must look at the error first.
  gchar *error = grp_gimp_load_into(load, image, buffer);
  g_object_unref(buffer);
  *image_out = image;
  return error;
}

static gint32 load_image(const gchar *path, GimpRunMode mode, gchar **error) {
  grp_gimp_load load;
  gint32 image = -1;
  *error = grp_gimp_load_begin(path, mode == GIMP_RUN_INTERACTIVE, &load);
  if (*error == NULL) *error = make_image(&load, &image);
  // Needed after a refusal too: grp_gimp_load_begin may have set the palette path before it
  // refused the size. It zeroes the struct first, so clearing is valid on every path.
  grp_gimp_load_clear(&load);
  // Goes by the error, not by image, which may still hold the id of an image deleted when its rows
  // failed to decode.
  return *error == NULL ? image : -1;
}

static gboolean save_image(const gchar *path, gint32 image, gint32 drawable, gchar **error) {
  // True only for indexed without alpha; grey, RGB and indexed with alpha get a NULL format below
  // and are read as RGBA.
  const gboolean indexed = gimp_drawable_type(drawable) == GIMP_INDEXED_IMAGE;
  GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
  *error = grp_gimp_export_drawable(path, image, image, buffer,
                                    indexed ? gimp_drawable_get_format(drawable) : NULL);
  g_object_unref(buffer);
  return *error == NULL;
}

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals) {
  // Static because GIMP reads the values after run has returned.
  static GimpParam values[2];
  gegl_init(NULL, NULL);
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  // Stands unless a branch below replaces it, so an unknown name or too few arguments end as a
  // calling error.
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
    // A non-interactive call skips the conversion and exports the caller's drawable as it is.
    if (mode != GIMP_RUN_NONINTERACTIVE) {
      gimp_ui_init(PLUG_IN_BINARY, FALSE);
      // May replace image and drawable with those of a converted copy; GIMP_EXPORT_EXPORT tells
      // that it did.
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
    // Deletes only the temporary copy, whether or not the write succeeded; with GIMP_EXPORT_IGNORE
    // the id is still the user's own image.
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
  }

  if (error != NULL) {
    // GIMP shows the second value of a failed call as its reason.
    static gchar *reason;
    // The sentence must outlive this call, so it is freed only when a later failure replaces it;
    // the first time reason is NULL, which g_free ignores.
    g_free(reason);
    reason = error;
    *nreturn_vals = 2;
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = reason;
  }
}
