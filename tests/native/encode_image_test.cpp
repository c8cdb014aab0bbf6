// The encoder's refusals as values: each image the encoder refuses gives its
// refusal and the values its words name, and each refusal has its words.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "grp_image.h"

namespace {

using grp::EncodeRefusal;
using grp::Rgba;

// Alpha 255 makes the colour opaque. A palette filled with it also meets the rule for indices 128
// to 254, which must be black.
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kGrey{9, 9, 9, 255};

// An indexed image over `palette`.
struct Indexed {
  std::uint32_t width, height;
  std::vector<Rgba> palette;
  // One byte a pixel for indexed images, row after row from the top, so at width 3 the sixth byte
  // is pixel (2, 1).
  std::vector<std::uint8_t> pixels;
};

// `n` distinct opaque colours at 5 bits a channel, one pixel each.
std::vector<std::uint8_t> DistinctColours(int n) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < n; ++i) {
    // The low five bits of `i` go to red and the rest to green, each shifted up by 3 so that the
    // reduction to 5 bits a channel keeps them apart. For example, 33 gives red 8 and green 8, and
    // 128 gives red 0 and green 32. The colours stay distinct for `n` up to 1024; past that, green
    // wraps around in its byte.
    bytes.push_back(static_cast<std::uint8_t>((i & 31) << 3));
    bytes.push_back(static_cast<std::uint8_t>((i >> 5) << 3));
    bytes.push_back(0);
    bytes.push_back(255);
  }
  return bytes;
}

TEST(CheckGrpSize, RefusesEachSizeNoGrpCanHave) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    EncodeRefusal refusal;
    const char* words;
  };
  // Some sizes break more than one limit, and the expected refusal fixes which is told first: no
  // pixels comes before the other limits, and too many rows before the block's size. Rows are
  // padded to 4 bytes, so 1 x 2147483646 needs about 8 GB although it has fewer than 2^31 pixels.
  // 65536 x 65536 needs 2^32 bytes, which would wrap to 0 in 32-bit arithmetic.
  const Case cases[] = {
      {"one pixel", 1, 1, EncodeRefusal::None, ""},
      {"no columns", 0, 3, EncodeRefusal::NoPixels,
       "an image of 0 x 3 pixels has no pixel to write; a GRP picture holds at least one"},
      {"no rows", 3, 0, EncodeRefusal::NoPixels,
       "an image of 3 x 0 pixels has no pixel to write; a GRP picture holds at least one"},
      {"widest row", 0x7FFFFFFC, 0, EncodeRefusal::NoPixels,
       "an image of 2147483644 x 0 pixels has no pixel to write; a GRP picture holds at least one"},
      {"one past the widest row", 0x7FFFFFFD, 1, EncodeRefusal::TooWide,
       "rows of 2147483645 pixels are wider than a GRP row can be (2147483644)"},
      {"most rows less one", 1, INT32_MAX - 1, EncodeRefusal::LargerThanBlock,
       "a picture of 1 x 2147483646 pixels is larger than the plug-in's pixel block can be "
       "(2147483647 bytes)"},
      {"most rows", 1, INT32_MAX, EncodeRefusal::TooManyRows,
       "a picture of 1 x 2147483647 pixels has more rows than a GRP can hold"},
      {"a block too large", 65536, 65536, EncodeRefusal::LargerThanBlock,
       "a picture of 65536 x 65536 pixels is larger than the plug-in's pixel block can be "
       "(2147483647 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grp::EncodeAnswer answer = grp::CheckGrpSize(c.width, c.height);
    EXPECT_EQ(answer.refusal, c.refusal);
    EXPECT_EQ(answer.ok(), c.refusal == EncodeRefusal::None);
    // The size comes back on success as well as on refusal; the words take their numbers from it.
    EXPECT_EQ(answer.width, c.width);
    EXPECT_EQ(answer.height, c.height);
    EXPECT_EQ(grp::EncodeRefusalWords(answer), c.words);
  }
}

TEST(EncodeImage, RefusesEachImageWithItsValues) {
  std::vector<Rgba> all_black(256, kBlack);
  // All 256 entries exist, so index 255 lies within the palette and is refused for its value
  // alone.
  std::vector<Rgba> with_255 = all_black;
  with_255[255] = kBlack;
  std::vector<Rgba> coloured_high = all_black;
  // Three different channels show their order in the words, and 0x0F shows that the leading zero
  // is kept: #12AB0F.
  coloured_high[128] = Rgba{0x12, 0xAB, 0x0F, 255};
  std::vector<Rgba> see_through = {kBlack, Rgba{1, 2, 3, 7}};
  struct Case {
    const char* name;
    // Chooses how `pixels` is read: palette indices, or RGBA with the palette left empty.
    bool indexed;
    Indexed image;  // for RGBA images, `pixels` holds four bytes a pixel
    EncodeRefusal refusal;
    // Column and row of the first offending pixel, counted from 0; left at its default where the
    // refusal names no pixel.
    grp::PixelPosition at;
    const char* words;
  };
  const Case cases[] = {
      {"indexed", true, {2, 1, {kBlack, kGrey}, {0, 1}}, EncodeRefusal::None, {}, ""},
      {"rgba", false, {1, 1, {}, {8, 8, 8, 255}}, EncodeRefusal::None, {}, ""},
      {"no pixels", true, {0, 1, {kBlack}, {}}, EncodeRefusal::NoPixels, {},
       "an image of 0 x 1 pixels has no pixel to write; a GRP picture holds at least one"},
      {"a byte short", true, {2, 2, {kBlack}, {0, 0, 0}}, EncodeRefusal::BadPixelBytes, {},
       "internal error: the image holds 3 bytes, not what its size needs"},
      {"rgba a byte short", false, {1, 1, {}, {0, 0, 0}}, EncodeRefusal::BadPixelBytes, {},
       "internal error: the image holds 3 bytes, not what its size needs"},
      {"index beyond the palette", true, {3, 2, {kBlack, kGrey}, {0, 1, 0, 1, 0, 2}},
       EncodeRefusal::IndexBeyondPalette, {2, 1},
       "index 2 (first at pixel (2, 1)) lies beyond the image's 2-entry palette"},
      {"index 255", true, {2, 1, with_255, {0, 255}}, EncodeRefusal::IndexEndsRow, {1, 0},
       "index 255 (first at pixel (1, 0)): a GRP pixel cannot be 255, that byte ends a row"},
      {"transparent entry", true, {2, 2, see_through, {0, 0, 0, 1}},
       EncodeRefusal::IndexTransparent, {1, 1},
       "index 1 (first at pixel (1, 1)) is transparent (alpha 7), and a GRP has no transparency"},
      {"coloured index 128", true, {1, 2, coloured_high, {0, 128}}, EncodeRefusal::IndexNotBlack,
       {0, 1},
       "index 128 (first at pixel (0, 1)) has colour #12AB0F, but indices 128 to 254 always show "
       "black; give that colour an index below 128"},
      {"black index 128", true, {1, 2, all_black, {0, 128}}, EncodeRefusal::None, {}, ""},
      {"transparent pixel", false, {2, 1, {}, {0, 0, 0, 255, 5, 5, 5, 254}},
       EncodeRefusal::PixelTransparent, {1, 0},
       "pixel (1, 0) is transparent (alpha 254), and a GRP has no transparency"},
      {"128 colours", false, {128, 1, {}, DistinctColours(128)}, EncodeRefusal::None, {}, ""},
      {"129 colours", false, {129, 1, {}, DistinctColours(129)}, EncodeRefusal::TooManyColours, {},
       "129 distinct colours after reduction to 5 bits per channel, more than the 128 a palette "
       "holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grp::ImageView view{c.image.width, c.image.height, c.indexed, c.image.palette,
                              c.image.pixels};
    // Fresh for each case, so whether it is empty afterwards depends on this call alone.
    grp::EncodedGrp out;
    const grp::EncodeAnswer answer = grp::EncodeImage(view, out);
    EXPECT_EQ(answer.refusal, c.refusal);
    EXPECT_EQ(answer.at.x, c.at.x);
    EXPECT_EQ(answer.at.y, c.at.y);
    EXPECT_EQ(grp::EncodeRefusalWords(answer), c.words);
    // A refusal leaves `out` as it was; a success fills it.
    EXPECT_EQ(out.grp.empty(), !answer.ok());
  }
}

// Every refusal has words of its own, and only a success has none.
TEST(EncodeRefusalWords, EachRefusalHasItsOwnWords) {
  // The empty words of None are entered too, so a second refusal without words would fail as a
  // duplicate.
  std::set<std::string> seen;
  // Relies on the values running without gaps from 0 to NotDecodingBack; a refusal added after
  // that one is not visited until this bound moves.
  for (int r = 0; r <= static_cast<int>(EncodeRefusal::NotDecodingBack); ++r) {
    grp::EncodeAnswer answer;
    // The answer is made by hand, with no image encoded, so refusals that are hard to provoke are
    // covered. The other values are the same each time, so the words must differ in their text.
    answer.refusal = static_cast<EncodeRefusal>(r);
    answer.image_name = "the image";
    const std::string words = grp::EncodeRefusalWords(answer);
    SCOPED_TRACE(r);
    EXPECT_EQ(words.empty(), answer.refusal == EncodeRefusal::None);
    EXPECT_TRUE(seen.insert(words).second) << words;
  }
}

}  // namespace
