/* libzedevgrp from C: every function, every status it can give, and the
 * write of a pair as both or neither. Runs in a fresh directory of its own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zedevgrp.h"

static int failures;
/* A failed check is counted and the run goes on. The loop wrapper makes it one statement, usable
   after an if without braces. At least one message argument is required, and the message arguments
   are evaluated only on failure. */
#define CHECK(cond, ...)                                            \
  do {                                                              \
    if (!(cond)) {                                                  \
      ++failures;                                                   \
      fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                 \
      fputc('\n', stderr);                                          \
    }                                                               \
  } while (0)

/* Allocation faults: an allocation of exactly `fail_size` bytes fails. The
 * library's malloc and calloc resolve to these, ahead of the C library's;
 * not under a sanitizer, whose own allocator these would bypass. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEDEVGRP_TEST_ALLOC_FAULTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
/* The feature test has an #if of its own because a preprocessor without __has_feature could not
   parse it in the same condition as the defined() test. */
#define ZEDEVGRP_TEST_ALLOC_FAULTS 0
#endif
#endif
#ifndef ZEDEVGRP_TEST_ALLOC_FAULTS
#define ZEDEVGRP_TEST_ALLOC_FAULTS 1
#endif
#if ZEDEVGRP_TEST_ALLOC_FAULTS
/* Zero switches the faults off. Matching by exact size lets a test pick out one allocation, but
   any other of that size fails as well, so it must be reset after use. */
static size_t fail_size;
/* The C library's own entry points; calling malloc from the replacement below would recurse. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
void *malloc(size_t n) { return fail_size != 0 && n == fail_size ? NULL : __libc_malloc(n); }
void *calloc(size_t count, size_t n) {
  return fail_size != 0 && count * n == fail_size ? NULL : __libc_calloc(count, n);
}
#endif

/* A size that cannot be measured: while set, ftell and ftello fail as they
 * do for a stream that cannot seek. */
static int fail_ftell;
long ftell(FILE *stream) {
  static long (*real)(FILE *);
  if (fail_ftell) {
    errno = ESPIPE;
    return -1;
  }
  if (real == NULL) real = (long (*)(FILE *))dlsym(RTLD_NEXT, "ftell");
  return real(stream);
}
off_t ftello(FILE *stream) {
  static off_t (*real)(FILE *);
  if (fail_ftell) {
    errno = ESPIPE;
    return -1;
  }
  if (real == NULL) real = (off_t (*)(FILE *))dlsym(RTLD_NEXT, "ftello");
  return real(stream);
}

/* Exits with 2, not 1, so that a failure to set up the test can be told from failed checks. */
static void write_file(const char *path, const void *bytes, size_t size) {
  FILE *f = fopen(path, "wb");
  if (f == NULL || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* A missing file gives (size_t)-1, which equals no size a test expects. At most `capacity` bytes
   are read, so a buffer larger than the expected file also shows up extra bytes. */
static size_t read_file(const char *path, unsigned char *bytes, size_t capacity) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return (size_t)-1;
  const size_t n = fread(bytes, 1, capacity, f);
  fclose(f);
  return n;
}

/* Five pixels 0 1 2 2 2, then a row of 3 4 4 4 4, then the end mark. */
static const unsigned char kPicture[] = {0, 1, 2, 0x83, 0xFF, 3, 4, 0x84, 0xFF, 0xFF};
/* A byte of 0x80 + n after a pixel makes a run of n in all: 2, 0x83 stands for 2 2 2, and 4, 0x84
   for 4 4 4 4. Each row ends with 0xFF. */
static const unsigned char kPictureIndices[] = {0, 1, 2, 2, 2, 3, 4, 4, 4, 4};

/* 128 words; word i = i * 0x0203 keeps every channel busy. */
static void make_palette(unsigned char pal[256]) {
  /* The largest word, 127 * 0x0203 = 0xFF7D, still fits in 16 bits. The high byte goes first. */
  for (int i = 0; i < 128; ++i) {
    const unsigned w = (unsigned)i * 0x0203u;
    pal[2 * i] = (unsigned char)(w >> 8);
    pal[2 * i + 1] = (unsigned char)w;
  }
}

/* Spreads 5 bits over 8 by repeating the top three bits below, so that 0 stays 0 and 31 becomes
   255; 16 gives 128 + 4 = 132. */
static unsigned widen(unsigned v) { return (v << 3) | (v >> 2); }

/* A picture of width 126 * 2920 and 5840 rows, all but the first empty: a
 * file of 11 KiB whose pixel block passes 2 GiB. */
static void write_too_large(const char *path) {
  /* Each token is a run of 0xFE - 0x80 = 126 pixels, so a row has 367,920 pixels and 5840 rows
     have 2,148,652,800, just over 2^31 = 2,147,483,648. */
  const size_t tokens = 2920, rows = 5840;
  const size_t size = 2 * tokens + rows + 1;
  unsigned char *bytes = __builtin_malloc(size);
  size_t n = 0;
  for (size_t i = 0; i < tokens; ++i) {
    bytes[n++] = 1;
    bytes[n++] = 0xFE;
  }
  /* The first 0xFF ends the only row with pixels, the next 5839 end empty rows, and the last is
     the end mark. */
  for (size_t i = 0; i < rows + 1 - 0; ++i) bytes[n++] = 0xFF;
  write_file(path, bytes, n);
  __builtin_free(bytes);
}

/* A file whose size the system reports larger than what it delivers. */
static const char *short_read_file(void) {
  /* Files in sysfs commonly report a whole page as their size but deliver only a short line.
     Several are listed because not every kernel has each of them; the first readable one is used. */
  static const char *const candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled",
                                           "/sys/devices/system/cpu/online",
                                           "/sys/kernel/profiling"};
  for (size_t i = 0; i < sizeof candidates / sizeof *candidates; ++i)
    if (access(candidates[i], R_OK) == 0) return candidates[i];
  return NULL;
}

/* Each status's words, so that a mapping that shifts by one shows. */
static void test_status_words(void) {
  static const struct {
    zedevgrp_status status;
    const char *words;
  } words[] = {
      {ZEDEVGRP_OK, "no error"},
      {ZEDEVGRP_PICTURE_DOES_NOT_OPEN, "the picture does not open for reading"},
      {ZEDEVGRP_PICTURE_SIZE_FAILED, "cannot measure its size, or it is too large to read"},
      {ZEDEVGRP_PICTURE_SHORT_READ, "the file ended before its measured size"},
      {ZEDEVGRP_NO_MEMORY, "not enough memory"},
      {ZEDEVGRP_NOT_GRP, "not a GRP picture"},
      {ZEDEVGRP_TOO_LARGE, "the picture is too large"},
      {ZEDEVGRP_NO_PALETTE_NAME, "no palette name can be built from its path"},
      {ZEDEVGRP_NO_PALETTE, "no palette found"},
      {ZEDEVGRP_PALETTE_TOO_SHORT, "its palette holds fewer than 128 colour words"},
      {ZEDEVGRP_BAD_ARGUMENT, "a null pointer or a size that does not fit"},
      {ZEDEVGRP_NOT_STORABLE, "the image cannot be stored as a GRP picture"},
      {ZEDEVGRP_BAD_NAME, "the picture's name cannot be written"},
      {ZEDEVGRP_WRITE_FAILED, "the picture could not be written"},
  };
  for (size_t i = 0; i < sizeof words / sizeof *words; ++i) {
    const char *text = zedevgrp_status_text(words[i].status);
    CHECK(text != NULL && strcmp(text, words[i].words) == 0, "status %d: \"%s\"", words[i].status,
          text ? text : "(null)");
  }
  CHECK(strcmp(zedevgrp_status_text((zedevgrp_status)99), "unknown status") == 0, "99");
  CHECK(strcmp(zedevgrp_version(), ZEDEVGRP_TEST_VERSION) == 0, "version %s",
        zedevgrp_version());
}

/* Also creates SCENE.GRP and SCENE.PAL, which the tests after it use again, so it has to run
   before them. */
static void test_open(void) {
  unsigned char pal[256];
  make_palette(pal);
  write_file("SCENE.GRP", kPicture, sizeof kPicture);
  write_file("SCENE.PAL", pal, sizeof pal);

  zedevgrp_picture *picture = NULL;
  CHECK(zedevgrp_open("SCENE.GRP", &picture) == ZEDEVGRP_OK, "open");
  if (picture != NULL) {
    CHECK(picture->width == 5 && picture->height == 2, "%d x %d", picture->width,
          picture->height);
    CHECK(memcmp(picture->indices, kPictureIndices, sizeof kPictureIndices) == 0, "indices");
    for (int i = 0; i < 256; ++i) {
      /* The palette file holds 128 words, so entries 128 to 255 must come back black. */
      const unsigned w = i < 128 ? (unsigned)i * 0x0203u : 0;
      /* Green sits in the top five bits, red in the next five, blue in the five above the lowest
         bit. Word 1, 0x0203, has red 8, green 0 and blue 1, which widen to 66, 0 and 8. */
      const unsigned r = widen((w >> 6) & 31), g = widen((w >> 11) & 31), b = widen((w >> 1) & 31);
      CHECK(picture->colours[i][0] == r && picture->colours[i][1] == g &&
                picture->colours[i][2] == b,
            "entry %d", i);
    }
  }
  zedevgrp_free(picture);
  /* Freeing nothing has to be harmless; the check is that the program survives it. */
  zedevgrp_free(NULL);

  /* The palette named by the caller wins over the companion. */
  unsigned char other[256] = {0xFF, 0xFE};
  write_file("other.bin", other, sizeof other);
  picture = NULL;
  CHECK(zedevgrp_open_with_palette("SCENE.GRP", "other.bin", &picture) == ZEDEVGRP_OK, "with");
  if (picture != NULL)
    CHECK(picture->colours[0][0] == 255 && picture->colours[0][1] == 255 &&
              picture->colours[0][2] == 255 && picture->colours[1][1] == 0,
          "override entry 0");
  zedevgrp_free(picture);
}

/* The functions that read a picture, each a way to reach a status. */
enum reader { OPEN, WITH_PALETTE, DESCRIBE, DESCRIBE_PALETTE };
static const char *const kReaderNames[] = {"zedevgrp_open", "zedevgrp_open_with_palette",
                                           "zedevgrp_describe", "zedevgrp_describe's palette"};

/* What a reader gives for `path` (and `palette` for WITH_PALETTE). */
static zedevgrp_status run_reader(enum reader reader, const char *path, const char *palette) {
  zedevgrp_picture *picture = (zedevgrp_picture *)1;
  zedevgrp_description d;
  zedevgrp_status got = ZEDEVGRP_OK;
  switch (reader) {
    case OPEN: got = zedevgrp_open(path, &picture); break;
    case WITH_PALETTE: got = zedevgrp_open_with_palette(path, palette, &picture); break;
    case DESCRIBE:
    case DESCRIBE_PALETTE:
      got = zedevgrp_describe(path, &d);
      return reader == DESCRIBE_PALETTE ? d.palette : got;
  }
  if (got == ZEDEVGRP_OK) {
    zedevgrp_free(picture);
  } else if (picture != NULL) {
    fprintf(stderr, "%s: picture left set\n", kReaderNames[reader]);
    ++failures;
  }
  return got;
}

enum fault { NO_FAULT, FTELL_FAILS, ALLOC_OF_FILE_FAILS, ALLOC_OF_STRUCT_FAILS, ALLOC_OF_CHUNK_FAILS };

struct reach_case {
  enum reader reader;
  const char *path;
  const char *palette; /* WITH_PALETTE's palette */
  enum fault fault;
  zedevgrp_status expected;
};

static void test_refusals(void) {
  unsigned char pal[256];
  make_palette(pal);
  static const unsigned char one_ff[] = {1, 2, 0xFF};
  write_file("BAD.GRP", one_ff, sizeof one_ff);
  write_file("BAD.PAL", pal, sizeof pal);
  write_file("LONE.GRP", kPicture, sizeof kPicture);
  write_file("SHORT.GRP", kPicture, sizeof kPicture);
  write_file("SHORT.PAL", pal, 255);
  write_file("g", kPicture, sizeof kPicture);
  write_too_large("HUGE.GRP");
  write_file("HUGE.PAL", pal, sizeof pal);
  const char *short_read = short_read_file();
  CHECK(short_read != NULL, "no file here reads shorter than its size");

  /* Every status each reader can give, reached through that reader. */
  const char *sr = short_read ? short_read : "NONE";
  const struct reach_case cases[] = {
      {OPEN, "SCENE.GRP", NULL, NO_FAULT, ZEDEVGRP_OK},
      {OPEN, "NONE.GRP", NULL, NO_FAULT, ZEDEVGRP_PICTURE_DOES_NOT_OPEN},
      {OPEN, ".", NULL, NO_FAULT, ZEDEVGRP_PICTURE_DOES_NOT_OPEN},
      {OPEN, "SCENE.GRP", NULL, FTELL_FAILS, ZEDEVGRP_PICTURE_SIZE_FAILED},
      /* Read in chunks as zedevgrp_describe reads (below): a file that
       * delivers less than its size is scanned for what it holds. */
      {OPEN, sr, NULL, NO_FAULT, ZEDEVGRP_NOT_GRP},
      {OPEN, "SCENE.GRP", NULL, ALLOC_OF_CHUNK_FAILS, ZEDEVGRP_NO_MEMORY},
      /* 10 bytes: the pixels' block. */
      {OPEN, "SCENE.GRP", NULL, ALLOC_OF_FILE_FAILS, ZEDEVGRP_NO_MEMORY},
      {OPEN, "SCENE.GRP", NULL, ALLOC_OF_STRUCT_FAILS, ZEDEVGRP_NO_MEMORY},
      {OPEN, "BAD.GRP", NULL, NO_FAULT, ZEDEVGRP_NOT_GRP},
      {OPEN, "HUGE.GRP", NULL, NO_FAULT, ZEDEVGRP_TOO_LARGE},
      {OPEN, "g", NULL, NO_FAULT, ZEDEVGRP_NO_PALETTE_NAME},
      {OPEN, "LONE.GRP", NULL, NO_FAULT, ZEDEVGRP_NO_PALETTE},
      {OPEN, "SHORT.GRP", NULL, NO_FAULT, ZEDEVGRP_PALETTE_TOO_SHORT},
      {WITH_PALETTE, "LONE.GRP", "SCENE.PAL", NO_FAULT, ZEDEVGRP_OK},
      {WITH_PALETTE, "NONE.GRP", "SCENE.PAL", NO_FAULT, ZEDEVGRP_PICTURE_DOES_NOT_OPEN},
      {WITH_PALETTE, "SCENE.GRP", "SCENE.PAL", FTELL_FAILS, ZEDEVGRP_PICTURE_SIZE_FAILED},
      {WITH_PALETTE, sr, "SCENE.PAL", NO_FAULT, ZEDEVGRP_NOT_GRP},
      {WITH_PALETTE, "SCENE.GRP", "SCENE.PAL", ALLOC_OF_CHUNK_FAILS, ZEDEVGRP_NO_MEMORY},
      {WITH_PALETTE, "SCENE.GRP", "SCENE.PAL", ALLOC_OF_FILE_FAILS, ZEDEVGRP_NO_MEMORY},
      {WITH_PALETTE, "SCENE.GRP", "SCENE.PAL", ALLOC_OF_STRUCT_FAILS, ZEDEVGRP_NO_MEMORY},
      {WITH_PALETTE, "BAD.GRP", "SCENE.PAL", NO_FAULT, ZEDEVGRP_NOT_GRP},
      {WITH_PALETTE, "HUGE.GRP", "SCENE.PAL", NO_FAULT, ZEDEVGRP_TOO_LARGE},
      {WITH_PALETTE, "g", "SCENE.PAL", NO_FAULT, ZEDEVGRP_OK},
      {WITH_PALETTE, "SCENE.GRP", "NONE.PAL", NO_FAULT, ZEDEVGRP_NO_PALETTE},
      {WITH_PALETTE, "SCENE.GRP", "SHORT.PAL", NO_FAULT, ZEDEVGRP_PALETTE_TOO_SHORT},
      {DESCRIBE, "SCENE.GRP", NULL, NO_FAULT, ZEDEVGRP_OK},
      {DESCRIBE, "NONE.GRP", NULL, NO_FAULT, ZEDEVGRP_PICTURE_DOES_NOT_OPEN},
      /* Read in chunks: the size is measured only to size the chunk (a file
       * shorter than a chunk takes its own size and one byte more), only a
       * failing read of the device itself gives a short read, and the memory
       * is the chunk's. */
      {DESCRIBE, "SCENE.GRP", NULL, FTELL_FAILS, ZEDEVGRP_PICTURE_SIZE_FAILED},
      {DESCRIBE, ".", NULL, NO_FAULT, ZEDEVGRP_PICTURE_DOES_NOT_OPEN},
      {DESCRIBE, sr, NULL, NO_FAULT, ZEDEVGRP_NOT_GRP},
      {DESCRIBE, "SCENE.GRP", NULL, ALLOC_OF_CHUNK_FAILS, ZEDEVGRP_NO_MEMORY},
      {DESCRIBE, "BAD.GRP", NULL, NO_FAULT, ZEDEVGRP_NOT_GRP},
      {DESCRIBE, "HUGE.GRP", NULL, NO_FAULT, ZEDEVGRP_TOO_LARGE},
      {DESCRIBE_PALETTE, "SCENE.GRP", NULL, NO_FAULT, ZEDEVGRP_OK},
      {DESCRIBE_PALETTE, "g", NULL, NO_FAULT, ZEDEVGRP_NO_PALETTE_NAME},
      {DESCRIBE_PALETTE, "LONE.GRP", NULL, NO_FAULT, ZEDEVGRP_NO_PALETTE},
      {DESCRIBE_PALETTE, "SHORT.GRP", NULL, NO_FAULT, ZEDEVGRP_PALETTE_TOO_SHORT},
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    const struct reach_case *c = &cases[i];
#if !ZEDEVGRP_TEST_ALLOC_FAULTS
    if (c->fault == ALLOC_OF_FILE_FAILS || c->fault == ALLOC_OF_STRUCT_FAILS ||
        c->fault == ALLOC_OF_CHUNK_FAILS)
      continue;
#else
    if (c->fault == ALLOC_OF_FILE_FAILS) fail_size = sizeof kPicture;
    if (c->fault == ALLOC_OF_STRUCT_FAILS) fail_size = sizeof(zedevgrp_picture);
    if (c->fault == ALLOC_OF_CHUNK_FAILS) fail_size = sizeof kPicture + 1;
#endif
    fail_ftell = c->fault == FTELL_FAILS;
    const zedevgrp_status got = run_reader(c->reader, c->path, c->palette);
    fail_ftell = 0;
#if ZEDEVGRP_TEST_ALLOC_FAULTS
    fail_size = 0;
#endif
    CHECK(got == c->expected, "%s(%s) with fault %d: got %d (%s), not %d", kReaderNames[c->reader],
          c->path, c->fault, got, zedevgrp_status_text(got), c->expected);
  }

  zedevgrp_picture *picture = NULL;
  CHECK(zedevgrp_open(NULL, &picture) == ZEDEVGRP_BAD_ARGUMENT, "null path");
  CHECK(zedevgrp_open("SCENE.GRP", NULL) == ZEDEVGRP_BAD_ARGUMENT, "null out");
  CHECK(zedevgrp_open_with_palette("SCENE.GRP", NULL, &picture) == ZEDEVGRP_BAD_ARGUMENT,
        "null palette");
  zedevgrp_description d;
  CHECK(zedevgrp_describe(NULL, &d) == ZEDEVGRP_BAD_ARGUMENT, "describe null path");
  CHECK(zedevgrp_describe("SCENE.GRP", NULL) == ZEDEVGRP_BAD_ARGUMENT, "describe null out");
  CHECK(zedevgrp_is_supported(NULL) == 0, "is_supported null");

}

static void test_describe(void) {
  unsigned char pal[256];
  make_palette(pal);
  /* kPicture without its last byte: the two 0xFF left give one row, so the second row's pixels do
     not count towards the height. */
  static const unsigned char no_mark[] = {0, 1, 2, 0x83, 0xFF, 3, 4, 0x84, 0xFF};
  write_file("OPEN.GRP", no_mark, sizeof no_mark);
  /* There is no OPEN.PAL, so the search has to fall back to the name with an A added. */
  write_file("OPENA.PAL", pal, sizeof pal);
  zedevgrp_description d;
  CHECK(zedevgrp_describe("OPEN.GRP", &d) == ZEDEVGRP_OK, "describe");
  CHECK(d.picture == ZEDEVGRP_OK && d.width == 5 && d.height == 1, "%d x %d", d.width, d.height);
  CHECK(d.end_mark == 0, "no end mark");
  CHECK(d.palette == ZEDEVGRP_OK && strcmp(d.palette_path, "OPENA.PAL") == 0, "palette %s",
        d.palette_path);

  CHECK(zedevgrp_describe("SCENE.GRP", &d) == ZEDEVGRP_OK && d.end_mark == 1 &&
            strcmp(d.palette_path, "SCENE.PAL") == 0,
        "scene");
  /* Picture and palette are judged separately. The call returns the picture's status, and a
     refused picture has a width of 0. */
  CHECK(zedevgrp_describe("BAD.GRP", &d) == ZEDEVGRP_NOT_GRP && d.width == 0 &&
            d.palette == ZEDEVGRP_OK,
        "bad: a palette beside a refused picture is still found");
  CHECK(zedevgrp_describe("HUGE.GRP", &d) == ZEDEVGRP_TOO_LARGE && d.width == 0, "huge");
  CHECK(zedevgrp_describe("LONE.GRP", &d) == ZEDEVGRP_OK && d.palette == ZEDEVGRP_NO_PALETTE &&
            d.palette_path[0] == '\0',
        "lone");
  /* A palette that is too short does not fail the call; it shows in d.palette, and the path stays
     empty as if none had been found. */
  CHECK(zedevgrp_describe("SHORT.GRP", &d) == ZEDEVGRP_OK &&
            d.palette == ZEDEVGRP_PALETTE_TOO_SHORT && d.palette_path[0] == '\0',
        "short palette");
  CHECK(zedevgrp_describe("NONE.GRP", &d) == ZEDEVGRP_PICTURE_DOES_NOT_OPEN, "missing");
}

/* Rows where the caller says: whole, sampled, bottom-up, and refusals. */
static void test_decode_into(void) {
  uint8_t rows[4][8];
  uint8_t colours[256][3];
  memset(rows, 0xEE, sizeof rows);
  CHECK(zedevgrp_decode_into("SCENE.GRP", NULL, 5, 2, rows[0], 8, colours, 0) == ZEDEVGRP_OK,
        "whole");
  CHECK(memcmp(rows[0], kPictureIndices, 5) == 0 && memcmp(rows[1], kPictureIndices + 5, 5) == 0 &&
            rows[0][5] == 0xEE,
        "whole rows");
  CHECK(colours[1][0] == widen((0x0203u >> 6) & 31) && colours[200][0] == 0, "colours");
  /* Bottom-up: the first row given is the last in memory. */
  memset(rows, 0xEE, sizeof rows);
  CHECK(zedevgrp_decode_into("SCENE.GRP", NULL, 5, 2, rows[1], -8, NULL, 0) == ZEDEVGRP_OK, "up");
  CHECK(memcmp(rows[1], kPictureIndices, 5) == 0 && memcmp(rows[0], kPictureIndices + 5, 5) == 0,
        "bottom-up rows");
  /* 2 x 1 of 5 x 2: the pixels under the centres, (1, 1) and (3, 1). */
  memset(rows, 0xEE, sizeof rows);
  CHECK(zedevgrp_decode_into("SCENE.GRP", NULL, 2, 1, rows[0], 8, NULL, 0) == ZEDEVGRP_OK, "sampled");
  CHECK(rows[0][0] == 4 && rows[0][1] == 4 && rows[0][2] == 0xEE, "sampled %d %d", rows[0][0],
        rows[0][1]);
  /* 3 x 4 of 5 x 2: rows doubled, columns 0, 2, 4. */
  CHECK(zedevgrp_decode_into("SCENE.GRP", NULL, 3, 4, rows[0], 8, NULL, 0) == ZEDEVGRP_OK, "taller");
  CHECK(rows[0][0] == 0 && rows[0][1] == 2 && rows[1][2] == 2 && rows[2][0] == 3 && rows[3][1] == 4,
        "taller rows");
  CHECK(zedevgrp_decode_into("LONE.GRP", "SCENE.PAL", 5, 2, rows[0], 8, NULL, 0) == ZEDEVGRP_OK,
        "palette given");
  const struct {
    const char *path, *palette;
    int32_t width;
    uint64_t limit;
    zedevgrp_status expected;
  } refusals[] = {
      {"LONE.GRP", NULL, 5, 0, ZEDEVGRP_NO_PALETTE},
      {"SCENE.GRP", "NONE.PAL", 5, 0, ZEDEVGRP_NO_PALETTE},
      {"SCENE.GRP", "SHORT.PAL", 5, 0, ZEDEVGRP_PALETTE_TOO_SHORT},
      {"BAD.GRP", NULL, 5, 0, ZEDEVGRP_NOT_GRP},
      {"NONE.GRP", NULL, 5, 0, ZEDEVGRP_PICTURE_DOES_NOT_OPEN},
      {"HUGE.GRP", NULL, 5, 0, ZEDEVGRP_TOO_LARGE},
      /* The block of 5 x 2 is 16 bytes (rows of 8): 15 is one too few. */
      {"SCENE.GRP", NULL, 5, 15, ZEDEVGRP_TOO_LARGE},
      {"SCENE.GRP", NULL, 5, 16, ZEDEVGRP_OK},
      {"SCENE.GRP", NULL, 0, 0, ZEDEVGRP_BAD_ARGUMENT},
      {NULL, NULL, 5, 0, ZEDEVGRP_BAD_ARGUMENT},
  };
  for (size_t i = 0; i < sizeof refusals / sizeof *refusals; ++i) {
    const zedevgrp_status got = zedevgrp_decode_into(refusals[i].path, refusals[i].palette,
                                                     refusals[i].width, 2, rows[0], 8, NULL,
                                                     refusals[i].limit);
    CHECK(got == refusals[i].expected, "decode_into case %zu: got %d (%s)", i, got,
          zedevgrp_status_text(got));
  }
  CHECK(zedevgrp_decode_into("SCENE.GRP", NULL, 5, 2, NULL, 8, NULL, 0) == ZEDEVGRP_BAD_ARGUMENT,
        "null rows");
  /* 5 x 1 of 5 x 2: rows sampled at the picture's width, straight in. */
  memset(rows, 0xEE, sizeof rows);
  CHECK(zedevgrp_decode_into("SCENE.GRP", NULL, 5, 1, rows[0], 8, NULL, 0) == ZEDEVGRP_OK, "rows");
  CHECK(memcmp(rows[0], kPictureIndices + 5, 5) == 0 && rows[1][0] == 0xEE, "row 1 alone");

  /* A picture so wide that a strip holds three of its rows: row y is all y.
   * Sampled to 2 x 8 every row comes once, to 2 x 16 twice, strip by strip. */
  const size_t wide = 300000, tall = 8;
  unsigned char *bytes = __builtin_malloc(tall * (2 * (wide / 100) + 1) + 1);
  size_t n = 0;
  for (size_t y = 0; y < tall; ++y) {
    for (size_t x = 0; x < wide; x += 100) {
      bytes[n++] = (unsigned char)y;
      bytes[n++] = 0x80 + 100;
    }
    bytes[n++] = 0xFF;
  }
  bytes[n++] = 0xFF;
  write_file("WIDE.GRP", bytes, n);
  __builtin_free(bytes);
  unsigned char pal[256];
  make_palette(pal);
  write_file("WIDE.PAL", pal, sizeof pal);
  for (int32_t out_height = 8; out_height <= 16; out_height += 8) {
    uint8_t strip[16][2];
    memset(strip, 0xEE, sizeof strip);
    CHECK(zedevgrp_decode_into("WIDE.GRP", NULL, 2, out_height, strip[0], 2, NULL, 0) == ZEDEVGRP_OK,
          "wide to %d rows", out_height);
    for (int32_t y = 0; y < out_height; ++y) {
      const int want = y * 8 / out_height;
      CHECK(strip[y][0] == want && strip[y][1] == want, "wide to %d rows: row %d is %d %d",
            out_height, y, strip[y][0], strip[y][1]);
    }
  }
}

/* A range of the rows at a time, as a caller filling a tiled image strip by
 * strip: the same rows as one whole decode, at the picture's size, with
 * fewer rows, another width and more rows, top-down and bottom-up, and
 * nothing written outside the range's rows. */
static void test_decode_rows_into(void) {
  enum { kSide = 7, kTall = 9 };
  unsigned char bytes[kTall * (kSide + 1) + 1];
  size_t n = 0;
  for (int y = 0; y < kTall; ++y) {
    for (int x = 0; x < kSide; ++x) bytes[n++] = (unsigned char)((y * kSide + x) % 100);
    bytes[n++] = 0xFF;
  }
  bytes[n++] = 0xFF;
  write_file("ROWS.GRP", bytes, n);
  unsigned char pal[256];
  make_palette(pal);
  write_file("ROWS.PAL", pal, sizeof pal);
  const struct {
    int32_t width, height;
  } sizes[] = {{kSide, kTall}, {kSide, 4}, {3, 5}, {14, 18}};
  enum { kPitch = 16, kMost = 18 };
  for (size_t i = 0; i < sizeof sizes / sizeof *sizes; ++i) {
    const int32_t width = sizes[i].width, height = sizes[i].height;
    uint8_t whole[kMost][kPitch];
    memset(whole, 0xEE, sizeof whole);
    CHECK(zedevgrp_decode_into("ROWS.GRP", NULL, width, height, whole[0], kPitch, NULL, 0) ==
              ZEDEVGRP_OK,
          "%d x %d whole", width, height);
    for (int32_t strip = 1; strip <= 4; ++strip) {
      for (int up = 0; up <= 1; ++up) {
        uint8_t got[kMost][kPitch];
        memset(got, 0xEE, sizeof got);
        for (int32_t first = 0; first < height; first += strip) {
          const int32_t count = strip < height - first ? strip : height - first;
          /* Bottom-up: the range's first row lies last in memory. */
          uint8_t *at = up ? got[first + count - 1] : got[first];
          const zedevgrp_status status = zedevgrp_decode_rows_into(
              "ROWS.GRP", NULL, width, height, first, count, at, up ? -kPitch : kPitch, NULL, 0);
          CHECK(status == ZEDEVGRP_OK, "%d x %d rows %d+%d: %s", width, height, first, count,
                zedevgrp_status_text(status));
        }
        if (up) /* reversed within each strip: put the rows back in order */
          for (int32_t first = 0; first < height; first += strip) {
            const int32_t count = strip < height - first ? strip : height - first;
            for (int32_t k = 0; k < count / 2; ++k) {
              uint8_t row[kPitch];
              memcpy(row, got[first + k], kPitch);
              memcpy(got[first + k], got[first + count - 1 - k], kPitch);
              memcpy(got[first + count - 1 - k], row, kPitch);
            }
          }
        CHECK(memcmp(got, whole, sizeof got) == 0, "%d x %d in strips of %d%s", width, height,
              strip, up ? ", bottom-up" : "");
      }
    }
    /* One row alone, in a buffer of one row and a guard. */
    uint8_t one[2][kPitch];
    memset(one, 0xEE, sizeof one);
    CHECK(zedevgrp_decode_rows_into("ROWS.GRP", NULL, width, height, height - 1, 1, one[0],
                                    kPitch, NULL, 0) == ZEDEVGRP_OK &&
              memcmp(one[0], whole[height - 1], kPitch) == 0 && one[1][0] == 0xEE,
          "%d x %d last row alone", width, height);
  }
  const struct {
    int32_t first, count;
  } outside[] = {{-1, 1}, {0, 0}, {0, 10}, {9, 1}, {8, 2}, {INT32_MAX, 1}};
  for (size_t i = 0; i < sizeof outside / sizeof *outside; ++i) {
    uint8_t row[kPitch];
    CHECK(zedevgrp_decode_rows_into("ROWS.GRP", NULL, kSide, kTall, outside[i].first,
                                    outside[i].count, row, kPitch, NULL, 0) ==
              ZEDEVGRP_BAD_ARGUMENT,
          "rows %d+%d outside", outside[i].first, outside[i].count);
  }
}

/* The test for support is stricter than opening: OPEN.GRP can be described without error, yet is
   turned down for its missing end mark. Most of the files come from the earlier tests. */
static void test_is_supported(void) {
  unsigned char pal[256];
  make_palette(pal);
  /* A BMP beside a palette of its name, ending in FF FF like a picture. */
  static const unsigned char bmp[] = {'B', 'M', 0, 0, 0xFF, 0xFF};
  write_file("TITLE.BMP", bmp, sizeof bmp);
  write_file("TITLE.PAL", pal, sizeof pal);
  write_file("lower.grp", kPicture, sizeof kPicture);
  write_file("lower.PAL", pal, sizeof pal);
  const struct {
    const char *path;
    int expected;
  } cases[] = {
      {"SCENE.GRP", 1}, {"lower.grp", 1}, {"TITLE.BMP", 0}, {"OPEN.GRP", 0} /* no end mark */,
      {"LONE.GRP", 0} /* no palette */, {"SCENE.PAL", 0}, {"NONE.GRP", 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i)
    CHECK(zedevgrp_is_supported(cases[i].path) == cases[i].expected, "%s", cases[i].path);
}

static void test_write(void) {
  char message[256];
  /* Indexed, then read back. */
  const unsigned char indices[] = {0, 1, 1, 1, 2, 2, 0, 0, 127, 130};
  /* Sized 131 so that index 130 is in range. That entry stays black, the colour a reader gives to
     entries past 127, so nothing is lost although the file stores only 128. */
  unsigned char palette[131][3];
  memset(palette, 0, sizeof palette);
  palette[1][0] = 0xFF;
  palette[2][1] = 0x87; /* keeps 0x80 */
  palette[127][2] = 0x18;
  CHECK(zedevgrp_write_indexed("out.GRP", 5, 2, indices, (const uint8_t(*)[3])palette, 131,
                               message, sizeof message) == ZEDEVGRP_OK,
        "%s", message);
  zedevgrp_picture *picture = NULL;
  CHECK(zedevgrp_open("out.GRP", &picture) == ZEDEVGRP_OK, "reopen");
  if (picture != NULL) {
    CHECK(memcmp(picture->indices, indices, sizeof indices) == 0, "indices back");
    /* Each channel loses its low three bits: 0x87 becomes 16 and reads back as 132, 0x18 becomes 3
       and reads back as 24, while 0xFF survives unchanged. */
    CHECK(picture->colours[1][0] == 0xFF && picture->colours[2][1] == widen(0x87 >> 3) &&
              picture->colours[127][2] == widen(0x18 >> 3),
          "colours back");
  }
  zedevgrp_free(picture);

  /* RGB and RGBA give the same pair. */
  const unsigned char rgb[] = {10, 20, 30, 200, 100, 0, 10, 20, 30};
  /* The same three pixels with full opacity, so the fourth channel must leave no trace in the
     files. */
  const unsigned char rgba[] = {10, 20, 30, 255, 200, 100, 0, 255, 10, 20, 30, 255};
  unsigned char a_grp[64], a_pal[300], b_grp[64], b_pal[300];
  CHECK(zedevgrp_write_rgb("rgb.GRP", 3, 1, rgb, 3, message, sizeof message) == ZEDEVGRP_OK, "%s",
        message);
  const size_t a_grp_n = read_file("rgb.GRP", a_grp, sizeof a_grp);
  const size_t a_pal_n = read_file("rgb.PAL", a_pal, sizeof a_pal);
  /* Writes over the first pair, so this also covers replacing files that already exist. */
  CHECK(zedevgrp_write_rgb("rgb.GRP", 3, 1, rgba, 4, message, sizeof message) == ZEDEVGRP_OK,
        "%s", message);
  CHECK(read_file("rgb.GRP", b_grp, sizeof b_grp) == a_grp_n && memcmp(a_grp, b_grp, a_grp_n) == 0,
        "grp");
  CHECK(read_file("rgb.PAL", b_pal, sizeof b_pal) == 256 && a_pal_n == 256 &&
            memcmp(a_pal, b_pal, 256) == 0,
        "pal");
  picture = NULL;
  CHECK(zedevgrp_open("rgb.GRP", &picture) == ZEDEVGRP_OK, "rgb reopen");
  if (picture != NULL) {
    /* The writer chooses the order of the palette, so the colour is looked up through the pixel's
       index. 200, 100, 0 returns as 206, 99, 0 after the cut to 5 bits. */
    const unsigned char *c = picture->colours[picture->indices[1]];
    CHECK(picture->indices[0] == picture->indices[2] && c[0] == widen(200 >> 3) &&
              c[1] == widen(100 >> 3) && c[2] == 0,
          "rgb pixels back");
  }
  zedevgrp_free(picture);
  /* A new file gets the mode of any file the process creates. */
  struct stat st;
  /* Depends on the mask of 022 that main sets; the mode must be 0644, not the 0600 of a temporary
     file. */
  CHECK(stat("rgb.GRP", &st) == 0 && (st.st_mode & 0777) == (0666 & ~022), "mode %o",
        st.st_mode & 0777);
}

/* One row of the table in test_write_refusals. palette_size matters only when channels is 0. */
struct write_case {
  const char *name;
  const char *path;
  int32_t width, height;
  int channels; /* 0: indexed */
  size_t palette_size;
  zedevgrp_status expected;
  const char *words; /* part of the message */
};

static void test_write_refusals(void) {
  /* 129 colours, each distinct after reduction to 5 bits. */
  static unsigned char many[129 * 3];
  for (int i = 0; i < 129; ++i) {
    many[3 * i] = (unsigned char)(i << 3);
    many[3 * i + 1] = (unsigned char)((i >> 5) << 3);
  }
  static unsigned char indices[129];
  indices[0] = 255;
  static const unsigned char palette[256][3];
  mkdir("dir.GRP", 0777);
  mkdir("pdir.PAL", 0777);
  const struct write_case cases[] = {
      {"129 colours", "many.GRP", 129, 1, 3, 0, ZEDEVGRP_NOT_STORABLE,
       "129 distinct colours after reduction to 5 bits per channel"},
      {"index 255", "ff.GRP", 1, 1, 0, 256, ZEDEVGRP_NOT_STORABLE, "cannot be 255"},
      {"too wide", "wide.GRP", 0x7FFFFFFD, 1, 3, 0, ZEDEVGRP_NOT_STORABLE,
       "wider than a GRP row can be"},
      {"block over 2 GiB", "tall.GRP", 65536, 65536, 3, 0, ZEDEVGRP_NOT_STORABLE,
       "larger than the plug-in's pixel block"},
      {"palette's name", "x.pal", 1, 1, 3, 0, ZEDEVGRP_BAD_NAME, "pal"},
      {"no extension", "noext", 1, 1, 3, 0, ZEDEVGRP_BAD_NAME, "has no three-letter extension"},
      {"no such folder", "none/x.GRP", 1, 1, 3, 0, ZEDEVGRP_WRITE_FAILED,
       "cannot create a file in none"},
      {"the palette's name a folder", "pdir.GRP", 1, 1, 3, 0, ZEDEVGRP_WRITE_FAILED,
       "cannot write pdir.PAL: it is a directory"},
      {"a transparent pixel", "t.GRP", 1, 1, 4, 0, ZEDEVGRP_NOT_STORABLE,
       "pixel (0, 0) is transparent (alpha 8)"},
      {"zero width", "z.GRP", 0, 1, 3, 0, ZEDEVGRP_BAD_ARGUMENT, "null pointer or a size"},
      {"two channels", "c.GRP", 1, 1, 2, 0, ZEDEVGRP_BAD_ARGUMENT, "null pointer or a size"},
      {"257 entries", "p.GRP", 1, 1, 0, 257, ZEDEVGRP_BAD_ARGUMENT, "null pointer or a size"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    const struct write_case *c = &cases[i];
    char message[512] = "unset";
    const zedevgrp_status got =
        c->channels ? zedevgrp_write_rgb(c->path, c->width, c->height, many, c->channels, message,
                                         sizeof message)
                    : zedevgrp_write_indexed(c->path, c->width, c->height, indices, palette,
                                             c->palette_size, message, sizeof message);
    CHECK(got == c->expected, "%s: got %d: %s", c->name, got, message);
    CHECK(strstr(message, c->words) != NULL, "%s: message \"%s\"", c->name, message);
    CHECK(access(c->path, F_OK) != 0 || strcmp(c->path, "x.pal") == 0, "%s: file written",
          c->name);
  }
  CHECK(access("many.PAL", F_OK) != 0, "palette of a refused picture written");
  CHECK(zedevgrp_write_rgb(NULL, 1, 1, many, 3, NULL, 0) == ZEDEVGRP_BAD_ARGUMENT, "null path");
  CHECK(zedevgrp_write_indexed("n.GRP", 1, 1, NULL, palette, 1, NULL, 0) == ZEDEVGRP_BAD_ARGUMENT,
        "null indices");

  /* The size check alone, before any pixel: the same words as the writers. */
  const struct {
    int32_t width, height;
    zedevgrp_status expected;
    const char *words;
  } sizes[] = {
      {1, 1, ZEDEVGRP_OK, ""},
      {0x7FFFFFFC, 1, ZEDEVGRP_OK, ""} /* the widest row; its block is 2 GiB - 4 */,
      {0x7FFFFFFD, 1, ZEDEVGRP_NOT_STORABLE, "wider than a GRP row can be"},
      {65536, 32768, ZEDEVGRP_NOT_STORABLE, "larger than the plug-in's pixel block"},
      {65536, 32767, ZEDEVGRP_OK, ""},
      {1, 0, ZEDEVGRP_BAD_ARGUMENT, "null pointer or a size"},
  };
  for (size_t i = 0; i < sizeof sizes / sizeof *sizes; ++i) {
    char text[256] = "unset";
    CHECK(zedevgrp_check_size(sizes[i].width, sizes[i].height, text, sizeof text) ==
                  sizes[i].expected &&
              strstr(text, sizes[i].words) != NULL,
          "%d x %d: %s", sizes[i].width, sizes[i].height, text);
  }

  /* A message cut to its buffer keeps its terminator. */
  char tiny[4] = "xyz";
  zedevgrp_write_rgb("many.GRP", 129, 1, many, 3, tiny, sizeof tiny);
  CHECK(strcmp(tiny, "129") == 0, "cut message \"%s\"", tiny);
}

/* When the picture cannot be put in place, the palette it would have
 * replaced comes back unchanged, and no temporary file stays behind. */
static void test_both_or_neither(void) {
  /* dir.GRP is a directory from test_write_refusals, and a file cannot be renamed onto it. The
     palette has already been replaced by then, so this reaches the step that puts the old one
     back. */
  unsigned char old_pal[256];
  memset(old_pal, 0x42, sizeof old_pal);
  write_file("dir.PAL", old_pal, sizeof old_pal);
  const unsigned char rgb[] = {1, 2, 3};
  char message[512];
  CHECK(zedevgrp_write_rgb("dir.GRP", 1, 1, rgb, 3, message, sizeof message) ==
            ZEDEVGRP_WRITE_FAILED,
        "%s", message);
  CHECK(strstr(message, "dir.GRP") != NULL, "%s", message);
  /* Larger than a palette, so that extra bytes would show in the size. */
  unsigned char back[300];
  CHECK(read_file("dir.PAL", back, sizeof back) == 256 && memcmp(back, old_pal, 256) == 0,
        "old palette restored");

  /* Without an old palette, the new one is taken away again. */
  mkdir("dir2.GRP", 0777);
  /* The same failure with no dir2.PAL beforehand: there is nothing to put back, so undoing means
     removing the new palette. */
  CHECK(zedevgrp_write_rgb("dir2.GRP", 1, 1, rgb, 3, message, sizeof message) ==
            ZEDEVGRP_WRITE_FAILED,
        "%s", message);
  CHECK(access("dir2.PAL", F_OK) != 0, "new palette left alone");

  /* ls needs -A to list names that begin with a dot. grep -c prints 0 when nothing matches, so -1
     remains only if the count could not be read, and the check fails then too. */
  FILE *list = popen("ls -A . | grep -c '^\\.zedevgrp-'", "r");
  int leftovers = -1;
  if (list != NULL) {
    if (fscanf(list, "%d", &leftovers) != 1) leftovers = -1;
    pclose(list);
  }
  CHECK(leftovers == 0, "%d temporary files left", leftovers);
}

/* An edit back onto the original's palette: an RGB copy of the picture
 * comes back as the same pair byte for byte, entries of one colour keeping
 * their index; a colour the palette lacks is refused with its count. */
static void test_write_keeping(void) {
  char message[256];
  const unsigned char indices[] = {1, 2, 2, 1, 3, 0};
  unsigned char palette[4][3] = {{0, 0, 0}, {0xF8, 0, 0}, {0xF8, 0, 0}, {0, 0x80, 0}};
  CHECK(zedevgrp_write_indexed("orig.GRP", 3, 2, indices, (const uint8_t(*)[3])palette, 4, message,
                               sizeof message) == ZEDEVGRP_OK,
        "%s", message);
  zedevgrp_picture *picture = NULL;
  CHECK(zedevgrp_open("orig.GRP", &picture) == ZEDEVGRP_OK, "open the original");
  if (picture == NULL) return;
  unsigned char rgb[6 * 3];
  for (int i = 0; i < 6; ++i) memcpy(rgb + 3 * i, picture->colours[picture->indices[i]], 3);
  zedevgrp_free(picture);

  CHECK(zedevgrp_write_keeping("back.GRP", 3, 2, rgb, 3, "orig.GRP", NULL, message,
                               sizeof message) == ZEDEVGRP_OK,
        "%s", message);
  unsigned char a[300], b[300];
  size_t n = read_file("orig.GRP", a, sizeof a);
  CHECK(read_file("back.GRP", b, sizeof b) == n && memcmp(a, b, n) == 0, "the same GRP bytes");
  n = read_file("orig.PAL", a, sizeof a);
  CHECK(read_file("back.PAL", b, sizeof b) == n && memcmp(a, b, n) == 0, "the same PAL bytes");

  /* The same from the bytes a program kept since loading. */
  unsigned char kept_grp[64], kept_pal[300];
  const size_t kept_grp_n = read_file("orig.GRP", kept_grp, sizeof kept_grp);
  const size_t kept_pal_n = read_file("orig.PAL", kept_pal, sizeof kept_pal);
  CHECK(zedevgrp_write_keeping_bytes("bytes.GRP", 3, 2, rgb, 3, kept_grp, kept_grp_n, kept_pal,
                                     kept_pal_n, message, sizeof message) == ZEDEVGRP_OK,
        "%s", message);
  n = read_file("orig.GRP", a, sizeof a);
  CHECK(read_file("bytes.GRP", b, sizeof b) == n && memcmp(a, b, n) == 0, "bytes: the same GRP");
  n = read_file("orig.PAL", a, sizeof a);
  CHECK(read_file("bytes.PAL", b, sizeof b) == n && memcmp(a, b, n) == 0, "bytes: the same PAL");
  CHECK(zedevgrp_write_keeping_bytes("bytes.GRP", 3, 2, rgb, 3, kept_pal, 3, kept_pal, kept_pal_n,
                                     message, sizeof message) == ZEDEVGRP_NOT_GRP,
        "an original that is no picture");

  /* The palette alone: entry 2's pixels fall onto entry 1, of the same colour. */
  CHECK(zedevgrp_write_keeping("alone.GRP", 6, 1, rgb, 3, NULL, "orig.PAL", message,
                               sizeof message) == ZEDEVGRP_OK,
        "%s", message);
  picture = NULL;
  CHECK(zedevgrp_open("alone.GRP", &picture) == ZEDEVGRP_OK, "open alone.GRP");
  if (picture != NULL) {
    const unsigned char expected[] = {1, 1, 1, 1, 3, 0};
    CHECK(memcmp(picture->indices, expected, 6) == 0, "lowest entries");
  }
  zedevgrp_free(picture);

  rgb[3 * 4] = 0x11;
  CHECK(zedevgrp_write_keeping("miss.GRP", 3, 2, rgb, 3, "orig.GRP", NULL, message,
                               sizeof message) == ZEDEVGRP_NOT_STORABLE,
        "missing colour");
  CHECK(strcmp(message, "1 colour is not in the palette: #118400 on 1 pixel, first at (1, 1)") == 0,
        "%s", message);
  CHECK(access("miss.GRP", F_OK) != 0 && access("miss.PAL", F_OK) != 0, "nothing written");
  CHECK(zedevgrp_write_keeping("size.GRP", 6, 1, rgb, 3, "orig.GRP", NULL, message,
                               sizeof message) == ZEDEVGRP_NOT_STORABLE,
        "another size");
  CHECK(zedevgrp_write_keeping("x.GRP", 3, 2, rgb, 3, "none.GRP", NULL, message, sizeof message) ==
            ZEDEVGRP_PICTURE_DOES_NOT_OPEN,
        "no original");
  CHECK(zedevgrp_write_keeping("x.GRP", 3, 2, rgb, 3, NULL, NULL, message, sizeof message) ==
            ZEDEVGRP_BAD_ARGUMENT,
        "nothing to keep");
}

/* A picture at a path of 275 bytes opens with its palette, is described with
 * the palette's name, and is written there with its palette beside it: only
 * the Windows plug-in keeps names to 259 bytes. */
static void test_long_paths(void) {
  unsigned char pal[256];
  make_palette(pal);
  char dir[201], path[300], pal_path[300], out[300], out_pal[300];
  memset(dir, 'd', 200);
  dir[200] = '\0';
  if (mkdir(dir, 0777) != 0) {
    perror("long directory");
    exit(2);
  }
  snprintf(path, sizeof path, "%s/%070d.GRP", dir, 7);
  snprintf(pal_path, sizeof pal_path, "%s/%070d.PAL", dir, 7);
  snprintf(out, sizeof out, "%s/%070d.GRP", dir, 8);
  snprintf(out_pal, sizeof out_pal, "%s/%070d.PAL", dir, 8);
  CHECK(strlen(path) == 275, "path of %zu bytes", strlen(path));
  write_file(path, kPicture, sizeof kPicture);
  write_file(pal_path, pal, sizeof pal);
  zedevgrp_picture *picture = NULL;
  CHECK(zedevgrp_open(path, &picture) == ZEDEVGRP_OK, "open at 275 bytes");
  zedevgrp_free(picture);
  uint8_t rows[2][5];
  CHECK(zedevgrp_decode_into(path, NULL, 5, 2, &rows[0][0], 5, NULL, 0) == ZEDEVGRP_OK &&
            memcmp(rows, kPictureIndices, sizeof rows) == 0,
        "decode into rows at 275 bytes");
  zedevgrp_description d;
  CHECK(zedevgrp_describe(path, &d) == ZEDEVGRP_OK && d.palette == ZEDEVGRP_OK &&
            strcmp(d.palette_path, pal_path) == 0,
        "describe at 275 bytes: %s", d.palette_path);
  char message[256];
  const uint8_t colours[5][3] = {{0, 0, 0}, {8, 8, 8}, {16, 16, 16}, {24, 24, 24}, {32, 32, 32}};
  CHECK(zedevgrp_write_indexed(out, 5, 2, kPictureIndices, colours, 5, message, sizeof message) ==
            ZEDEVGRP_OK,
        "write at 275 bytes: %s", message);
  unsigned char back[256];
  CHECK(read_file(out_pal, back, sizeof back) == 256, "its palette beside it");
}

/* What a reader gives for a file in a child process, and the child's peak
 * memory by the kernel's own count (KiB). Outside the sanitizers, whose
 * runtime reserves address space by the terabyte, the child may take no
 * more than 1 GiB of address space: a reader that holds a multi-GB file
 * whole fails (ZEDEVGRP_NO_MEMORY) rather than taking it. -1 when the child
 * did not end by itself. */
static int child_reads(enum reader reader, const char *path, const char *palette, long *peak_kib) {
  fflush(NULL);
  const pid_t child = fork();
  if (child == 0) {
#if ZEDEVGRP_TEST_ALLOC_FAULTS
    const struct rlimit limit = {1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &limit);
#endif
    _exit(path == NULL ? 0 : (int)run_reader(reader, path, palette));
  }
  int status = 0;
  struct rusage usage;
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  *peak_kib = usage.ru_maxrss;
  return WEXITSTATUS(status);
}

/* A sparse file: `head` and then zeros up to `size` bytes. */
static void write_sparse(const char *path, const void *head, size_t head_size, off_t size) {
  write_file(path, head, head_size);
  if (truncate(path, size) != 0) {
    perror(path);
    exit(2);
  }
}

/* The readers take a chunk of a file, never the file: a 3 GiB file of
 * zeros is refused as too large and a picture followed by 1.06 GiB of zeros
 * (a tail, no row; more than the child may take) opens, each within 16 MiB more than a child that reads
 * nothing. */
static void test_memory(void) {
  unsigned char pal[256];
  make_palette(pal);
  write_sparse("ZEROS.GRP", "", 0, (off_t)3 << 30);
  write_file("ZEROS.PAL", pal, sizeof pal);
  write_sparse("TAIL.GRP", kPicture, sizeof kPicture, ((off_t)17 << 26));
  write_file("TAIL.PAL", pal, sizeof pal);
  long floor_kib = 0, peak_kib = 0;
  CHECK(child_reads(OPEN, NULL, NULL, &floor_kib) == 0, "a child that reads nothing");
  static const struct {
    enum reader reader;
    const char *path;
    zedevgrp_status expected;
  } cases[] = {
      {OPEN, "ZEROS.GRP", ZEDEVGRP_TOO_LARGE},
      {WITH_PALETTE, "ZEROS.GRP", ZEDEVGRP_TOO_LARGE},
      {DESCRIBE, "ZEROS.GRP", ZEDEVGRP_TOO_LARGE},
      {OPEN, "TAIL.GRP", ZEDEVGRP_OK},
      {WITH_PALETTE, "TAIL.GRP", ZEDEVGRP_OK},
      {DESCRIBE, "TAIL.GRP", ZEDEVGRP_OK},
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    const int got = child_reads(cases[i].reader, cases[i].path, "TAIL.PAL", &peak_kib);
    CHECK(got == (int)cases[i].expected, "%s(%s): %d, not %d", kReaderNames[cases[i].reader],
          cases[i].path, got, cases[i].expected);
    CHECK(peak_kib - floor_kib < 16 * 1024, "%s(%s) took %ld KiB", kReaderNames[cases[i].reader],
          cases[i].path, peak_kib - floor_kib);
  }
  unlink("ZEROS.GRP");
  unlink("TAIL.GRP");
}

int main(void) {
  char dir[] = "/tmp/zedevgrp-c-test-XXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) {
    perror("scratch directory");
    return 2;
  }
  umask(022);
  test_status_words();
  test_open();
  test_refusals();
  test_describe();
  test_decode_into();
  test_decode_rows_into();
  test_is_supported();
  test_write();
  test_write_refusals();
  test_both_or_neither();
  test_write_keeping();
  test_long_paths();
  test_memory();
  char command[128];
  snprintf(command, sizeof command, "rm -rf '%s'", dir);
  if (chdir("/") != 0 || system(command) != 0) fprintf(stderr, "cannot remove %s\n", dir);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  puts("libzedevgrp: all checks passed");
  return 0;
}
