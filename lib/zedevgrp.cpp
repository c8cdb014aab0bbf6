// The C face of the codec: plain structs and a status enumeration over
// grp_picture.h and grp_image.h. No C++ exception leaves this file.
#include "zedevgrp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fresh_memory.h"
#include "grp_codec.h"
#include "grp_image.h"
#include "grp_picture.h"
#include "grp_report.h"
#include "grp_keep_palette.h"
#include "grp_stream.h"
#include "grp_thumbnail.h"
#include "grp_pair_writer.h"
#include "platform_layer.h"
#include "status_table.h"
#include "zedev_version.h"

namespace {

// Callers compare the result with ZEDEVGRP_OK to decide whether to go on, so the table must map
// Refusal::None to ZEDEVGRP_OK and no other refusal to it.
zedevgrp_status FromRefusal(grp::Refusal refusal) {
  return zedevgrp_lib::StatusOfRefusal(refusal);
}

// Cuts the text to what fits and terminates it: with size 8 and a text of 11 bytes, n is 7 and the
// NUL goes to message[7]. The test for size 0 must come first, since size - 1 would wrap round to
// a huge value and the copy would run past the buffer.
void SetMessage(char* message, std::size_t size, const std::string& text) {
  if (message == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

// Hands a decoded picture over as the C struct, or ZEDEVGRP_NO_MEMORY.
zedevgrp_status HandOver(grp::Picture& picture, zedevgrp_picture** out) {
  // The struct comes from calloc because zedevgrp_free gives it back with std::free; new would not
  // match that.
  auto* result = static_cast<zedevgrp_picture*>(std::calloc(1, sizeof(zedevgrp_picture)));
  if (result == nullptr) return ZEDEVGRP_NO_MEMORY;
  result->width = picture.dims.width;
  result->height = picture.dims.height;
  for (int i = 0; i < 256; ++i)
    picture.Rgb(i, result->colours[i][0], result->colours[i][1], result->colours[i][2]);
  // Ownership of the index block passes to the C struct here, after the only return that can fail.
  // Releasing it earlier would leak the block when calloc gives null; as it stands the picture
  // still owns it then.
  result->indices = picture.indices.release();
  *out = result;
  return ZEDEVGRP_OK;
}

// Compares the last four bytes without regard to ASCII case, whatever the locale. The length test
// keeps `tail` inside the string; a path that is just ".GRP" has n = 4 and passes.
bool EndsInGrp(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* tail = path + n - 4;
  for (int i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ".grp"[i]) return false;
  }
  return true;
}

// `count` pixels of `channels` bytes (3 or 4) as RGBA: the caller's own
// bytes, or RGB widened into `storage`. Throws only std::bad_alloc.
std::span<const std::uint8_t> AsRgba(const uint8_t* pixels, int channels, std::size_t count,
                                     std::vector<std::uint8_t>& storage) {
  // Nothing is copied here, so the caller's pixels must stay valid for as long as the span is
  // used. The same holds for `storage` in the three-channel case below.
  if (channels == 4) return {pixels, count * 4};
  // count * 4 cannot overflow because PixelCount accepts no count above SIZE_MAX / 4.
  storage.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    // Pixel 2, for example, is read from bytes 6 to 8 and written to bytes 8 to 10, with its
    // opaque alpha at byte 11.
    std::memcpy(&storage[4 * i], pixels + 3 * i, 3);
    storage[4 * i + 3] = 255;
  }
  return storage;
}

// Writes an encoded pair both or neither; the failure in `message`.
zedevgrp_status WriteEncoded(const char* grp_path, const std::string& pal_path,
                             const grp::EncodedGrp& encoded, char* message,
                             std::size_t message_size) {
  if (const grp::WriteAnswer written = grp::WritePair(grp_path, pal_path, encoded.grp, encoded.pal);
      !written.ok()) {
    SetMessage(message, message_size, grp::WriteRefusalWords(written));
    return zedevgrp_lib::StatusOfWrite(written.refusal);
  }
  // Success empties the message, so words left in the buffer by an earlier call are not taken for
  // a new failure.
  SetMessage(message, message_size, "");
  return ZEDEVGRP_OK;
}

// The encoder's refusal or the pair's write failure for an image.
zedevgrp_status Write(const char* grp_path, const grp::ImageView& image, char* message,
                      std::size_t message_size) {
  // The palette's name is settled first, so a name that cannot be used is refused before the work
  // of encoding. The steps run name, encode, write; no file is written until the whole pair has
  // been encoded in memory.
  const grp::PaletteNameAnswer named = grp::OutputPaletteName(grp_path);
  if (!named.ok()) {
    SetMessage(message, message_size, grp::PictureNameWords(named));
    return zedevgrp_lib::StatusOfName(named.refusal);
  }
  const std::string& pal_path = named.pal_path;
  grp::EncodedGrp encoded;
  if (const grp::EncodeAnswer answer = grp::EncodeImage(image, encoded); !answer.ok()) {
    SetMessage(message, message_size, grp::EncodeRefusalWords(answer));
    return zedevgrp_lib::StatusOfEncode(answer.refusal);
  }
  return WriteEncoded(grp_path, pal_path, encoded, message, message_size);
}

// Whether the sizes can describe pixels in memory at all; a size no GRP can
// have is the encoder's to refuse, in its own words.
bool PixelCount(std::int32_t width, std::int32_t height, std::size_t& count) {
  // The sign test has to precede the casts, which would turn -1 into 2^64 - 1. `count` is left
  // untouched when the answer is false.
  if (width < 1 || height < 1) return false;
  // The bound is a quarter of SIZE_MAX because AsRgba needs four bytes for each pixel. Where
  // size_t has 32 bits the bound is 2^30 - 1, so 32768 x 32768, exactly 2^30 pixels, is refused.
  const auto n = grp::CheckedMul(static_cast<std::uint64_t>(width),
                                 static_cast<std::uint64_t>(height), SIZE_MAX / 4);
  if (!n) return false;
  count = static_cast<std::size_t>(*n);
  return true;
}

// The encoder's refusal of a size, before any pixel is copied: its status,
// and its words in `message` (empty when the size is fine).
zedevgrp_status RefuseSize(std::int32_t width, std::int32_t height, char* message,
                           std::size_t message_size) {
  // Both sizes must be at least 1 already, since the casts would make a negative one look huge.
  // The callers see to that, one through PixelCount and the other with its own test.
  const grp::EncodeAnswer answer =
      grp::CheckGrpSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  // Building the words can run out of memory. The status is taken from `answer` after this block,
  // so a failure here changes only the message, not the verdict on the size.
  try {
    SetMessage(message, message_size, grp::EncodeRefusalWords(answer));
  } catch (...) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  }
  return zedevgrp_lib::StatusOfEncode(answer.refusal);
}

// The rows `first` .. `first + count - 1` of the scanned `stream` seen as
// `width` x `height` pixels sampled by the thumbnails' rule, into the
// caller's rows (row `first` at `first_row`). At the picture's width they
// are decoded in place; at any other width a strip of whole picture rows at
// a time is decoded and sampled from, so that memory stays a chunk and a
// strip. Rows before the range are only skipped; rows after it not read.
zedevgrp_status DecodeRowsInto(std::FILE* stream, grp::ChunkBuffer& chunk,
                               const grp::StreamScan& scan, std::int32_t width,
                               std::int32_t height, std::int32_t first, std::int32_t count,
                               std::uint8_t* first_row, std::ptrdiff_t pitch) {
  const grp::GrpDimensions dims = scan.dims;
  const auto side_x = static_cast<std::uint32_t>(dims.width);
  const auto side_y = static_cast<std::uint32_t>(dims.height);
  const auto count_x = static_cast<std::uint32_t>(width);
  const auto count_y = static_cast<std::uint32_t>(height);
  // The sum below cannot overflow: the callers guarantee first >= 0 and first + count <= height.
  // Row numbers stay counted within the full `height`, not from the start of the range, so strips
  // decoded by separate calls sample the same picture rows as one whole decode.
  const auto from_y = static_cast<std::uint32_t>(first);
  const auto to_y = from_y + static_cast<std::uint32_t>(count);  // past the last
  grp::StreamRows reader;
  if (const grp::Refusal r = reader.Begin(stream, chunk, &scan); r != grp::Refusal::None)
    return FromRefusal(r);
  grp::RowsDone done;
  // The height matters as well as the width: with more rows asked for than the picture has, one
  // picture row must fill several of the caller's rows, and the strip path below handles such
  // repeats.
  if (count_x == side_x && count_y <= side_y) {
    // Straight into the caller's rows: every row of the range, or its rows
    // sampled downwards.
    const std::int64_t step = pitch;
    // Offset from the first row to the last, negative when the rows run bottom-up. With pitch
    // -640, 3 rows and a picture 640 wide, `last` is -1280, `low` lies 1280 bytes before
    // first_row, `span` is 1920 and request.to.first is 1280.
    const std::int64_t last = step * (count - 1);
    std::uint8_t* low = first_row + (last < 0 ? last : 0);
    // The span ends with the pixels of the highest row, not with its padding, so the caller's
    // buffer need not hold a full pitch there: pitch 800, 3 rows of 640 give 1600 + 640 = 2240
    // bytes.
    const std::size_t span = static_cast<std::size_t>(last < 0 ? -last : last) + side_x;
    std::unique_ptr<std::int32_t, grp::FreeDeleter> rows;
    grp::RowRequest request;
    request.dims = dims;
    request.to.memory = {low, span};
    request.to.first = static_cast<std::uint64_t>(first_row - low);
    request.to.pitch = step;
    // The caller's memory may hold anything, so the request does not claim that it is zeroed.
    request.to.zeroed = false;
    request.rows.first = first;
    request.rows.count = count;
    // At the picture's own height the range above names consecutive rows and needs no list.
    // Otherwise the picture row for each caller's row is listed; `rows` is declared outside this
    // block because the request still refers to the list when Next runs.
    if (count_y != side_y) {
      const auto wanted = static_cast<std::size_t>(count);
      rows.reset(static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * wanted)));
      if (!rows) return ZEDEVGRP_NO_MEMORY;
      // The list is indexed from the start of the range, while PixelUnder gets the row's place in
      // the full height. Going from 300 rows to 100, rows 0 and 1 have their centres at 1.5 and
      // 4.5 and take picture rows 1 and 4.
      for (std::uint32_t y = from_y; y < to_y; ++y)
        rows.get()[y - from_y] = static_cast<std::int32_t>(grp::PixelUnder(y, count_y, side_y));
      request.rows.sampled = {rows.get(), wanted};
    }
    return FromRefusal(reader.Next(request, done));
  }
  // A strip of picture rows at a time, each sampled into the caller's rows.
  const std::size_t strip_rows = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(count), (std::size_t{1} << 20) / side_x));
  std::unique_ptr<std::uint8_t, grp::FreeDeleter> strip(
      static_cast<std::uint8_t*>(std::malloc(strip_rows * side_x)));
  std::unique_ptr<std::int32_t, grp::FreeDeleter> wanted(
      static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * strip_rows)));
  std::unique_ptr<std::uint32_t, grp::FreeDeleter> columns(
      static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * count_x)));
  if (!strip || !wanted || !columns) return ZEDEVGRP_NO_MEMORY;
  // The column mapping is the same for each row, so it is worked out once. Sampling 9 columns to 3
  // gives centres 1.5, 4.5 and 7.5, hence columns 1, 4 and 7.
  for (std::uint32_t x = 0; x < count_x; ++x) columns.get()[x] = grp::PixelUnder(x, count_x, side_x);
  std::uint32_t y = from_y;
  while (y < to_y) {
    // The caller's rows from y on whose picture rows fit in one strip.
    std::size_t taken = 0;
    std::uint32_t end = y;
    // Gathers distinct picture rows until the strip is full, leaving `end` at the first caller's
    // row not covered. Repeats are adjacent because the sampled rows rise with `end`, so comparing
    // with the last entry is enough. Two picture rows stretched to six give sources 0 0 0 1 1 1: a
    // strip of one row stops with end = 3, and the next pass starts there with source 1.
    for (; end < to_y; ++end) {
      const auto source = static_cast<std::int32_t>(grp::PixelUnder(end, count_y, side_y));
      if (taken == 0 || wanted.get()[taken - 1] != source) {
        if (taken == strip_rows) break;
        wanted.get()[taken++] = source;
      }
    }
    grp::RowRequest request;
    request.dims = dims;
    request.to.memory = {strip.get(), taken * side_x};
    request.to.first = 0;
    request.to.pitch = side_x;
    request.to.zeroed = false;
    request.rows.sampled = {wanted.get(), taken};
    // One reader serves the successive strips, which ask for picture rows in rising order. The
    // loop above stops only at a source different from the last one taken, so no row is requested
    // again in a later strip.
    if (const grp::Refusal r = reader.Next(request, done); r != grp::Refusal::None)
      return FromRefusal(r);
    std::size_t k = 0;
    for (; y < end; ++y) {
      // This must be the same calculation as in the gathering loop. The search for `source` has no
      // bound of its own: it ends because each source between y and `end` was put into `wanted` in
      // this order, so k only has to move forward.
      const auto source = static_cast<std::int32_t>(grp::PixelUnder(y, count_y, side_y));
      while (wanted.get()[k] != source) ++k;
      const std::uint8_t* from = strip.get() + k * side_x;
      // The row distance is made signed before the multiplication, so that a negative pitch steps
      // backwards from first_row.
      std::uint8_t* row = first_row + static_cast<std::ptrdiff_t>(y - from_y) * pitch;
      for (std::uint32_t x = 0; x < count_x; ++x) row[x] = from[columns.get()[x]];
    }
  }
  return ZEDEVGRP_OK;
}

// The palette named `palette_path`, or when it is null the picture's
// companion, into `table`.
zedevgrp_status LoadPalette(const char* path, const char* palette_path, grp::PaletteTable& table) {
  // With a named palette the companion is not looked for, even if the named file does not open.
  // The two failures stay apart: no file gives ZEDEVGRP_NO_PALETTE, an opened file that does not
  // fill the table gives ZEDEVGRP_PALETTE_TOO_SHORT.
  if (palette_path != nullptr) {
    const grp::FilePtr palette = grp::OpenFileForReading(palette_path);
    if (!palette) return ZEDEVGRP_NO_PALETTE;
    return grp::ReadPaletteStream(palette.get(), table) ? ZEDEVGRP_OK : ZEDEVGRP_PALETTE_TOO_SHORT;
  }
  return FromRefusal(grp::LoadCompanionPaletteWith<grp::PaletteNames::AnyLength>(
      path, std::strlen(path), grp::ReadOnlyOpener{}, table));
}

// The picture at `path` decoded whole, its file read in chunks (a scan
// within the library's limit, then the rows), never held whole; then its
// palette (LoadPalette's). The picture's refusals come first, as when the
// file was read whole: it does not open, its scan refuses, its rows find
// no memory.
zedevgrp_status OpenInChunks(const char* path, const char* palette_path, zedevgrp_picture** out) {
  const grp::FilePtr stream = grp::OpenFileForReading(path);
  if (!stream) return ZEDEVGRP_PICTURE_DOES_NOT_OPEN;
  grp::ChunkBuffer chunk(static_cast<std::size_t>(grp::kBlockLimit));
  grp::StreamScan scan;
  if (const grp::Refusal r = grp::ScanGrpStream(stream.get(), chunk, grp::kBlockLimit, scan);
      r != grp::Refusal::None)
    return FromRefusal(r);
  grp::Picture picture;
  picture.dims = scan.dims;
  picture.end_mark = scan.end_mark;
  // The scan has to come first because it supplies the dimensions for this allocation. From here
  // on `picture` owns the block, so each early return below releases it, and the caller's `*out`
  // keeps the null it was given on entry.
  picture.indices.reset(grp::AllocateFreshZeroed(picture.pixel_count()));
  if (!picture.indices) return ZEDEVGRP_NO_MEMORY;
  // Passing the picture's own size and its width as the pitch selects the in-place path, which
  // fills the block with packed rows, top row first, without sampling.
  if (const zedevgrp_status s = DecodeRowsInto(stream.get(), chunk, scan, scan.dims.width,
                                               scan.dims.height, 0, scan.dims.height,
                                               picture.indices.get(), scan.dims.width);
      s != ZEDEVGRP_OK)
    return s;
  if (const zedevgrp_status s = LoadPalette(path, palette_path, picture.table); s != ZEDEVGRP_OK)
    return s;
  return HandOver(picture, out);
}

}  // namespace

extern "C" {

const char* zedevgrp_status_text(zedevgrp_status status) {
  // The cast makes one comparison enough, as a negative value becomes a huge index. The table is
  // indexed by the status value, so its rows must stay in the order of the enumeration.
  const auto index = static_cast<std::size_t>(status);
  if (index >= zedevgrp_lib::kStatusCount) return "unknown status";
  const zedevgrp_lib::StatusRow& row = zedevgrp_lib::kStatusRows[index];
  // Rows tied to a refusal borrow the codec's own words, so both layers describe a failure alike.
  // Refusal::None is answered here instead of being passed to RefusalText.
  if (!row.has_refusal) return row.text;
  return row.refusal == grp::Refusal::None ? "no error" : grp::RefusalText(row.refusal);
}

const char* zedevgrp_version(void) { return ZEDEV_VERSION_TEXT; }

zedevgrp_status zedevgrp_open(const char* path, zedevgrp_picture** out) {
  // Cleared before the arguments are judged, so a null path also leaves the caller with a null
  // picture that zedevgrp_free accepts.
  if (out != nullptr) *out = nullptr;
  if (path == nullptr || out == nullptr) return ZEDEVGRP_BAD_ARGUMENT;
  return OpenInChunks(path, nullptr, out);
}

zedevgrp_status zedevgrp_open_with_palette(const char* path, const char* palette_path,
                                           zedevgrp_picture** out) {
  if (out != nullptr) *out = nullptr;
  // A null palette_path has to be refused here: OpenInChunks would take it as a request for the
  // companion palette.
  if (path == nullptr || palette_path == nullptr || out == nullptr) return ZEDEVGRP_BAD_ARGUMENT;
  return OpenInChunks(path, palette_path, out);
}

void zedevgrp_free(zedevgrp_picture* picture) {
  if (picture == nullptr) return;
  // The indices go first because their pointer lives in the struct. Both blocks are the library's
  // own allocations, and a picture must be passed here only once.
  std::free(picture->indices);
  std::free(picture);
}

zedevgrp_status zedevgrp_describe(const char* path, zedevgrp_description* out) {
  if (path == nullptr || out == nullptr) return ZEDEVGRP_BAD_ARGUMENT;
  // Clearing the whole struct gives the failure values in advance: sizes of 0 and an empty
  // palette_path, which the code below replaces only on success.
  std::memset(out, 0, sizeof *out);
  out->palette = ZEDEVGRP_NO_PALETTE;
  // Scanned a chunk at a time, never held whole; refused as soon as the
  // picture is certain to pass the library's limit.
  if (const grp::FilePtr stream = grp::OpenFileForReading(path); !stream) {
    out->picture = ZEDEVGRP_PICTURE_DOES_NOT_OPEN;
  } else {
    grp::ChunkBuffer chunk;
    grp::StreamScan scan;
    out->picture = FromRefusal(grp::ScanGrpStream(stream.get(), chunk, grp::kBlockLimit, scan));
    // The end mark is copied whatever the scan answered, whereas the sizes are filled in only for
    // a picture that was accepted.
    out->end_mark = scan.end_mark;
    if (out->picture == ZEDEVGRP_OK) {
      out->width = scan.dims.width;
      out->height = scan.dims.height;
    }
  }
  // The opener notes the name that opened last: the palette read.
  // Names of any length; one that does not fit palette_path is not opened.
  char found[sizeof out->palette_path] = "";
  // The comparison is >= to leave room for the NUL: the array of 4096 bytes takes names of up to
  // 4095, which also keeps the strcpy below within bounds. A longer name gets an empty FilePtr,
  // the same answer as a file that does not open.
  auto noting = [&found](const char* name) {
    if (std::strlen(name) >= sizeof found) return grp::FilePtr();
    grp::FilePtr f = grp::OpenFileForReading(name);
    if (f) std::strcpy(found, name);
    return f;
  };
  grp::PaletteTable table;
  // The palette is looked for even when the picture was refused, so the caller learns about both.
  // Its result is reported in out->palette alone; the return value speaks for the picture.
  out->palette = FromRefusal(grp::LoadCompanionPaletteWith<grp::PaletteNames::AnyLength>(
      path, std::strlen(path), noting, table));
  // `found` may name a file that opened but did not load as a palette, so it is handed over only
  // on success.
  if (out->palette == ZEDEVGRP_OK) std::strcpy(out->palette_path, found);
  return out->picture;
}

zedevgrp_status zedevgrp_decode_into(const char* path, const char* palette_path, int32_t width,
                                     int32_t height, uint8_t* first_row, ptrdiff_t pitch,
                                     uint8_t (*colours)[3], uint64_t memory_limit) {
  // The whole picture is the range from row 0 with count = height, so a height below 1 is refused
  // there along with the other arguments.
  return zedevgrp_decode_rows_into(path, palette_path, width, height, 0, height, first_row, pitch,
                                   colours, memory_limit);
}

zedevgrp_status zedevgrp_decode_rows_into(const char* path, const char* palette_path,
                                          int32_t width, int32_t height, int32_t first,
                                          int32_t count, uint8_t* first_row, ptrdiff_t pitch,
                                          uint8_t (*colours)[3], uint64_t memory_limit) {
  // The range is tested by subtraction because first + count could overflow. With height 100 and
  // first 90, at most 10 rows pass; with first 200 the difference is -100 and any count is
  // refused. A null palette_path or `colours` is allowed, as each has a meaning of its own. The
  // pitch is taken as given: its size must be at least `width` for rows not to overlap.
  if (path == nullptr || first_row == nullptr || width < 1 || height < 1 || first < 0 ||
      count < 1 || count > height - first)
    return ZEDEVGRP_BAD_ARGUMENT;
  // A caller can only tighten the library's limit: 0 or a larger value becomes kBlockLimit. The
  // limit is applied to the picture in the file, not to the size sampled from it.
  const std::uint64_t limit =
      memory_limit == 0 || memory_limit > grp::kBlockLimit ? grp::kBlockLimit : memory_limit;
  const grp::FilePtr stream = grp::OpenFileForReading(path);
  if (!stream) return ZEDEVGRP_PICTURE_DOES_NOT_OPEN;
  // A chunk of the file at a time; it grows only to hold a wanted row
  // longer than it.
  grp::ChunkBuffer chunk(static_cast<std::size_t>(grp::kBlockLimit));
  grp::StreamScan scan;
  if (const grp::Refusal r = grp::ScanGrpStream(stream.get(), chunk, limit, scan);
      r != grp::Refusal::None)
    return FromRefusal(r);
  // The palette before the rows: a missing one costs no decode.
  grp::PaletteTable table;
  if (const zedevgrp_status s = LoadPalette(path, palette_path, table); s != ZEDEVGRP_OK) return s;
  const zedevgrp_status status = DecodeRowsInto(stream.get(), chunk, scan, width, height, first,
                                                count, first_row, pitch);
  if (status != ZEDEVGRP_OK) return status;
  // Written last, so `colours` is untouched on any failure. The channels are copied by name
  // because the table's entries are not laid out in the red, green, blue order of the C array.
  if (colours != nullptr)
    for (int i = 0; i < 256; ++i) {
      colours[i][0] = table[i].rgbRed;
      colours[i][1] = table[i].rgbGreen;
      colours[i][2] = table[i].rgbBlue;
    }
  return ZEDEVGRP_OK;
}

int zedevgrp_is_supported(const char* path) {
  // The name is tested first, so a path with another ending is turned down without opening a file.
  if (path == nullptr || !EndsInGrp(path)) return 0;
  return grp::IsSupportedWith(path, std::strlen(path), grp::ReadOnlyOpener{}) ? 1 : 0;
}

zedevgrp_status zedevgrp_write_indexed(const char* grp_path, int32_t width, int32_t height,
                                       const uint8_t* indices, const uint8_t (*palette)[3],
                                       size_t palette_size, char* message, size_t message_size) {
  std::size_t count = 0;
  // PixelCount stands last in the chain, so `count` has been set whenever the arguments pass. A
  // null palette is accepted only with palette_size 0.
  if (grp_path == nullptr || indices == nullptr || (palette == nullptr && palette_size != 0) ||
      palette_size > 256 || !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  // No exception may cross into C callers, so whatever is thrown while building or writing the
  // image ends below as ZEDEVGRP_NO_MEMORY.
  try {
    std::vector<grp::Rgba> entries(palette_size);
    for (std::size_t i = 0; i < palette_size; ++i)
      entries[i] = {palette[i][0], palette[i][1], palette[i][2], 255};
    grp::ImageView image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // Marks the pixels as one index byte each, which is why the view below spans `count` bytes;
    // the RGB writer passes four bytes for each pixel.
    image.indexed = true;
    image.palette = entries;
    image.pixels = {indices, count};
    return Write(grp_path, image, message, message_size);
  } catch (const std::bad_alloc&) {
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

zedevgrp_status zedevgrp_write_rgb(const char* grp_path, int32_t width, int32_t height,
                                   const uint8_t* pixels, int channels, char* message,
                                   size_t message_size) {
  std::size_t count = 0;
  if (grp_path == nullptr || pixels == nullptr || (channels != 3 && channels != 4) ||
      !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  // Asked before AsRgba so that a size no GRP can have costs no copy: 30000 x 30000 RGB pixels
  // would otherwise first be widened into 3.6 GB.
  if (const zedevgrp_status refused = RefuseSize(width, height, message, message_size);
      refused != ZEDEVGRP_OK)
    return refused;
  try {
    // Declared outside the view's expression because `view` may point into it; it must live until
    // Write returns. With four channels it stays empty.
    std::vector<std::uint8_t> rgba;
    const std::span<const std::uint8_t> view = AsRgba(pixels, channels, count, rgba);
    grp::ImageView image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels = view;
    return Write(grp_path, image, message, message_size);
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

}  // extern "C"

namespace {

// An edit written back onto `kept`: the mapping's refusal or the pair's
// write failure. Throws only std::bad_alloc, which the callers catch.
zedevgrp_status WriteKeeping(const char* grp_path, std::int32_t width, std::int32_t height,
                             const uint8_t* pixels, int channels, std::size_t count,
                             const grp::KeptPalette& kept, char* message,
                             std::size_t message_size) {
  // Follows the same order as Write: the name is settled first, then the pixels are mapped onto
  // the kept palette, and files are touched only when the whole pair is ready.
  const grp::PaletteNameAnswer named = grp::OutputPaletteName(grp_path);
  if (!named.ok()) {
    SetMessage(message, message_size, grp::PictureNameWords(named));
    return zedevgrp_lib::StatusOfName(named.refusal);
  }
  const std::string& pal_path = named.pal_path;
  std::vector<std::uint8_t> rgba;
  const std::span<const std::uint8_t> view = AsRgba(pixels, channels, count, rgba);
  grp::ImageView image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels = view;
  grp::EncodedGrp encoded;
  // `kept` is only a view, so whatever it refers to must outlive this call; both callers hold the
  // original in a local of their own.
  if (const grp::KeepResult mapped = grp::EncodeKeepingPalette(image, kept, encoded);
      !mapped.ok()) {
    SetMessage(message, message_size, grp::KeepRefusalWords(mapped));
    return zedevgrp_lib::StatusOfKeep(mapped.refusal);
  }
  return WriteEncoded(grp_path, pal_path, encoded, message, message_size);
}

}  // namespace

extern "C" {

zedevgrp_status zedevgrp_write_keeping(const char* grp_path, int32_t width, int32_t height,
                                       const uint8_t* pixels, int channels, const char* like_path,
                                       const char* palette_path, char* message,
                                       size_t message_size) {
  std::size_t count = 0;
  // At least one of like_path and palette_path is needed, since without either there is no palette
  // to keep.
  if (grp_path == nullptr || pixels == nullptr || (channels != 3 && channels != 4) ||
      (like_path == nullptr && palette_path == nullptr) || !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  try {
    // Must stay in scope until WriteKeeping returns, because kept.view() refers to what is loaded
    // here.
    grp::KeptOriginal kept;
    if (const grp::LoadAnswer loaded =
            grp::LoadKeptOriginal(like_path ? like_path : "", palette_path ? palette_path : "",
                                  grp::platform::FileKindAt, kept);
        !loaded.ok()) {
      SetMessage(message, message_size, grp::LoadRefusalWords(loaded));
      // Each load failure gives this one status, whether the picture or the palette was at fault;
      // only the message tells them apart.
      return ZEDEVGRP_PICTURE_DOES_NOT_OPEN;
    }
    return WriteKeeping(grp_path, width, height, pixels, channels, count, kept.view(), message,
                        message_size);
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

zedevgrp_status zedevgrp_write_keeping_bytes(const char* grp_path, int32_t width, int32_t height,
                                             const uint8_t* pixels, int channels,
                                             const uint8_t* original, size_t original_size,
                                             const uint8_t* pal, size_t pal_size, char* message,
                                             size_t message_size) {
  std::size_t count = 0;
  // A null original means that a palette alone is kept, and is then accepted only with
  // original_size 0. `pal` is required in both cases.
  if (grp_path == nullptr || pixels == nullptr || (channels != 3 && channels != 4) ||
      pal == nullptr || (original == nullptr && original_size != 0) ||
      !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  try {
    // Declared outside the test for an original because `kept` points at it while WriteKeeping
    // runs.
    grp::Picture picture;
    const std::span<const std::uint8_t> grp_bytes{original, original ? original_size : 0};
    if (original != nullptr) {
      if (const grp::Refusal r = grp::DecodePicture(grp_bytes, grp::kBlockLimit, picture);
          r != grp::Refusal::None) {
        SetMessage(message, message_size,
                   std::string("the original picture cannot be read: ") + grp::RefusalText(r));
        // Only a lack of memory keeps its own status. The other refusals, a picture past the limit
        // included, are folded into ZEDEVGRP_NOT_GRP, with the exact cause in the message.
        return r == grp::Refusal::NoMemory ? ZEDEVGRP_NO_MEMORY : ZEDEVGRP_NOT_GRP;
      }
    }
    // Without an original both the picture pointer and the byte span are empty, so the two agree
    // that there are no indices to preserve.
    const grp::KeptPalette kept{{pal, pal_size}, original ? &picture : nullptr, grp_bytes};
    return WriteKeeping(grp_path, width, height, pixels, channels, count, kept, message,
                        message_size);
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

zedevgrp_status zedevgrp_check_size(int32_t width, int32_t height, char* message,
                                    size_t message_size) {
  // Tested before RefuseSize, whose casts would turn -1 into 4294967295; a size below 1 is thus
  // reported as a bad argument, not as a picture that cannot be stored.
  if (width < 1 || height < 1) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  return RefuseSize(width, height, message, message_size);
}

}  // extern "C"
