/* GIMP 3 plug-in: loads GRP pictures as indexed images with their palette,
 * and exports indexed or RGB images as NAME.GRP with NAME.PAL; the same
 * procedures and behaviour as the GIMP 2.10 plug-in (file_grp.c). Only
 * GIMP's side lives here (the plug-in object, procedures, images,
 * drawables); everything about the files is libzedevgrp's, through
 * grp_gimp.h, and what both GIMPs' plug-ins do alike (the palette chooser,
 * GIMP's size limits, the parasites) is in grp_gimp_host.c. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "grp_gimp_host.h"

#define LOAD_PROC "file-grp-load"
#define EXPORT_PROC "file-grp-export"

typedef struct {
  GimpPlugIn parent_instance;
} GrpPlugIn;
typedef struct {
  GimpPlugInClass parent_class;
} GrpPlugInClass;

GType grp_plug_in_get_type(void);
G_DEFINE_TYPE(GrpPlugIn, grp_plug_in, GIMP_TYPE_PLUG_IN)

static GList *query_procedures(GimpPlugIn *plug_in);
static GimpProcedure *create_procedure(GimpPlugIn *plug_in, const gchar *name);

/* The plug-in's words are English only: no message catalog. */
static gboolean set_i18n(GimpPlugIn *plug_in, const gchar *procedure_name, gchar **gettext_domain,
                         gchar **catalog_dir) {
  (void)plug_in, (void)procedure_name, (void)gettext_domain, (void)catalog_dir;
  return FALSE;
}

static void grp_plug_in_class_init(GrpPlugInClass *klass) {
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS(klass);
  plug_in_class->query_procedures = query_procedures;
  plug_in_class->create_procedure = create_procedure;
  plug_in_class->set_i18n = set_i18n;
}

static void grp_plug_in_init(GrpPlugIn *plug_in) { (void)plug_in; }

GIMP_MAIN(grp_plug_in_get_type())

/* A failed call's values, with the sentence GIMP shows (taken and freed). */
static GimpValueArray *failure(GimpProcedure *procedure, gchar *sentence) {
  GError *error = g_error_new_literal(g_quark_from_static_string("file-grp-error"), 0, sentence);
  g_free(sentence);
  return gimp_procedure_new_return_values(procedure, GIMP_PDB_EXECUTION_ERROR, error);
}

/* The image of a picture whose checks passed: NULL, or why not. */
static gchar *make_image(const grp_gimp_load *load, GimpImage **image_out) {
  GimpImage *image = gimp_image_new(load->width, load->height, GIMP_INDEXED);
  GimpLayer *layer = NULL;
  if (image != NULL)
    layer = gimp_layer_new(image, "Background", load->width, load->height, GIMP_INDEXED_IMAGE,
                           100, GIMP_LAYER_MODE_NORMAL);
  if (layer == NULL || !gimp_image_insert_layer(image, layer, NULL, 0)) {
    if (image != NULL) gimp_image_delete(image);
    return grp_gimp_load_no_image(load);
  }
  GeglBuffer *buffer = gimp_drawable_get_buffer(GIMP_DRAWABLE(layer));
  gchar *error = grp_gimp_load_into(load, image, buffer);
  g_object_unref(buffer);
  *image_out = image;
  return error;
}

static GimpValueArray *load(GimpProcedure *procedure, GimpRunMode run_mode, GFile *file,
                            GimpMetadata *metadata, GimpMetadataLoadFlags *flags,
                            GimpProcedureConfig *config, gpointer run_data) {
  (void)metadata, (void)flags, (void)config, (void)run_data;
  gchar *path = g_file_get_path(file);
  if (path == NULL)
    return failure(procedure, g_strdup_printf("%s: only local files can be opened",
                                              g_file_peek_path(file) ? g_file_peek_path(file) : "?"));
  grp_gimp_load picture;
  GimpImage *image = NULL;
  gchar *sentence = grp_gimp_load_begin(path, run_mode == GIMP_RUN_INTERACTIVE, &picture);
  if (sentence == NULL) sentence = make_image(&picture, &image);
  grp_gimp_load_clear(&picture);
  g_free(path);
  if (sentence != NULL) return failure(procedure, sentence);
  GimpValueArray *values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, NULL);
  GIMP_VALUES_SET_IMAGE(values, 1, image);
  return values;
}

static GimpValueArray *export(GimpProcedure *procedure, GimpRunMode run_mode, GimpImage *image,
                              GFile *file, GimpExportOptions *options, GimpMetadata *metadata,
                              GimpProcedureConfig *config, gpointer run_data) {
  (void)run_mode, (void)metadata, (void)config, (void)run_data;
  gchar *path = g_file_get_path(file);
  if (path == NULL)
    return failure(procedure, g_strdup("only local files can be written"));
  // One layer, in a mode the plug-in takes; a copy of the image when that
  // took a change, deleted afterwards. What the image keeps of its
  // original is read from the user's image itself (GIMP 3.0's copy carries
  // its parasites too).
  GimpImage *exported_image = image;
  const GimpExportReturn exported = gimp_export_options_get_image(options, &exported_image);
  GList *layers = gimp_image_list_layers(exported_image);
  gchar *sentence = NULL;
  if (layers == NULL) {
    sentence = g_strdup_printf("%s: the image has no layer", path);
  } else {
    GimpDrawable *drawable = GIMP_DRAWABLE(layers->data);
    const gboolean indexed = gimp_drawable_type(drawable) == GIMP_INDEXED_IMAGE;
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    sentence = grp_gimp_export_drawable(path, exported_image, image, buffer,
                                        indexed ? gimp_drawable_get_format(drawable) : NULL);
    g_object_unref(buffer);
  }
  g_list_free(layers);
  if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(exported_image);
  g_free(path);
  if (sentence != NULL) return failure(procedure, sentence);
  return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, NULL);
}

static GList *query_procedures(GimpPlugIn *plug_in) {
  (void)plug_in;
  return g_list_append(g_list_append(NULL, g_strdup(LOAD_PROC)), g_strdup(EXPORT_PROC));
}

static GimpProcedure *create_procedure(GimpPlugIn *plug_in, const gchar *name) {
  GimpProcedure *procedure = NULL;
  if (g_strcmp0(name, LOAD_PROC) == 0) {
    procedure = gimp_load_procedure_new(plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, load, NULL, NULL);
    gimp_procedure_set_menu_label(procedure, "ZEDEV GRP picture");
    gimp_procedure_set_documentation(procedure, "Loads ZEDEV GRP pictures",
                                     "Loads a GRP picture with the palette file beside it "
                                     "(NAME.PAL, else NAMEA.PAL) as an indexed image.",
                                     name);
  } else if (g_strcmp0(name, EXPORT_PROC) == 0) {
    procedure =
        gimp_export_procedure_new(plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, FALSE, export, NULL, NULL);
    gimp_procedure_set_image_types(procedure, "INDEXED*, RGB*, GRAY*");
    gimp_procedure_set_menu_label(procedure, "ZEDEV GRP picture");
    gimp_procedure_set_documentation(procedure, "Exports ZEDEV GRP pictures",
                                     "Writes an indexed or RGB image as a GRP picture and its PAL "
                                     "palette: at most 128 colours of 5 bits a channel, no "
                                     "transparency.",
                                     name);
    gimp_export_procedure_set_capabilities(GIMP_EXPORT_PROCEDURE(procedure),
                                           GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                               GIMP_EXPORT_CAN_HANDLE_INDEXED,
                                           NULL, NULL, NULL);
  } else {
    return NULL;
  }
  gimp_procedure_set_attribution(procedure, "zedevGRP developers", "zedevGRP developers", "2026");
  gimp_file_procedure_set_format_name(GIMP_FILE_PROCEDURE(procedure), "GRP");
  gimp_file_procedure_set_mime_types(GIMP_FILE_PROCEDURE(procedure), "image/x-zedev-grp");
  gimp_file_procedure_set_extensions(GIMP_FILE_PROCEDURE(procedure), "grp");
  return procedure;
}
