// The token census that `info` prints must agree with the scanner, which
// alone decides whether a file is a picture: on the format's edge cases and
// on every mutation of a few pictures.
#include <gtest/gtest.h>

#include "grp_census.h"
#include "grp_encoder.h"
#include "grp_model.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;

// The census beside the token model's rows (grp_model.h, written apart from
// the codec) and beside the scanner's verdict: every count is the model's,
// and the census names a fault exactly when the scanner refuses the bytes.
void ExpectAgreement(const Bytes& bytes) {
  const grp::GrpCensus c = grp::CountGrpTokens(bytes);
  const auto dims = grp::ScanGrpBytes(bytes);
  const auto rows = testing_support::ReferenceRows(bytes);
  const std::size_t terminated = rows.size() - 1;

  EXPECT_EQ(c.bytes, bytes.size());
  EXPECT_EQ(c.terminators, terminated);
  if (terminated >= 1) EXPECT_EQ(c.first_row_pixels, rows[0].pixels.size());
  std::int64_t odd_row = -1;
  std::uint64_t odd_row_pixels = 0, empty_rows = 0;
  for (std::size_t r = 1; r < terminated; ++r) {
    const std::size_t n = rows[r].pixels.size();
    if (n == 0 && r + 1 < terminated) ++empty_rows;
    if (odd_row < 0 && n != 0 && n != rows[0].pixels.size()) {
      odd_row = static_cast<std::int64_t>(r);
      odd_row_pixels = n;
    }
  }
  EXPECT_EQ(c.odd_row, odd_row);
  if (odd_row >= 0) EXPECT_EQ(c.odd_row_pixels, odd_row_pixels);
  EXPECT_EQ(c.empty_rows, empty_rows);
  EXPECT_EQ(c.end_row_pixels, terminated >= 2 ? rows[terminated - 1].pixels.size() : 0u);
  // Every 0xFF is a terminator, so the tail is what follows the last one.
  std::size_t tail = bytes.size();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0xFF) tail = bytes.size() - i - 1;
  EXPECT_EQ(c.tail_bytes, tail);

  EXPECT_EQ(grp::ExplainScanRefusal(c) == "the scanner refused it", dims.has_value())
      << grp::ExplainScanRefusal(c);
  if (!dims) return;
  EXPECT_EQ(c.first_row_pixels, static_cast<std::uint64_t>(dims->width));
  EXPECT_EQ(c.terminators - 1, static_cast<std::uint64_t>(dims->height));
  // Every pixel the tokens make lies in a full picture row or in the row
  // before the end mark.
  const std::uint64_t full_rows = dims->height - c.empty_rows;
  EXPECT_EQ(c.run_pixels + c.literals, full_rows * dims->width + c.end_row_pixels);
}

TEST(Census, AgreesWithTheScannerOnEdgeCases) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"no terminator", {1, 2, 3}},
      {"one terminator", {1, 2, 0xFF}},
      {"smallest", {5, 0xFF, 0xFF}},
      {"run from a high value", {0x90, 0x83, 0xFF, 0x90, 0x83, 0xFF, 0xFF}},
      {"longest runs", {5, 0xFE, 0xFF, 7, 0xFE, 0xFF, 0xFF}},
      {"zero run", {5, 0x80, 1, 2, 0xFF, 1, 2, 0xFF, 0xFF}},
      {"empty middle row", {1, 2, 0xFF, 0xFF, 1, 2, 0xFF, 0xFF}},
      {"no end mark", {1, 2, 0xFF, 1, 2, 0xFF}},
      {"tail", {1, 2, 0xFF, 1, 2, 0xFF, 0xFF, 7, 0x7F, 0x85}},
      {"wrong width", {5, 0x83, 0xFF, 1, 2, 0xFF, 0xFF}},
      {"first row empty", {0xFF, 1, 0xFF, 0xFF}},
      {"first row only a zero run", {5, 0x80, 0xFF, 0xFF}},
      {"wrong row before the end mark", {1, 2, 0xFF, 1, 0xFF}},
      {"literal before a terminator", {0xC0, 0xFF, 0x85, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAgreement(c.bytes);
  }
}

// The mutation sweep's pictures and mutants (grp_model.h), census beside scan.
TEST(Census, AgreesWithTheScannerOnEveryMutation) {
  for (const testing_support::SweepPicture& picture : testing_support::SweepPictures()) {
    SCOPED_TRACE(picture.name);
    testing_support::ForEachMutant(picture.bytes, [](const std::string& name, const Bytes& m) {
      SCOPED_TRACE(name);
      ExpectAgreement(m);
    });
  }
}

TEST(Census, CountsTokensOfEachKind) {
  // Row 0: a run of 3, the literal 0x90 (a byte below 0x80 follows), a zero
  // run; row 1 empty; row 2 four literals; the end mark; a tail of 3 bytes
  // (a run and a literal) that is not counted.
  const Bytes bytes = {4, 0x83, 0x90, 1, 0x80, 0xFF, 0xFF, 0x90, 2, 3, 5, 0xFF, 0xFF, 6, 0x85, 7};
  const grp::GrpCensus c = grp::CountGrpTokens(bytes);
  EXPECT_EQ(c.terminators, 4u);
  EXPECT_EQ(c.first_row_pixels, 4u);
  EXPECT_EQ(c.runs, 2u);
  EXPECT_EQ(c.zero_runs, 1u);
  EXPECT_EQ(c.run_pixels, 3u);
  EXPECT_EQ(c.literals, 5u);
  EXPECT_EQ(c.high_literals, 2u);
  EXPECT_EQ(c.empty_rows, 1u);
  EXPECT_EQ(c.tail_bytes, 3u);
  EXPECT_EQ(c.end_row_pixels, 0u);
}

}  // namespace
