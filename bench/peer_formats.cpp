/*
 * Turns palette indices into PNG and run-length TGA files in memory and decodes them again, as
 * rivals for the GRP codec to be measured against. PNG goes through libpng, whose callbacks move
 * the bytes to and from memory and whose errors jump back to the setjmp of the running call. TGA
 * is packed by hand, and read either back to indices by a decoder here or to colours by stb_image.
 * Decoders report failure by returning false, while the PNG encoder returns an empty vector.
 */
#include "peer_formats.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace peers {
namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// There is nothing to flush in a vector, but a null callback would make libpng fall back on its
// stdio flush, which takes the io pointer for a FILE.
void NoFlush(png_structp) {}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Since at never passes size, the subtraction cannot wrap. png_error does not return: it jumps
  // to the setjmp in DecodePng.
  if (in->size - in->at < length) png_error(png, "short PNG");
  std::memcpy(data, in->data + in->at, length);
  in->at += length;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& indices, int width,
                                    int height, const grp::PaletteTable& palette) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  // Built before setjmp, so that an error jump skips no destructor and the early return still
  // frees it.
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue};
  png_set_PLTE(png, info, colours, 256);
  // The rows point into the caller's indices without a copy. The cast only satisfies libpng's
  // signature, as writing with the identity transform leaves the pixels alone.
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(indices.data() + static_cast<std::size_t>(y) * width);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemoryReader reader{data, size, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, ReadBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // No expansion to RGB is requested, so the 8-bit palette PNG that EncodePng writes comes out as
  // its indices, one byte a pixel.
  out.resize(static_cast<std::size_t>(width) * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.data() + static_cast<std::size_t>(y) * width;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::vector<std::uint8_t> EncodeTga(const std::vector<std::uint8_t>& indices, int width,
                                    int height, const grp::PaletteTable& palette) {
  // Sizes are stored low byte first: a width of 640 (0x0280) becomes 0x80, 0x02. Both sides must
  // therefore fit in 16 bits.
  std::vector<std::uint8_t> out = {
      0,    // no image id
      1,    // a colour map
      9,    // colour-mapped, run-length coded
      0, 0, 0, 1, 24,  // map: first entry 0, 256 entries of 24 bits
      0, 0, 0, 0,      // origin
      static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
      static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
      8,     // bits per pixel
      0x20,  // top-left origin
  };
  for (int i = 0; i < 256; ++i) {
    out.push_back(palette[i].rgbBlue);
    out.push_back(palette[i].rgbGreen);
    out.push_back(palette[i].rgbRed);
  }
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * width;
    int x = 0;
    while (x < width) {
      // Packets hold 1 to 128 pixels, stored as the count less one in 7 bits, and end with the row
      // at the latest. The row 5 5 5 7 8 8 becomes 0x82 5, 0x00 7, 0x81 8.
      int n = 1;
      while (x + n < width && n < 128 && row[x + n] == row[x]) ++n;
      if (n >= 2) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (n - 1)));
        out.push_back(row[x]);
        x += n;
        continue;
      }
      // A raw packet up to the next pair of equal pixels.
      int raw = 1;
      // Stopping before an equal pair leaves it to the next turn of the loop, which codes it as a
      // run.
      while (x + raw < width && raw < 128 &&
             !(x + raw + 1 < width && row[x + raw] == row[x + raw + 1]))
        ++raw;
      out.push_back(static_cast<std::uint8_t>(raw - 1));
      out.insert(out.end(), row + x, row + x + raw);
      x += raw;
    }
  }
  return out;
}

bool DecodeTgaIndices(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  if (size < 18 || data[1] != 1 || data[2] != 9 || data[16] != 8) return false;
  const std::size_t map_entries = data[5] | data[6] << 8;
  // Entry sizes round up to whole bytes. For EncodeTga's map this is 256 * 3 = 768, so the packets
  // start at 18 + 0 + 768 = 786.
  const std::size_t map_bytes = map_entries * ((data[7] + 7) / 8);
  const std::size_t width = data[12] | data[13] << 8;
  const std::size_t height = data[14] | data[15] << 8;
  const bool top_down = (data[17] & 0x20) != 0;
  std::size_t at = 18 + data[0] + map_bytes;
  const std::size_t pixels = width * height;
  out.resize(pixels);  // every byte is written below, or the decode fails
  std::size_t n = 0;
  while (n < pixels) {
    if (at >= size) return false;
    const std::uint8_t head = data[at++];
    const std::size_t count = (head & 0x7F) + 1u;
    // Checked before either kind of packet writes, so out cannot be overrun. The count runs over
    // the whole picture, so a packet crossing a row end is accepted as well.
    if (count > pixels - n) return false;
    if (head & 0x80) {
      if (at >= size) return false;
      std::memset(out.data() + n, data[at++], count);
    } else {
      if (count > size - at) return false;
      std::memcpy(out.data() + n, data + at, count);
      at += count;
    }
    n += count;
  }
  // Bottom-up files are flipped in place by swapping rows from both ends; with an odd height the
  // middle row stays where it is.
  if (!top_down)
    for (std::size_t y = 0; y < height / 2; ++y)
      std::swap_ranges(out.begin() + y * width, out.begin() + (y + 1) * width,
                       out.begin() + (height - 1 - y) * width);
  return true;
}

StbPixels::~StbPixels() { stbi_image_free(data); }

// The final 0 asks stb for the file's own channel count, which is 3 for a 24-bit map. The pixels
// belong to out, whose destructor hands them back to stb.
bool DecodeTga(const std::uint8_t* data, std::size_t size, StbPixels& out) {
  out.data = stbi_load_from_memory(data, static_cast<int>(size), &out.width, &out.height,
                                   &out.channels, 0);
  return out.data != nullptr;
}

}  // namespace peers
