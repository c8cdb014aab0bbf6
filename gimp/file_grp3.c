/* GIMP 3 plug-in: loads GRP pictures as indexed images with their palette,
 * and exports indexed or RGB images as NAME.GRP with NAME.PAL; the same
 * procedures and behaviour as the GIMP 2.10 plug-in (file_grp.c). Only
 * GIMP's side lives here (the plug-in object, procedures, images,
 * drawables, the palette chooser); everything about the files is
 * libzedevgrp's, through grp_gimp.h. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "grp_gimp.h"

#define LOAD_PROC "file-grp-load"
#define EXPORT_PROC "file-grp-export"
#define PLUG_IN_BINARY "file-grp"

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

/* Asks for a palette file for `path`; NULL when the user declines. */
static gchar *ask_for_palette(const gchar *path) {
  gimp_ui_init(PLUG_IN_BINARY);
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

static GimpValueArray *load(GimpProcedure *procedure, GimpRunMode run_mode, GFile *file,
                            GimpMetadata *metadata, GimpMetadataLoadFlags *flags,
                            GimpProcedureConfig *config, gpointer run_data) {
  (void)metadata, (void)flags, (void)config, (void)run_data;
  gchar *path = g_file_get_path(file);
  if (path == NULL)
    return failure(procedure, g_strdup_printf("%s: only local files can be opened",
                                              g_file_peek_path(file) ? g_file_peek_path(file) : "?"));
  zedevgrp_picture *picture = NULL;
  zedevgrp_status status = zedevgrp_open(path, &picture);
  if (grp_gimp_palette_missing(status) && run_mode == GIMP_RUN_INTERACTIVE) {
    gchar *palette = ask_for_palette(path);
    if (palette != NULL) status = zedevgrp_open_with_palette(path, palette, &picture);
    g_free(palette);
  }
  if (status != ZEDEVGRP_OK) {
    gchar *sentence = grp_gimp_load_error(path, status);
    g_free(path);
    return failure(procedure, sentence);
  }
  g_free(path);
  GimpImage *image = gimp_image_new(picture->width, picture->height, GIMP_INDEXED);
  gimp_palette_set_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"),
                            &picture->colours[0][0], 256 * 3);
  GimpLayer *layer = gimp_layer_new(image, "Background", picture->width, picture->height,
                                    GIMP_INDEXED_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer(image, layer, NULL, 0);
  GeglBuffer *buffer = gimp_drawable_get_buffer(GIMP_DRAWABLE(layer));
  gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, picture->width, picture->height), 0, NULL,
                  picture->indices, GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);
  zedevgrp_free(picture);
  GimpValueArray *values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, NULL);
  GIMP_VALUES_SET_IMAGE(values, 1, image);
  return values;
}

/* Writes `drawable` of `image` to `path`: NULL, or the sentence that says
 * why not (g_free it). */
static gchar *export_drawable(const gchar *path, GimpImage *image, GimpDrawable *drawable) {
  grp_gimp_pixels pixels = {0};
  pixels.width = gimp_drawable_get_width(drawable);
  pixels.height = gimp_drawable_get_height(drawable);
  char message[512];
  if (zedevgrp_check_size(pixels.width, pixels.height, message, sizeof message) != ZEDEVGRP_OK)
    return g_strdup_printf("%s: %s", path, message);
  // Indices where the image has them and no alpha; anything else as RGBA,
  // where transparency is refused in the library's words.
  pixels.indexed = gimp_drawable_type(drawable) == GIMP_INDEXED_IMAGE;
  const Babl *format =
      pixels.indexed ? gimp_drawable_get_format(drawable) : babl_format("R'G'B'A u8");
  const gsize size = (gsize)pixels.width * (gsize)pixels.height * (pixels.indexed ? 1 : 4);
  pixels.data = g_try_malloc(size);
  if (pixels.data == NULL)
    return g_strdup_printf("%s: %s", path, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, pixels.width, pixels.height), 1.0, format,
                  pixels.data, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  guint8 *colours = NULL;
  if (pixels.indexed) {
    gint count = 0;
    gsize bytes = 0;
    colours = gimp_palette_get_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"),
                                        &count, &bytes);
    pixels.colours = colours;
    pixels.colour_count = count;
  }
  gchar *sentence = grp_gimp_export(path, &pixels);
  g_free(colours);
  g_free(pixels.data);
  return sentence;
}

static GimpValueArray *export(GimpProcedure *procedure, GimpRunMode run_mode, GimpImage *image,
                              GFile *file, GimpExportOptions *options, GimpMetadata *metadata,
                              GimpProcedureConfig *config, gpointer run_data) {
  (void)run_mode, (void)metadata, (void)config, (void)run_data;
  gchar *path = g_file_get_path(file);
  if (path == NULL)
    return failure(procedure, g_strdup("only local files can be written"));
  // One layer, in a mode the plug-in takes; a copy of the image when that
  // took a change, deleted afterwards.
  const GimpExportReturn exported = gimp_export_options_get_image(options, &image);
  GList *layers = gimp_image_list_layers(image);
  gchar *sentence = layers == NULL
                        ? g_strdup_printf("%s: the image has no layer", path)
                        : export_drawable(path, image, GIMP_DRAWABLE(layers->data));
  g_list_free(layers);
  if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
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
