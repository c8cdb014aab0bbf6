// Pictures mapped back onto a kept palette: the rule for each pixel, the
// refusals as values and in words, and the round trip of generated pictures
// through their colours and back to the same GRP and PAL bytes.
#include <gtest/gtest.h>

#include <random>

#include "grp_encoder.h"
#include "grp_keep_palette.h"
#include "test_support.h"

namespace {

using grp::KeepRefusal;
using grp::Rgba;
using testing_support::Bytes;

// A palette file from 128 colour words.
Bytes PalOf(const std::vector<std::uint16_t>& words) {
  Bytes pal;
  for (int i = 0; i < 128; ++i) {
    const std::uint16_t w = i < static_cast<int>(words.size()) ? words[i] : 0;
    pal.push_back(static_cast<std::uint8_t>(w >> 8));
    pal.push_back(static_cast<std::uint8_t>(w));
  }
  return pal;
}

// The colour word of 5-bit red, green, blue.
constexpr std::uint16_t Word(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint16_t>(g << 11 | r << 6 | b << 1);
}

// A colour as to-png widens 5-bit channels.
Rgba Widened(unsigned r, unsigned g, unsigned b) {
  auto w = [](unsigned v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); };
  return Rgba{w(r), w(g), w(b), 255};
}

Bytes RgbaBytes(const std::vector<Rgba>& pixels) {
  Bytes out;
  for (const Rgba& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  return out;
}

// Entries: 0 black, 1 red, 2 green, 3 white, 4 red again, 5 green again;
// the rest black.
const Bytes& SmallPal() {
  static const Bytes pal = PalOf({Word(0, 0, 0), Word(31, 0, 0), Word(0, 31, 0), Word(31, 31, 31),
                                  Word(31, 0, 0), Word(0, 31, 0), Word(3, 7, 24), Word(3, 7, 24)});
  return pal;
}
const Rgba kBlack = Widened(0, 0, 0), kRed = Widened(31, 0, 0), kGreen = Widened(0, 31, 0),
           kWhite = Widened(31, 31, 31), kOdd = Widened(3, 7, 24);

grp::PaletteTable SmallTable() { return *grp::PaletteFromBytes(SmallPal()); }

struct MapCase {
  const char* name;
  std::vector<Rgba> pixels;     // one row
  Bytes original;               // empty: the palette alone
  Bytes expected;               // the indices
};

TEST(KeepPalette, EachPixelTakesTheOriginalIndexOrTheLowestOfItsColour) {
  const std::vector<MapCase> cases = {
      {"no original: the lowest entry of each colour", {kRed, kGreen, kRed, kBlack, kOdd},
       {}, {1, 2, 1, 0, 6}},
      {"entries of the same colour keep the original's index",
       {kRed, kRed, kGreen, kGreen, kOdd, kOdd}, {1, 4, 2, 5, 6, 7}, {1, 4, 2, 5, 6, 7}},
      {"a pixel whose colour changed takes the lowest entry of its new colour",
       {kGreen, kRed, kWhite}, {4, 5, 4}, {2, 1, 3}},
      {"channels compared at 5 bits: any 8-bit colour in the entry's cell",
       {Rgba{0xFF, 0x07, 0x00, 255}, Rgba{0xF8, 0x00, 0x07, 255}, Rgba{24, 56, 199, 255},
        Rgba{31, 63, 192, 255}},
       {0, 4, 0, 7}, {1, 4, 6, 7}},
      {"indices 128 and up kept under black pixels, never chosen",
       {kBlack, kBlack, kBlack}, {200, 0, 254}, {200, 0, 254}},
      {"a high index under a pixel that is no longer black", {kRed}, {130}, {1}},
  };
  const grp::PaletteTable table = SmallTable();
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rgba = RgbaBytes(c.pixels);
    const auto width = static_cast<std::uint32_t>(c.pixels.size());
    const grp::ImageView image{width, 1, false, {}, rgba};
    const grp::KeepResult r =
        grp::MapOntoPalette(image, table, c.original.empty() ? nullptr : c.original.data(),
                            {static_cast<std::int32_t>(width), 1});
    ASSERT_EQ(r.refusal, KeepRefusal::None) << grp::KeepRefusalWords(r);
    EXPECT_EQ(r.indices, c.expected);
    EXPECT_EQ(r.on_original + r.on_lowest, width);
  }
}

TEST(KeepPalette, IndexedImagesAreMappedByColourNotByIndex) {
  // The editor reordered the palette: its index 0 is red, 1 green, 2 black.
  const std::vector<Rgba> palette = {kRed, kGreen, kBlack};
  const Bytes pixels = {0, 1, 2, 0};
  const grp::ImageView image{4, 1, true, palette, pixels};
  const Bytes original = {4, 2, 0, 1};
  const grp::KeepResult r = grp::MapOntoPalette(image, SmallTable(), original.data(), {4, 1});
  ASSERT_TRUE(r.ok()) << grp::KeepRefusalWords(r);
  EXPECT_EQ(r.indices, (Bytes{4, 2, 0, 1}));
  EXPECT_EQ(r.on_original, 4u);
  EXPECT_EQ(r.moved, 0u);
}

TEST(KeepPalette, MissingColoursAreListedWithTheirCountsAndFirstPixels) {
  const Rgba blue = Widened(0, 0, 31), grey{0x80, 0x80, 0x80, 255}, grey2{0x84, 0x86, 0x87, 255};
  // 3 x 2: blue at (1, 0) and (0, 1); grey at (2, 0), and in the same cell at (2, 1).
  const std::vector<Rgba> pixels = {kRed, blue, grey, blue, kRed, grey2};
  const Bytes rgba = RgbaBytes(pixels);
  const grp::ImageView image{3, 2, false, {}, rgba};
  const grp::KeepResult r = grp::MapOntoPalette(image, SmallTable(), nullptr, {});
  ASSERT_EQ(r.refusal, KeepRefusal::MissingColours);
  ASSERT_EQ(r.missing.size(), 2u);
  EXPECT_EQ(r.missing[0].colour, blue);
  EXPECT_EQ(r.missing[0].pixels, 2u);
  EXPECT_EQ(r.missing[0].first.x, 1u);
  EXPECT_EQ(r.missing[0].first.y, 0u);
  EXPECT_EQ(r.missing[1].colour, grey);
  EXPECT_EQ(r.missing[1].pixels, 2u);
  EXPECT_EQ(r.missing[1].first.x, 2u);
  EXPECT_EQ(r.missing[1].first.y, 0u);
  EXPECT_TRUE(r.indices.empty());
  EXPECT_EQ(grp::KeepRefusalWords(r),
            "2 colours are not in the palette: #0000FF on 2 pixels, first at (1, 0); "
            "#808080 on 2 pixels, first at (2, 0)");
  EXPECT_EQ(grp::KeepRefusalWords(r, 1),
            "2 colours are not in the palette: #0000FF on 2 pixels, first at (1, 0); and 1 more");
}

TEST(KeepPalette, BlackWithoutABlackEntryIsMissingUnlessTheOriginalHasAHighIndexThere) {
  const Bytes pal = PalOf(std::vector<std::uint16_t>(128, Word(31, 0, 0)));  // all red
  const Bytes rgba = RgbaBytes({kBlack, kBlack});
  const grp::ImageView image{2, 1, false, {}, rgba};
  const grp::PaletteTable table = *grp::PaletteFromBytes(pal);
  const Bytes original = {128, 0};
  const grp::KeepResult r = grp::MapOntoPalette(image, table, original.data(), {2, 1});
  ASSERT_EQ(r.refusal, KeepRefusal::MissingColours);
  ASSERT_EQ(r.missing.size(), 1u);
  EXPECT_EQ(r.missing[0].pixels, 1u);
  EXPECT_EQ(r.missing[0].first.x, 1u);
}

TEST(KeepPalette, RefusalsAsValuesAndWords) {
  struct Case {
    const char* name;
    grp::ImageView image;
    Bytes pal;
    bool with_original;
    KeepRefusal expected;
    std::string words;
  };
  static const Bytes two_rgba = RgbaBytes({kRed, kGreen});
  static const Bytes clear_rgba = RgbaBytes({kRed, Rgba{0, 0, 0, 254}});
  static const std::vector<Rgba> clear_palette = {kRed, Rgba{1, 2, 3, 0}};
  static const Bytes indexed = {0, 0, 1, 5};
  static const Bytes four_rgba = RgbaBytes({kRed, kRed, kRed, kRed});
  const std::vector<Case> cases = {
      {"a short palette", {2, 1, false, {}, two_rgba}, Bytes(255, 0), false,
       KeepRefusal::PaletteTooShort, "the palette holds 255 bytes, fewer than the 256 of its 128 colours"},
      {"another size than the original's", {4, 1, false, {}, four_rgba}, SmallPal(), true,
       KeepRefusal::SizeDiffers,
       "the image is 4 x 1 pixels, the original picture 2 x 1; a picture of another size can "
       "keep only the palette"},
      {"a transparent pixel", {2, 1, false, {}, clear_rgba}, SmallPal(), false,
       KeepRefusal::Transparent, "pixel (1, 0) is transparent (alpha 254), and a GRP has no transparency"},
      {"a transparent palette entry in use", {4, 1, true, clear_palette, indexed}, SmallPal(),
       false, KeepRefusal::Transparent,
       "pixel (2, 0) is transparent (alpha 0), and a GRP has no transparency"},
      {"an index beyond the image's palette", {4, 1, true, std::span(clear_palette).first(1), indexed},
       SmallPal(), false, KeepRefusal::IndexBeyondPalette,
       "index 1 (first at pixel (2, 0)) lies beyond the image's 1-entry palette"},
      {"no pixels", {0, 1, false, {}, {}}, SmallPal(), false, KeepRefusal::SizeNotStorable,
       "an image of 0 x 1 pixels has no pixel to write; a GRP picture holds at least one"},
  };
  const Bytes original_grp = grp::EncodeGrp(Bytes{1, 2}, 2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grp::EncodedGrp out;
    out.grp = {42};
    const grp::KeepResult r =
        grp::EncodeLikeBytes(c.image, c.with_original ? original_grp : Bytes{}, c.pal, out);
    EXPECT_EQ(r.refusal, c.expected);
    EXPECT_EQ(grp::KeepRefusalWords(r), c.words);
    EXPECT_EQ(out.grp, Bytes{42}) << "a refusal leaves the output alone";
  }
  // A broken original is named as such.
  grp::EncodedGrp out;
  const grp::KeepResult r =
      grp::EncodeLikeBytes({2, 1, false, {}, two_rgba}, Bytes{1, 2, 3}, SmallPal(), out);
  EXPECT_EQ(r.refusal, KeepRefusal::OriginalNotGrp);
  EXPECT_EQ(r.original_refusal, grp::Refusal::NotGrp);
}

TEST(KeepPalette, ThePaletteFileIsKeptWholeAndAnUnchangedPictureKeepsItsBytes) {
  // The original's bytes are an encoding the encoder would not choose (a
  // run of one, a tail after the end mark); a changed pixel re-encodes.
  const Bytes original_grp = {1, 0x81, 2, 0xFF, 0xFF, 7};
  Bytes pal = SmallPal();
  pal[1] |= 1;                       // bit 0, which no colour keeps
  pal.insert(pal.end(), {9, 9, 9});  // bytes past the 128 words
  const Bytes same = RgbaBytes({kRed, kGreen});
  grp::EncodedGrp out;
  grp::KeepResult r = grp::EncodeLikeBytes({2, 1, false, {}, same}, original_grp, pal, out);
  ASSERT_TRUE(r.ok()) << grp::KeepRefusalWords(r);
  EXPECT_TRUE(r.original_bytes_kept);
  EXPECT_EQ(out.grp, original_grp);
  EXPECT_EQ(out.pal, pal);
  EXPECT_EQ(out.colours, 2);

  const Bytes changed = RgbaBytes({kRed, kWhite});
  r = grp::EncodeLikeBytes({2, 1, false, {}, changed}, original_grp, pal, out);
  ASSERT_TRUE(r.ok()) << grp::KeepRefusalWords(r);
  EXPECT_FALSE(r.original_bytes_kept);
  EXPECT_EQ(out.grp, (Bytes{1, 3, 0xFF, 0xFF}));
  EXPECT_EQ(out.pal, pal);
}

// Generated pictures over random palettes with entries of the same colour
// and entries no pixel uses: decoded, turned into RGB as to-png's colour
// table shows them, and mapped back onto the original, they give back the
// same indices, the same GRP bytes and the same PAL bytes.
TEST(KeepPalette, GeneratedPicturesComeBackByteForByteThroughTheirColours) {
  std::mt19937 random(36);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A palette of a few distinct colours, each standing at several
    // entries, with bit 0 of some words set.
    const int distinct = 1 + static_cast<int>(random() % 40);
    std::vector<std::uint16_t> colours(distinct);
    for (auto& c : colours) c = static_cast<std::uint16_t>(random() & 0xFFFE);
    std::vector<std::uint16_t> words(128);
    for (auto& w : words) w = static_cast<std::uint16_t>(colours[random() % distinct] | (random() & 1));
    const Bytes pal = PalOf(words);
    // Pixels use a random subset of the entries, and now and then a high
    // index where the palette's black would do.
    const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 40);
    const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 12);
    std::vector<std::uint8_t> in_use;
    for (int i = 0; i < 128; ++i)
      if (random() % 3 == 0) in_use.push_back(static_cast<std::uint8_t>(i));
    if (in_use.empty()) in_use.push_back(static_cast<std::uint8_t>(random() % 128));
    Bytes indices(static_cast<std::size_t>(width) * height);
    for (auto& v : indices)
      v = random() % 50 == 0 ? static_cast<std::uint8_t>(128 + random() % 127)
                             : in_use[random() % in_use.size()];
    for (int y = 0; y < height; ++y)  // some rows of one run and of zeros
      if (random() % 5 == 0)
        std::fill_n(indices.begin() + y * width, width, static_cast<std::uint8_t>(random() % 2 ? 0 : in_use[0]));
    const Bytes grp_bytes = grp::EncodeGrp(indices, width, height, {.empty_zero_rows = true});
    ASSERT_FALSE(grp_bytes.empty());

    // to-png's colours, as an editor saving RGB keeps them.
    const grp::PaletteTable table = *grp::PaletteFromBytes(pal);
    Bytes rgba;
    for (const std::uint8_t v : indices)
      rgba.insert(rgba.end(), {table[v].rgbRed, table[v].rgbGreen, table[v].rgbBlue, 255});
    const grp::ImageView image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                               false, {}, rgba};

    grp::EncodedGrp out;
    grp::KeepResult r = grp::EncodeLikeBytes(image, grp_bytes, pal, out);
    ASSERT_TRUE(r.ok()) << grp::KeepRefusalWords(r);
    EXPECT_EQ(r.on_original, indices.size());
    EXPECT_EQ(out.grp, grp_bytes);
    EXPECT_EQ(out.pal, pal);

    // Without the original's bytes the indices are encoded afresh: the
    // same bytes again, since they are the same indices.
    grp::Picture original;
    ASSERT_EQ(grp::DecodePicture(grp_bytes, grp::kBlockLimit, original), grp::Refusal::None);
    r = grp::EncodeKeepingPalette(image, {pal, &original, {}}, out);
    ASSERT_TRUE(r.ok()) << grp::KeepRefusalWords(r);
    EXPECT_EQ(r.indices, indices);
    EXPECT_EQ(out.grp, grp_bytes);
    EXPECT_EQ(out.pal, pal);
  }
}

}  // namespace
