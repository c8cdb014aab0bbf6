// The row decoder: placement, tokens, the hook, and the block's bounds.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "decoder_forms.h"
#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_model.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

using testing_support::HookLog;

Bytes Decode(const Bytes& file, grp::GrpDimensions dims, HookLog* log = nullptr,
             grp::DecodeResult expected = grp::DecodeResult::Completed) {
  Bytes block(static_cast<std::size_t>(grp::RowStride(dims.width)) * dims.height);
  const auto result =
      grp::DecodeGrpRows(file, dims, block, log ? HookLog::Call : nullptr, log);
  EXPECT_EQ(result, expected);
  return block;
}

const Bytes kWorkedExample = {0x07, 0x83, 0x02, 0x03, 0xFF, 0x90, 0x02, 0x03, 0x04,
                              0x05, 0xFF, 0x0A, 0x80, 0x09, 0x85, 0xFF, 0xFF, 0xFF};

TEST(DecodeGrpRows, WorkedExample) {
  HookLog log;
  log.expected_height = 4;
  const Bytes block = Decode(kWorkedExample, {5, 4}, &log);
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // file row 3 (empty)
      0x09, 0x09, 0x09, 0x09, 0x09, 0x00, 0x00, 0x00,  // file row 2
      0x90, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00,  // file row 1
      0x07, 0x07, 0x07, 0x02, 0x03, 0x00, 0x00, 0x00,  // file row 0
  };
  EXPECT_EQ(block, expected);
  EXPECT_EQ(log.rows, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_FALSE(log.height_mismatch);
}

TEST(DecodeGrpRows, Tokens) {
  struct Case {
    const char* name;
    Bytes file;
    grp::GrpDimensions dims;
    Bytes expected;  // the whole block
  };
  const Case cases[] = {
      {"literals only, next row after terminator", Cat({Literal(1), Literal(2), EndRow(), Literal(3), Literal(4), EndRow(), EndRow()}),
       {2, 2}, {3, 4, 0, 0, 1, 2, 0, 0}},
      {"zero-count runs among tokens", Cat({RunOf(5, 0), Literal(1), RunOf(6, 0), Literal(2), RunOf(7, 0), EndRow(), EndRow()}),
       {2, 1}, {1, 2, 0, 0}},
      {"high byte before a low byte is a literal", Cat({Literal(0x90), Literal(0x10), EndRow(), EndRow()}),
       {2, 1}, {0x90, 0x10, 0, 0}},
      {"value before terminator is a literal", Cat({RunOf(3, 1), Literal(0xFE), EndRow(), EndRow()}),
       {2, 1}, {3, 0xFE, 0, 0}},
      {"high literal after a run", Cat({RunOf(0x20, 2), Literal(0xA0), EndRow(), EndRow()}),
       {3, 1}, {0x20, 0x20, 0xA0, 0}},
      {"empty row stays zero", Cat({Literal(1), EndRow(), EndRow(), Literal(2), EndRow(), EndRow()}),
       {1, 3}, {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"row of zero-count runs stays zero", Cat({Literal(1), EndRow(), RunOf(9, 0), RunOf(8, 0), EndRow(), EndRow()}),
       {1, 2}, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"longest run", Cat({RunOf(4, 126), EndRow(), EndRow()}),
       {126, 1}, [] { Bytes b(128, 4); b[126] = b[127] = 0; return b; }()},
      {"value as last byte of the data", Cat({Literal(1), Literal(2), EndRow(), Literal(7)}),
       {2, 2}, {7, 0, 0, 0, 1, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.file, c.dims), c.expected);
  }
}

TEST(DecodeGrpRows, StopLeavesLaterRowsZero) {
  const struct {
    int stop_at;
    Bytes expected;
  } cases[] = {
      {0, Bytes(32, 0)},
      {2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0x90, 0x02, 0x03, 0x04, 0x05, 0, 0, 0, 0x07, 0x07, 0x07, 0x02, 0x03, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_at);
    HookLog log;
    log.stop_at = c.stop_at;
    EXPECT_EQ(Decode(kWorkedExample, {5, 4}, &log, grp::DecodeResult::Stopped), c.expected);
    EXPECT_EQ(log.rows.size(), static_cast<std::size_t>(c.stop_at + 1));  // no call after a stop
  }
}

TEST(DecodeGrpRows, NoRowsNoHook) {
  // A height of 0 or less has no rows: no form calls the hook or stores a
  // byte. The rows are wide enough for every wide form to take them, and the
  // hook stops at once, so a form that loops on anyway fails here, not hangs.
  const Bytes wide = Cat({RunOf(3, 100), EndRow(), RunOf(4, 100), EndRow(), EndRow()});
  for (const testing_support::WideForm& form : testing_support::WideForms()) {
    if (!form.decode) continue;
    for (const std::int32_t height : {0, -1, INT32_MIN}) {
      SCOPED_TRACE(std::string(form.name) + ", height " + std::to_string(height));
      HookLog log;
      log.stop_at = 0;
      Bytes block(256, 0xAA);
      EXPECT_EQ(form.decode(wide, {100, height}, block, HookLog::Call, &log),
                grp::DecodeResult::Completed);
      EXPECT_TRUE(log.rows.empty());
      EXPECT_EQ(block, Bytes(256, 0xAA));
    }
  }
}

TEST(DecodeGrpRows, StoresStopAtTheBlockEnd) {
  // The block is one byte short of the run, or the run reaches exactly its
  // end: stores go up to the last byte and not one further.
  const Bytes file = Cat({RunOf(6, 9), EndRow(), EndRow()});
  for (const std::size_t size : {std::size_t{8}, std::size_t{9}}) {
    SCOPED_TRACE(size);
    Bytes backing(size + 4, 0xEE);
    const auto result = grp::DecodeGrpRows(file, {8, 1}, std::span(backing).first(size),
                                           nullptr, nullptr);
    EXPECT_EQ(result, grp::DecodeResult::Completed);
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(backing[i], 6) << i;
    for (std::size_t i = size; i < backing.size(); ++i) EXPECT_EQ(backing[i], 0xEE) << i;
  }
}

TEST(DecodeGrpRows, OverlongRowSpillsUpwardWithinTheBlock) {
  // A row with more pixels than the width goes on into the memory row above
  // it, which holds the file row decoded just before; the first file row's
  // memory row is the top one, so its spill is dropped at the block's end.
  const Bytes file = Cat({Literal(1), EndRow(), RunOf(2, 6), EndRow(), EndRow()});
  const Bytes block = Decode(file, {1, 2});
  EXPECT_EQ(block, (Bytes{2, 2, 2, 2, 2, 2, 0, 0}));  // the spill overwrote file row 0
  const Bytes top = Decode(Cat({RunOf(3, 6), EndRow(), EndRow()}), {1, 1});
  EXPECT_EQ(top, (Bytes{3, 3, 3, 3}));
}

TEST(DecodeGrpRows, BytesEndingEarlyLeaveTheRestZero) {
  // The file promised three rows but holds one and a half: completed, the
  // half row decoded as far as it goes, the third row 0, every row hooked.
  const Bytes file = Cat({Literal(1), Literal(2), EndRow(), Literal(3)});
  HookLog log;
  const Bytes block = Decode(file, {2, 3}, &log);
  EXPECT_EQ(block, (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 0, 0}));
  EXPECT_EQ(log.rows.size(), 3u);
  EXPECT_EQ(Decode({}, {2, 2}), Bytes(8, 0));
}

TEST(DecodeGrpRows, ReadsNothingPastTheSpan) {
  const Bytes backing = {0x05, 0x85};  // the count byte lies outside the span
  Bytes block(4, 0);
  grp::DecodeGrpRows(std::span(backing).first(1), {1, 1}, block, nullptr, nullptr);
  EXPECT_EQ(block, (Bytes{5, 0, 0, 0}));
}

TEST(DecodeGrpRows, AgreesWithTheScannerOnGeneratedPictures) {
  // Whatever the encoder writes, the scanner accepts with the right size and
  // the decoder gives back exactly the indices, bottom-up, padding zero.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const int width = 1 + static_cast<int>(rng() % 300);
    const int height = 1 + static_cast<int>(rng() % 12);
    const int kind = round % 4;
    Bytes indices(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      switch (kind) {
        case 0: indices[i] = static_cast<std::uint8_t>(rng() % 255); break;           // noise
        case 1: indices[i] = static_cast<std::uint8_t>(0x80 + rng() % 0x7F); break;   // high only
        case 2: indices[i] = static_cast<std::uint8_t>((i / (1 + rng() % 200)) % 255); break;
        default: indices[i] = static_cast<std::uint8_t>(rng() % 3 ? 0x81 : 0x7F); break;
      }
    }
    if (kind == 2 && height > 2) std::fill_n(indices.begin() + width, width, 0);  // a zero row
    const Bytes file = grp::EncodeGrp(indices, width, height);
    SCOPED_TRACE(testing::Message() << "round " << round << " " << width << "x" << height);
    const auto dims = grp::ScanGrpBytes(file);
    ASSERT_TRUE(dims);
    ASSERT_EQ(dims->width, width);
    ASSERT_EQ(dims->height, height);
    const Bytes block = Decode(file, *dims);
    const std::size_t stride = static_cast<std::size_t>(grp::RowStride(width));
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = block.data() + (height - 1 - y) * stride;
      ASSERT_TRUE(std::equal(row, row + width, indices.begin() + static_cast<long>(y) * width)) << y;
      for (std::size_t x = width; x < stride; ++x) ASSERT_EQ(row[x], 0);
    }
  }
}

}  // namespace
