// Deterministic mutation sweep: the sweep pictures and every mutant of them
// (testing_support::ForEachMutant; the census test sweeps the same ones).
// No mutant may crash anything, every mutant the scanner accepts must keep
// the scanner's promises and decode inside its block in every form
// (decoder_forms.h), every form's scan must agree with the plain one, and the whole request path on a mutant
// answers as the scan says and leaves no block, lock or stream behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_forms.h"
#include "grp_codec.h"
#include "grp_picture.h"
#include "grp_encoder.h"
#include "grp_model.h"
#include "native/windows_standin.h"
#include "test_support.h"
#include "zedevgrp_plugin.h"

namespace {

using testing_support::Bytes;
using testing_support::ForEachMutant;
using testing_support::SweepPicture;
using testing_support::SweepPictures;

// Checks one mutant at the byte level. Returns the first broken promise, or
// an empty string.
std::string CheckBytes(const Bytes& mutant) {
  // An exactly sized copy, so that ASan sees a read past the end.
  const testing_support::ExactCopy exact(mutant.data(), mutant.size());
  const std::span<const std::uint8_t> bytes = exact.span();

  static const auto forms = testing_support::WideForms();
  const auto dims = grp::plain::ScanGrpBytes(bytes);
  for (const auto& form : forms) {
    if (!form.scan) continue;
    const auto form_dims = form.scan(bytes);
    if (form_dims.has_value() != dims.has_value() ||
        (dims && (dims->width != form_dims->width || dims->height != form_dims->height)))
      return std::string(form.name) + " and plain scans disagree";
  }
  if (!dims) return "";

  const auto counts = testing_support::RowPixelCounts(mutant);
  const auto terminators = std::count(mutant.begin(), mutant.end(), std::uint8_t{0xFF});
  if (dims->width < 1 || dims->height < 1) return "accepted with a dimension below 1";
  if (terminators != dims->height + 1) return "0xFF count is not height + 1";
  if (counts[0] != static_cast<std::size_t>(dims->width)) return "first row is not width pixels";
  for (std::int32_t r = 1; r <= dims->height; ++r)
    if (counts[r] != 0 && counts[r] != static_cast<std::size_t>(dims->width))
      return "a row holds neither width pixels nor none";

  const auto size = grp::PixelBlockSize(*dims, 1u << 24);
  if (!size) return "";
  std::vector<testing_support::DecodeForm> decoders{grp::plain::DecodeGrpRows};
  for (const auto& form : forms)
    if (form.decode) decoders.push_back(form.decode);
  for (const auto decode : decoders) {
    testing_support::GuardedBlock block(static_cast<std::size_t>(*size));
    testing_support::HookLog log;
    log.expected_height = dims->height;
    if (decode(bytes, *dims, block.span(), testing_support::HookLog::Call, &log) !=
        grp::DecodeResult::Completed)
      return "decode of an accepted file did not complete";
    if (log.rows.size() != static_cast<std::size_t>(dims->height))
      return "hook not called once per row";
    for (std::int32_t y = 0; y < dims->height; ++y)
      if (log.rows[y] != y) return "hook not called for the rows in order";
    if (log.height_mismatch) return "hook not given the height";
    if (!block.GuardsIntact()) return "decoder stored outside the block";
    const auto stride = static_cast<std::size_t>(grp::RowStride(dims->width));
    for (std::int32_t y = 0; y < dims->height; ++y) {
      const std::uint8_t* row =
          block.data() + static_cast<std::size_t>(dims->height - 1 - y) * stride;
      if (std::find(row, row + stride, 0xFF) != row + stride) return "0xFF stored as a pixel";
      if (std::any_of(row + dims->width, row + stride, [](std::uint8_t b) { return b != 0; }))
        return "padding byte written";
      if (counts[y] == 0 && std::any_of(row, row + stride, [](std::uint8_t b) { return b != 0; }))
        return "an empty row is not all zero";
    }
  }
  return "";
}

TEST(MutationSweep, EveryMutantKeepsTheScannersPromises) {
  for (const SweepPicture& picture : SweepPictures()) {
    SCOPED_TRACE(picture.name);
    ASSERT_TRUE(grp::ScanGrpBytes(picture.bytes).has_value());
    long mutants = 0, accepted = 0;
    ForEachMutant(picture.bytes, [&](const std::string& name, const Bytes& mutant) {
      ++mutants;
      accepted += grp::ScanGrpBytes(mutant).has_value();
      const std::string broken = CheckBytes(mutant);
      EXPECT_EQ(broken, "") << name;
    });
    // The sweep is only worth something if it reaches both outcomes.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, mutants);
  }
}

// The whole request path on every mutant of the smaller pictures: the
// status follows the scan, a success hands over exactly two unlocked blocks
// of the scanned size, and nothing else stays allocated, locked or open.
TEST(MutationSweep, RequestPathOnEveryMutant) {
  testing_support::TempDir dir;
  const std::string path = dir.File("m.GRP");
  grp::PaletteTable table{};
  dir.Write("m.PAL", grp::EncodePalette(table));
  const long descriptors = testing_support::OpenDescriptors();

  const auto pictures = SweepPictures();
  for (const SweepPicture& picture : {pictures[0], pictures[1]}) {
    SCOPED_TRACE(picture.name);
    ForEachMutant(picture.bytes, [&](const std::string& name, const Bytes& mutant) {
      SCOPED_TRACE(name);
      dir.Write("m.GRP", mutant);
      const auto dims = grp::ScanGrpBytes(mutant);
      standin::Reset();

      PictureInfo info{};
      ASSERT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), dims ? StatusOk : StatusFileReadError);
      if (dims) {
        EXPECT_TRUE(info.width == dims->width && info.height == dims->height);
      }

      HLOCAL h_info = nullptr, h_bits = nullptr;
      const int status = GetPicture(path.c_str(), 0, 0, &h_info, &h_bits, nullptr, 0);
      const standin::LocalStats stats = standin::Stats();
      EXPECT_EQ(stats.bad_handles, 0);
      EXPECT_EQ(stats.locked_blocks, 0);
      if (dims) {
        ASSERT_EQ(status, StatusOk);
        EXPECT_EQ(stats.live_blocks, 2);
        EXPECT_EQ(standin::BlockSize(h_info), 1068);
        EXPECT_EQ(standin::BlockSize(h_bits),
                  static_cast<long>(*grp::PixelBlockSize(*dims, grp::kBlockLimit)));
        LocalFree(h_info);
        LocalFree(h_bits);
      } else {
        EXPECT_EQ(status, StatusFileReadError);
        EXPECT_EQ(stats.live_blocks, 0);
        EXPECT_EQ(stats.allocs, 0);
      }
      EXPECT_EQ(standin::Stats().live_blocks, 0);
      EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);
    });
  }
  standin::Reset();
}

}  // namespace
