/* libzedevgrp: ZEDEV GRP pictures for C programs.
 *
 *   zedevgrp_open                 a picture by path, with its companion palette
 *   zedevgrp_open_with_palette    the same with a palette file named by the caller
 *   zedevgrp_free                 releases what either open gave
 *   zedevgrp_describe             size, end mark and palette of a file, undecoded
 *   zedevgrp_decode_into          a picture into rows the caller owns, whole or sampled
 *   zedevgrp_decode_rows_into     the same for a range of those rows, a strip at a time
 *   zedevgrp_is_supported         whether a viewer should take a file by its name
 *   zedevgrp_write_indexed        a GRP and its PAL from indices and a palette
 *   zedevgrp_write_rgb            a GRP and its PAL from RGB or RGBA pixels
 *   zedevgrp_write_keeping        an edit written back onto the original's palette and indices
 *   zedevgrp_write_keeping_bytes  the same with the original and its palette given as bytes
 *   zedevgrp_check_size           whether a picture of a size can be written at all
 *   zedevgrp_status_text          a status in words
 *   zedevgrp_version              the library's release, "2.0"
 *
 * A GRP file holds palette indices only, row by row; its colours are in a
 * PAL file beside it (NAME.PAL, else NAMEA.PAL for NAME.GRP), 128 colours
 * of 5 bits a channel. Indices 128 to 255 always show black.
 *
 * Paths are byte strings handed to the system unchanged. Nothing here keeps
 * state between calls; every function may be called from any thread.
 * Link with `pkg-config --libs zedevgrp`.
 */
#ifndef ZEDEVGRP_H
#define ZEDEVGRP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZEDEVGRP_API __attribute__((visibility("default")))
#else
#define ZEDEVGRP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Why a call did not do what it was asked. The values are fixed: new ones
 * are only ever added at the end. */
typedef enum zedevgrp_status {
  ZEDEVGRP_OK = 0,
  ZEDEVGRP_PICTURE_DOES_NOT_OPEN = 1, /* the picture file does not open for reading */
  ZEDEVGRP_PICTURE_SIZE_FAILED = 2,   /* its size cannot be measured */
  ZEDEVGRP_PICTURE_SHORT_READ = 3,    /* fewer bytes arrived than its size */
  ZEDEVGRP_NO_MEMORY = 4,             /* memory ran out */
  ZEDEVGRP_NOT_GRP = 5,               /* its rows do not form a GRP picture */
  ZEDEVGRP_TOO_LARGE = 6,             /* larger than the Windows plug-in can show */
  ZEDEVGRP_NO_PALETTE_NAME = 7,       /* no palette name can be built from the path */
  ZEDEVGRP_NO_PALETTE = 8,            /* no palette file opens */
  ZEDEVGRP_PALETTE_TOO_SHORT = 9,     /* the palette file holds fewer than 256 bytes */
  ZEDEVGRP_BAD_ARGUMENT = 10,         /* a null pointer, or sizes that do not match */
  ZEDEVGRP_NOT_STORABLE = 11,         /* the image cannot be a GRP picture; see the message */
  ZEDEVGRP_BAD_NAME = 12,             /* the picture's name cannot be written (ends in "pal") */
  ZEDEVGRP_WRITE_FAILED = 13,         /* a file could not be written; see the message */
  ZEDEVGRP_STATUS_MAX_ = 0x7FFFFFFF   /* not a status: keeps the type as wide as int */
} zedevgrp_status;

/* A short English sentence for `status` ("no palette file found"); a
 * value outside the enumeration gives "unknown status". Never null. */
ZEDEVGRP_API const char *zedevgrp_status_text(zedevgrp_status status);

/* The release of the library, e.g. "2.0". */
ZEDEVGRP_API const char *zedevgrp_version(void);

/* A decoded picture. `indices` holds width * height bytes, top row first,
 * no padding between rows. `colours` is the 256-entry colour table as
 * red, green, blue; entries 128 to 255 are black. */
typedef struct zedevgrp_picture {
  int32_t width;
  int32_t height;
  uint8_t *indices;
  uint8_t colours[256][3];
} zedevgrp_picture;

/* Decodes the picture at `path` with its companion palette. On ZEDEVGRP_OK
 * `*out` is a picture the caller releases with zedevgrp_free; on any other
 * status `*out` is set to null. */
ZEDEVGRP_API zedevgrp_status zedevgrp_open(const char *path, zedevgrp_picture **out);

/* The same with the palette read from `palette_path` (its first 256 bytes). */
ZEDEVGRP_API zedevgrp_status zedevgrp_open_with_palette(const char *path, const char *palette_path,
                                                        zedevgrp_picture **out);

/* Releases a picture; null is allowed. */
ZEDEVGRP_API void zedevgrp_free(zedevgrp_picture *picture);

/* What a file is without decoding it. */
typedef struct zedevgrp_description {
  zedevgrp_status picture; /* OK when the rows scan and fit, else why not */
  int32_t width;           /* 0 unless `picture` is OK */
  int32_t height;
  int end_mark;            /* 1 when the file ends in the bytes FF FF */
  zedevgrp_status palette; /* OK when a companion palette loads, else why not */
  char palette_path[4096]; /* the companion palette that loads, "" when none */
} zedevgrp_description;

/* Fills `*out` for the file at `path`, read a chunk at a time and never
 * held whole (a picture past the library's limit is refused as soon as the
 * scan is sure of it). Returns `out->picture`, or ZEDEVGRP_BAD_ARGUMENT for
 * a null argument. */
ZEDEVGRP_API zedevgrp_status zedevgrp_describe(const char *path, zedevgrp_description *out);

/* Decodes the picture at `path` into `height` rows of `width` bytes that
 * the caller owns, row y at `first_row + y * pitch` (a negative pitch fills
 * them bottom-up). At the picture's own size every pixel is written as it
 * is; at any other size each pixel takes the index of the picture pixel
 * under its centre, the rule of zedevgrp's thumbnails. The palette is read
 * from `palette_path`, or found beside the picture when it is null; when
 * `colours` is not null the 256-entry colour table is written there.
 *
 * The file is read in chunks, twice (a scan, then the rows), and never
 * held whole: besides the caller's rows the call takes a chunk of the file
 * and, at another width than the picture's, a strip of its rows, a few MiB.
 * `memory_limit` is the largest picture the caller takes: one whose pixel
 * block (rows padded to 4 bytes) passes it is refused with
 * ZEDEVGRP_TOO_LARGE, as soon as the scan knows (0: the library's own
 * limit, 2 GiB). On any failure the rows may have been written in part. */
ZEDEVGRP_API zedevgrp_status zedevgrp_decode_into(const char *path, const char *palette_path,
                                                  int32_t width, int32_t height,
                                                  uint8_t *first_row, ptrdiff_t pitch,
                                                  uint8_t (*colours)[3], uint64_t memory_limit);

/* zedevgrp_decode_into for the rows `first` to `first + count - 1` of the
 * `height` alone, row `first + i` at `first_row + i * pitch`: a caller that
 * hands the picture on a strip at a time (into a tiled image, say) holds a
 * strip, not the picture. Each call scans the file whole, as
 * zedevgrp_decode_into does, then skips the rows before `first` (finding
 * their ends only) and reads none after the range. A range outside
 * 0 .. height - 1, or `count` below 1, gives ZEDEVGRP_BAD_ARGUMENT. */
ZEDEVGRP_API zedevgrp_status zedevgrp_decode_rows_into(const char *path, const char *palette_path,
                                                       int32_t width, int32_t height,
                                                       int32_t first, int32_t count,
                                                       uint8_t *first_row, ptrdiff_t pitch,
                                                       uint8_t (*colours)[3],
                                                       uint64_t memory_limit);

/* 1 when `path` is named *.grp in any case, its companion palette opens and
 * it ends in FF FF, the files the Windows plug-in lists; else 0. Reads only
 * the picture's last two bytes. */
ZEDEVGRP_API int zedevgrp_is_supported(const char *path);

/* Writes the picture `grp_path` and its palette beside it (the name with its
 * last three characters replaced by "PAL"), both or neither: an existing pair
 * is either replaced whole or left as it was.
 *
 * zedevgrp_write_indexed takes width * height indices (top row first, 0 to
 * 254; those of 128 and up must be black in the palette) and `palette_size`
 * entries of red, green, blue; colours keep their top 5 bits.
 * zedevgrp_write_rgb takes width * height pixels of `channels` bytes each, 3
 * (RGB) or 4 (RGBA, every alpha 255), at most 128 colours once each channel
 * keeps its top 5 bits.
 *
 * On failure the reason is written into `message` (`message_size` bytes,
 * NUL-terminated, cut if need be; null allowed), in the words zedevgrp uses. */
ZEDEVGRP_API zedevgrp_status zedevgrp_write_indexed(const char *grp_path, int32_t width,
                                                    int32_t height, const uint8_t *indices,
                                                    const uint8_t (*palette)[3],
                                                    size_t palette_size, char *message,
                                                    size_t message_size);
ZEDEVGRP_API zedevgrp_status zedevgrp_write_rgb(const char *grp_path, int32_t width,
                                                int32_t height, const uint8_t *pixels,
                                                int channels, char *message, size_t message_size);

/* Writes an edit of a picture back onto the palette it came from, as
 * `zedevgrp from-png --like` does: `grp_path` and beside it the palette
 * file, byte for byte the kept one, both or neither.
 *
 * `like_path` names the original GRP picture (or is null): its palette
 * (its companion, or `palette_path` when that is not null) and its indices
 * are kept, so each pixel takes the original's index at its position when
 * that entry has its colour, else the lowest entry of its colour (colours
 * compared at the palette's 5 bits a channel); the size must be the
 * original's. With `like_path` null, `palette_path` names a palette file
 * alone, for a picture of any size. `pixels` are width * height pixels of
 * `channels` bytes, 3 (RGB) or 4 (RGBA, every alpha 255).
 *
 * A colour the palette lacks, or another size than the original's, gives
 * ZEDEVGRP_NOT_STORABLE with the missing colours, their pixel counts and
 * first pixels in `message`; an original or palette that does not read
 * gives ZEDEVGRP_PICTURE_DOES_NOT_OPEN with the cause in `message`. */
ZEDEVGRP_API zedevgrp_status zedevgrp_write_keeping(const char *grp_path, int32_t width,
                                                    int32_t height, const uint8_t *pixels,
                                                    int channels, const char *like_path,
                                                    const char *palette_path, char *message,
                                                    size_t message_size);

/* zedevgrp_write_keeping with the original picture's GRP bytes (`original`,
 * `original_size`; null for a palette alone) and its palette file's bytes
 * (`pal`, `pal_size`, at least 256) held by the caller, as a program that
 * remembers them since loading calls it. An original that does not decode
 * gives ZEDEVGRP_NOT_GRP. */
ZEDEVGRP_API zedevgrp_status zedevgrp_write_keeping_bytes(
    const char *grp_path, int32_t width, int32_t height, const uint8_t *pixels, int channels,
    const uint8_t *original, size_t original_size, const uint8_t *pal, size_t pal_size,
    char *message, size_t message_size);

/* ZEDEVGRP_OK when a picture of `width` x `height` pixels can be written
 * (and opened by the Windows plug-in); else ZEDEVGRP_NOT_STORABLE with the
 * reason in `message`, or ZEDEVGRP_BAD_ARGUMENT for a size below 1. Lets a
 * caller refuse a size before gathering its pixels. */
ZEDEVGRP_API zedevgrp_status zedevgrp_check_size(int32_t width, int32_t height, char *message,
                                                 size_t message_size);

#ifdef __cplusplus
}
#endif

#endif
