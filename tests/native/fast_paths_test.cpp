// Every form of the scanner and the decoder (decoder_forms.h: the public
// functions and each wide form on its own) against their byte-at-a-time reference
// forms: the same scan result, the same decode result, the same hook calls
// and the same block, byte for byte, on well-formed pictures of every kind
// the benchmark times, on their truncations and mutations, on random bytes,
// with dimensions and blocks that do not fit the file, and with stops.
// And every form's colour pass for thumbnails against the colours looked up
// one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder_forms.h"
#include "picture_kinds.h"
#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_forms.h"
#include "grp_thumbnail.h"
#include "grp_model.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

using testing_support::ExactCopy;
using testing_support::GuardedBlock;
using testing_support::HookLog;

struct Decoded {
  grp::DecodeResult result;
  HookLog log;
  GuardedBlock block;
};

using DecodeFn = grp::DecodeResult (*)(std::span<const std::uint8_t>, grp::GrpDimensions,
                                       std::span<std::uint8_t>, grp::RowHook, void*);

// Decodes from an exactly sized copy of `file` into a zero-filled block of
// `block_size` bytes between guards.
Decoded Decode(DecodeFn decode, const Bytes& file, grp::GrpDimensions dims,
               std::size_t block_size, std::int64_t stop_at, bool with_hook) {
  const ExactCopy copy(file.data(), file.size());
  Decoded d{grp::DecodeResult::Completed, {}, GuardedBlock(block_size)};
  d.log.stop_at = stop_at;
  d.log.expected_height = dims.height;
  d.result = decode(copy.span(), dims, d.block.span(), with_hook ? HookLog::Call : nullptr, &d.log);
  return d;
}

// Index of the first differing byte of two blocks of the same size, or -1.
long FirstDifference(const GuardedBlock& a, const GuardedBlock& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.data()[i] != b.data()[i]) return static_cast<long>(i);
  return -1;
}

// Each wide scanner this processor runs, against the plain one.
void ExpectSameScan(const Bytes& file) {
  static const auto forms = testing_support::WideForms();
  const auto plain = grp::plain::ScanGrpBytes(file);
  for (const auto& form : forms) {
    if (!form.scan) continue;
    SCOPED_TRACE(form.name);
    const auto fast = form.scan(file);
    ASSERT_EQ(fast.has_value(), plain.has_value());
    if (plain) {
      EXPECT_EQ(fast->width, plain->width);
      EXPECT_EQ(fast->height, plain->height);
    }
  }
}

// Each wide form this processor runs, against the plain one.
void ExpectSameDecode(const Bytes& file, grp::GrpDimensions dims, std::size_t block_size,
                      std::int64_t stop_at = -1, bool with_hook = true) {
  static const auto forms = testing_support::WideForms();
  const Decoded plain =
      Decode(grp::plain::DecodeGrpRows, file, dims, block_size, stop_at, with_hook);
  for (const auto& form : forms) {
    if (!form.decode) continue;
    SCOPED_TRACE(form.name);
    const Decoded fast = Decode(form.decode, file, dims, block_size, stop_at, with_hook);
    EXPECT_TRUE(fast.block.GuardsIntact()) << "a store left the block";
    EXPECT_EQ(fast.result, plain.result);
    EXPECT_EQ(fast.log.rows, plain.log.rows);
    EXPECT_FALSE(fast.log.height_mismatch) << "the hook was told another height";
    EXPECT_EQ(FirstDifference(fast.block, plain.block), -1)
        << "dims " << dims.width << " x " << dims.height << ", block " << block_size;
  }
}

std::size_t NominalSize(grp::GrpDimensions dims) {
  const auto size = grp::PixelBlockSize(dims, 1u << 24);
  return size ? static_cast<std::size_t>(*size) : 0;
}

// Scan, then decode with the scanned dimensions into a block of the size
// they call for, or with `fallback` when the scan refuses the file.
void ExpectSameEverything(const Bytes& file, grp::GrpDimensions fallback = {16, 3}) {
  ExpectSameScan(file);
  const auto scanned = grp::plain::ScanGrpBytes(file);
  const grp::GrpDimensions dims = scanned ? *scanned : fallback;
  ExpectSameDecode(file, dims, NominalSize(dims));
}

Bytes Picture(pictures::Kind kind, int width, int height, std::uint64_t seed = 1) {
  return grp::EncodeGrp(pictures::Indices(kind, width, height, seed), width, height);
}

std::string Name(pictures::Kind kind, int width, int height) {
  return std::string(pictures::KindName(kind)) + " " + std::to_string(width) + " x " +
         std::to_string(height);
}

// ------------------------------------------------------------ well-formed

TEST(FastPathsTest, AgreeOnEveryPictureKindAtWidthsAroundVectorBlocks) {
  for (const pictures::Kind kind : pictures::kAllKinds) {
    for (int width = 1; width <= 70; ++width) {
      for (const int height : {1, 2, 5}) {
        SCOPED_TRACE(Name(kind, width, height));
        const Bytes file = Picture(kind, width, height, width * 7 + height);
        ASSERT_FALSE(file.empty());
        const auto fast = grp::ScanGrpBytes(file);
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(fast->width, width);
        EXPECT_EQ(fast->height, height);
        ExpectSameEverything(file);
      }
    }
  }
}

TEST(FastPathsTest, AgreeOnLargerPicturesWhoseRowsCrossManyBlocks) {
  struct Size {
    int width, height;
  };
  for (const pictures::Kind kind : pictures::kAllKinds) {
    for (const Size size : {Size{127, 9}, Size{256, 6}, Size{640, 4}, Size{1000, 3},
                            Size{4099, 2}, Size{1, 300}, Size{3, 200}}) {
      SCOPED_TRACE(Name(kind, size.width, size.height));
      ExpectSameEverything(Picture(kind, size.width, size.height));
    }
  }
}

// Empty rows, zero-count runs and the tail after the end mark are all
// accepted; the decoder must leave empty rows 0 even after wide stores.
TEST(FastPathsTest, AgreeOnEmptyRowsZeroRunsAndTails) {
  const Bytes row20 = Cat({RunOf(3, 17), Literal(9), Literal(8), Literal(7), EndRow()});
  const Bytes row20_zero_runs =
      Cat({RunOf(5, 0), RunOf(3, 17), RunOf(6, 0), Literal(9), Literal(8), Literal(7), EndRow()});
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"empty middle row", Cat({row20, EndRow(), row20, EndRow()})},
      {"empty rows only after the first", Cat({row20, EndRow(), EndRow(), EndRow(), EndRow()})},
      {"zero-count runs", Cat({row20, row20_zero_runs, EndRow()})},
      {"a row of zero-count runs only", Cat({row20, RunOf(4, 0), RunOf(4, 0), EndRow(), EndRow()})},
      {"tail after the end mark", Cat({row20, row20, EndRow(), RunOf(7, 90), Literal(1)})},
      {"tail ending in a value byte", Cat({row20, EndRow(), Literal(0x90)})},
      {"tail ending in a count byte", Cat({row20, EndRow(), Literal(0x90), Literal(0x90)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameEverything(c.file);
  }
}

// ------------------------------------------------------------ high bytes

// Stretches of bytes 0x80..0xFE, whose roles alternate, of every length up
// to past two 64-byte blocks, starting after a value byte, after 0xFF and at
// the start, at every offset within a block.
TEST(FastPathsTest, AgreeOnHighByteStretchesOfEveryLengthAndOffset) {
  for (int offset = 0; offset < 64; offset += 3) {
    for (int length = 1; length <= 140; length += length < 20 ? 1 : 7) {
      for (const int before : {0x05, 0xFF, -1}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length) +
                     " before " + std::to_string(before));
        Bytes file;
        for (int i = 0; i < offset; ++i) file.push_back(static_cast<std::uint8_t>(i % 0x7F));
        if (before >= 0) file.push_back(static_cast<std::uint8_t>(before));
        else file.clear();  // the stretch starts the file
        for (int i = 0; i < length; ++i)
          file.push_back(static_cast<std::uint8_t>(0x80 + (i * 13) % 0x7F));
        const Bytes ended = Cat({file, EndRow()});
        ExpectSameEverything(Cat({ended, ended, EndRow()}), {70, 2});
        ExpectSameEverything(Cat({Literal(1), EndRow(), file, EndRow(), EndRow()}), {1, 2});
      }
    }
  }
}

// One run among literals, its value byte at every offset from the row's
// start past two 64-byte blocks: the wide forms take a row a block at a
// time, and a run whose value byte ends one block has its count byte at
// the start of the next.
TEST(FastPathsTest, AgreeOnARunAtEveryOffsetAmongLiterals) {
  for (int offset = 0; offset <= 140; ++offset) {
    for (const int count : {0, 1, 2, 5, 64, 126}) {
      SCOPED_TRACE("run of " + std::to_string(count) + " at " + std::to_string(offset));
      Bytes row;
      for (int i = 0; i < offset; ++i) row.push_back(static_cast<std::uint8_t>(i % 0x7F));
      row = Cat({row, RunOf(0x33, count)});
      for (int i = 0; i < 70; ++i) row.push_back(static_cast<std::uint8_t>((i * 5) % 0x7F));
      row = Cat({row, EndRow()});
      ExpectSameEverything(Cat({row, row, row, EndRow()}));
    }
  }
}

// A row that opens with a block of sixteen runs of one length, so that each
// 16-byte half of the block yields 16 to 126 * 8 pixels, then a few more
// pixels: the block's whole-vector stores reach further past its pixels
// the more each half yields, and with every count of pixels after it the
// row's end falls at every distance from those stores.
TEST(FastPathsTest, AgreeOnRunBlocksEndingAtEveryDistanceFromTheRowEnd) {
  for (const int length : {2, 7, 8, 9, 11, 12, 13, 16, 31, 32, 33, 126}) {
    for (int after = 0; after <= 40; ++after) {
      SCOPED_TRACE("runs of " + std::to_string(length) + ", then " + std::to_string(after) +
                   " pixels");
      Bytes row;
      for (int i = 0; i < 16; ++i)
        row = Cat({row, RunOf(static_cast<std::uint8_t>(i + 1), length)});
      for (int i = 0; i < after; ++i) row.push_back(static_cast<std::uint8_t>(0x20 + i));
      row = Cat({row, EndRow()});
      ExpectSameEverything(Cat({row, row, row, EndRow()}));
    }
  }
}

// ------------------------------------------------------------ malformed

TEST(FastPathsTest, AgreeOnEveryShortStringOverBoundaryBytes) {
  const std::uint8_t alphabet[] = {0x00, 0x05, 0x7F, 0x80, 0x81, 0x90, 0xFE, 0xFF};
  for (int length = 0; length <= 5; ++length) {
    int total = 1;
    for (int i = 0; i < length; ++i) total *= 8;
    for (int code = 0; code < total; ++code) {
      Bytes file;
      for (int i = 0, c = code; i < length; ++i, c /= 8) file.push_back(alphabet[c % 8]);
      SCOPED_TRACE(::testing::PrintToString(file));
      ExpectSameEverything(file, {3, 2});
    }
  }
}

TEST(FastPathsTest, AgreeOnRandomBytesOfSeveralMixes) {
  struct Mix {
    const char* name;
    int ff_percent;
    int high_percent;  // 0x80..0xFE
  };
  const Mix mixes[] = {{"mostly low", 2, 10},   {"balanced", 5, 45},    {"mostly high", 3, 90},
                       {"dense rows", 30, 40},  {"no terminators", 0, 50},
                       {"terminators only", 100, 0}};
  pictures::Random random(42);
  for (const Mix& mix : mixes) {
    for (int trial = 0; trial < 300; ++trial) {
      const int length = random.Between(0, trial < 200 ? 200 : 1500);
      Bytes file;
      for (int i = 0; i < length; ++i) {
        const int roll = random.Between(0, 99);
        file.push_back(static_cast<std::uint8_t>(roll < mix.ff_percent ? 0xFF
                                                 : roll < mix.ff_percent + mix.high_percent
                                                     ? random.Between(0x80, 0xFE)
                                                     : random.Between(0x00, 0x7F)));
      }
      SCOPED_TRACE(std::string(mix.name) + " trial " + std::to_string(trial));
      ExpectSameEverything(file, {random.Between(1, 90), random.Between(1, 12)});
    }
  }
}

// Every truncation of pictures of each kind: rows that end early, a last
// row without its terminator, a file that stops inside a run token.
TEST(FastPathsTest, AgreeOnEveryTruncation) {
  for (const pictures::Kind kind : pictures::kAllKinds) {
    for (const int width : {17, 40, 64, 200}) {
      SCOPED_TRACE(Name(kind, width, 3));
      const Bytes file = Picture(kind, width, 3);
      const grp::GrpDimensions dims{width, 3};
      for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
        ExpectSameScan(part);
        ExpectSameDecode(part, dims, NominalSize(dims));
      }
    }
  }
}

// Every mutant of the shared generator (each byte inverted, bit-flipped, set
// to 0, 0x80 or 0xFF, removed or doubled, and every truncation): rows that
// end early or run long, runs that turn into literals and back.
TEST(FastPathsTest, AgreeOnEverySingleByteMutation) {
  for (const pictures::Kind kind : {pictures::Kind::MixedArt, pictures::Kind::Noise,
                                    pictures::Kind::LiteralsAndRuns, pictures::Kind::Dense}) {
    for (const int width : {45, 170}) {
      SCOPED_TRACE(Name(kind, width, 3));
      const Bytes file = Picture(kind, width, 3, 5);
      const grp::GrpDimensions dims{width, 3};
      testing_support::ForEachMutant(file, [&](const std::string& name, const Bytes& mutant) {
        SCOPED_TRACE(name);
        ExpectSameScan(mutant);
        ExpectSameDecode(mutant, dims, NominalSize(dims));
      });
    }
  }
}

// ------------------------------------------------------------ dimensions and blocks

// Dimensions that do not fit the file make rows longer than the width, so
// that they spill into the memory of rows already decoded, or shorter, so
// that wide stores run past their last pixel; blocks smaller or larger than
// RowStride * height cut rows off or leave room.
TEST(FastPathsTest, AgreeWithDimensionsAndBlocksThatDoNotFit) {
  for (const pictures::Kind kind : pictures::kAllKinds) {
    for (const int width : {16, 33, 64, 100, 300}) {
      const Bytes file = Picture(kind, width, 4, 3);
      for (const int w : {1, 3, 4, 15, 16, 17, width / 2, width - 1, width + 1, width + 40}) {
        for (const int h : {1, 3, 4, 5, 9}) {
          const grp::GrpDimensions dims{w, h};
          const std::size_t nominal = NominalSize(dims);
          for (const long delta : {-1000L, -37L, -16L, -1L, 0L, 1L, 15L, 300L}) {
            const long size = static_cast<long>(nominal) + delta;
            if (size < 0) continue;
            SCOPED_TRACE(Name(kind, width, 4) + " decoded as " + std::to_string(w) + " x " +
                         std::to_string(h) + " into " + std::to_string(size));
            ExpectSameDecode(file, dims, static_cast<std::size_t>(size));
          }
        }
      }
      for (const grp::GrpDimensions dims : {grp::GrpDimensions{0, 4}, grp::GrpDimensions{-5, 4},
                                            grp::GrpDimensions{width, 0},
                                            grp::GrpDimensions{width, -1},
                                            grp::GrpDimensions{grp::kMaxWidth, 2},
                                            grp::GrpDimensions{grp::kMaxWidth + 1, 2}}) {
        SCOPED_TRACE(Name(kind, width, 4) + " decoded as " + std::to_string(dims.width) + " x " +
                     std::to_string(dims.height));
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{200}})
          ExpectSameDecode(file, dims, size);
      }
    }
  }
}

TEST(FastPathsTest, AgreeOnStopsAtEveryRowAndWithoutAHook) {
  for (const pictures::Kind kind : pictures::kAllKinds) {
    const Bytes file = Picture(kind, 50, 6, 9);
    const grp::GrpDimensions dims{50, 6};
    for (std::int64_t stop_at = 0; stop_at <= 6; ++stop_at) {
      SCOPED_TRACE(Name(kind, 50, 6) + " stop at " + std::to_string(stop_at));
      ExpectSameDecode(file, dims, NominalSize(dims), stop_at);
    }
    SCOPED_TRACE(Name(kind, 50, 6) + " without a hook");
    ExpectSameDecode(file, dims, NominalSize(dims), -1, false);
  }
}

// More rows announced than the file holds: the hook still runs for every
// row after the bytes run out, and those rows stay 0.
TEST(FastPathsTest, AgreeWhenTheBytesRunOutBeforeTheLastRow) {
  const Bytes file = Picture(pictures::Kind::MixedArt, 40, 3);
  const grp::GrpDimensions dims{40, 50};
  ExpectSameDecode(file, dims, NominalSize(dims));
  ExpectSameDecode(file, dims, NominalSize(dims), 20);
}

// Sampled columns as thumbnails take them: `count` of a row of `side`.
std::vector<std::uint32_t> SampledColumns(std::uint32_t count, std::uint32_t side) {
  std::vector<std::uint32_t> columns(count);
  for (std::uint32_t x = 0; x < count; ++x) columns[x] = grp::PixelUnder(x, count, side);
  return columns;
}

TEST(FastPathsTest, ColourPassesGiveEachSampledPixelItsColour) {
  // Columns of 64 pixels each lie within 256 bytes of their first, or
  // not; rows end inside a group's 256 bytes; groups are cut short.
  std::vector<std::uint32_t> near_then_far(128);
  for (std::uint32_t x = 0; x < 64; ++x) near_then_far[x] = 4 * x;  // last at 252
  for (std::uint32_t x = 0; x < 64; ++x) near_then_far[64 + x] = 300 + 4 * x + (x == 63 ? 4 : 0);
  // Columns need not ascend: here some lie below the group's first.
  std::vector<std::uint32_t> falling = SampledColumns(64, 200);
  falling[0] = 50;
  falling[10] = 3;
  struct Case {
    const char* name;
    std::uint32_t row_bytes, row_count;
    std::vector<std::uint32_t> columns;
    std::ptrdiff_t padding;  // bytes past each output row
    bool bottom_up;
  };
  const Case cases[] = {
      {"640 to 256", 640, 7, SampledColumns(256, 640), 0, false},
      {"every column", 100, 3, SampledColumns(100, 100), 4, false},
      {"a short last group", 300, 2, SampledColumns(70, 300), 12, false},
      {"groups wider than 256", 4096, 3, SampledColumns(256, 4096), 0, false},
      {"the row ends in the window", 70, 4, SampledColumns(65, 70), 0, false},
      {"a near group, then one of 257 bytes", 600, 3, near_then_far, 8, false},
      {"columns that fall back", 200, 2, falling, 0, false},
      {"bottom-up", 640, 5, SampledColumns(256, 640), 16, true},
      {"one pixel", 1, 1, {0}, 0, false},
  };
  // Indices past 127 too, coloured apart from black: a pass that took
  // only the first half of the table would show.
  grp::PaletteTable table;
  for (int i = 0; i < 256; ++i)
    table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 + 3),
                static_cast<std::uint8_t>(255 - i), 0};
  std::vector<std::pair<const char*, grp::ColourFunction>> forms;
  for (const grp::Form& form : grp::Forms())
    if (form.runs_here()) forms.emplace_back(form.name, form.colour);
#if defined(__i386__)
  // The 32-bit table colours with the plain pass; its AVX-512 one is held
  // here all the same.
  if (const grp::Form* wide = grp::detail::FindForm("avx512"); wide && wide->runs_here())
    forms.emplace_back("avx512, 64-bit pass", grp::avx512::ColourSampledRows);
#endif
  forms.emplace_back("public", grp::ColourSampledRows);
  pictures::Random random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes indices(std::size_t{c.row_bytes} * c.row_count);
    for (auto& v : indices) v = static_cast<std::uint8_t>(random.Between(0, 254));
    // Exactly the rows, so that a read past them is caught by a sanitizer.
    const testing_support::ExactCopy rows(indices.data(), indices.size());
    const auto count = static_cast<std::uint32_t>(c.columns.size());
    const std::ptrdiff_t line = std::ptrdiff_t{4} * count + c.padding;
    const std::size_t size = static_cast<std::size_t>(line) * c.row_count;
    GuardedBlock expected(size);
    for (std::uint32_t i = 0; i < c.row_count; ++i) {
      const std::uint32_t at = c.bottom_up ? c.row_count - 1 - i : i;
      for (std::uint32_t x = 0; x < count; ++x) {
        const grp::RgbQuad& q = table[indices[std::size_t{i} * c.row_bytes + c.columns[x]]];
        std::uint8_t* to = expected.span().data() + at * line + 4 * x;
        to[0] = q.rgbBlue, to[1] = q.rgbGreen, to[2] = q.rgbRed, to[3] = 0xFF;
      }
    }
    for (const auto& [name, colour] : forms) {
      SCOPED_TRACE(name);
      GuardedBlock out(size);
      grp::ColourRows job;
      job.rows = rows.data();
      job.row_bytes = c.row_bytes;
      job.row_count = c.row_count;
      job.columns = c.columns.data();
      job.count = count;
      job.table = &table;
      job.bgra = out.span().data() + (c.bottom_up ? (c.row_count - 1) * line : 0);
      job.pitch = c.bottom_up ? -line : line;
      colour(job);
      EXPECT_TRUE(out.GuardsIntact()) << "a store left the rows";
      EXPECT_EQ(FirstDifference(out, expected), -1);
    }
  }
}

}  // namespace
