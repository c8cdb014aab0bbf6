// DecodeRows in every form: layouts (pitch of either sign, padding, one
// reused row), selections (all, a range, a sampled list), chunks of any
// size, the hook, and places outside the caller's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoder_forms.h"
#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_model.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::RowsForm;

// Pictures wide enough for every wide form's blocks, and the sweep ones.
std::vector<testing_support::SweepPicture> Pictures() {
  auto pictures = testing_support::SweepPictures();
  pictures.push_back({"noise 300x9", testing_support::NoisePicture(300, 9, 11)});
  // Each filled row is five runs with count byte 0xFE, which stands for 126 pixels, so the picture
  // is 630 pixels wide. Six row ends and the closing 0xFF make seven terminators, and the scan
  // counts one row fewer than that: six.
  Bytes runs;
  for (int y = 0; y < 6; ++y) {
    // The empty row must not be the first one, because the scanner refuses a picture whose first
    // row has no pixels.
    if (y != 3)  // row 3 is empty
      for (int i = 0; i < 5; ++i)
        runs.insert(runs.end(), {static_cast<std::uint8_t>(y * 7 + i), 0xFE});
    runs.push_back(0xFF);
  }
  runs.push_back(0xFF);
  pictures.push_back({"long runs, one empty row", runs});
  // Rows of a few bytes, passed over many at a time.
  Bytes tall = testing_support::NoisePicture(2, 300, 5);
  // Runs of length zero add no pixels, so the row they land in keeps its width of 2 and the
  // picture still scans.
  tall.insert(tall.begin() + 40, {0x07, 0x80, 0x08, 0x80});  // zero-length runs inside a row
  pictures.push_back({"tall 2x300", tall});
  return pictures;
}

// Row y's pixels as the reference splits them, cut or padded with 0 to `width`.
Bytes ReferenceRow(const std::vector<testing_support::ReferenceRow>& rows, std::size_t y,
                   std::size_t width) {
  // Starting from zeros covers both gaps at once: a row shorter than the width keeps zeros at its
  // end, and a row the reference does not have comes out as zeros altogether.
  Bytes row(width, 0);
  if (y < rows.size()) {
    const auto& pixels = rows[y].pixels;
    std::copy_n(pixels.begin(), std::min(width, pixels.size()), row.begin());
  }
  return row;
}

struct LayoutCase {
  const char* name;
  // Passed on to the decoder as a promise that the memory already holds 0. When it is false the
  // test fills the memory with 0xAA first, so zeros the decoder failed to write show up.
  bool zeroed;
  std::int64_t extra;  // bytes of padding after each row
  // The first wanted row goes to the last line of the memory and the following ones climb towards
  // its start through a negative pitch.
  bool bottom_up;
  bool one_row;  // every wanted row into the same memory row
  // A function of the height, because one case has to start at the picture's last row, whatever
  // its number is.
  std::function<grp::RowSelection(std::int32_t height)> rows;
};

TEST(DecodeRows, LayoutsAndSelectionsInEveryForm) {
  // The lists ascend, and entries at or past the picture's height are expected to be passed over.
  // With nine rows, the last list leaves only row 0; with 300 rows it reaches the final row, 299.
  const std::vector<std::int32_t> sampled_rows_storage[] = {{0}, {0, 2}, {1, 2, 3, 5, 8},
                                                            {0, 20, 21, 90, 250, 299}};
  const LayoutCase cases[] = {
      {"top-down tight, zeroed", true, 0, false, false, [](std::int32_t) { return grp::RowSelection{}; }},
      {"top-down padded, not zeroed", false, 37, false, false, [](std::int32_t) { return grp::RowSelection{}; }},
      {"bottom-up padded, not zeroed", false, 5, true, false, [](std::int32_t) { return grp::RowSelection{}; }},
      {"bottom-up padded, zeroed", true, 3, true, false, [](std::int32_t) { return grp::RowSelection{}; }},
      {"range 1..2", false, 0, false, false, [](std::int32_t) { return grp::RowSelection{1, 2}; }},
      {"range past the height", true, 0, false, false, [](std::int32_t h) { return grp::RowSelection{h - 1, 50}; }},
      {"sampled 1 2 3 5 8", false, 1, false, false,
       [&](std::int32_t) { return grp::RowSelection{0, 0, sampled_rows_storage[2]}; }},
      {"sampled 0 2, bottom-up", true, 0, true, false,
       [&](std::int32_t) { return grp::RowSelection{0, 0, sampled_rows_storage[1]}; }},
      {"sampled far apart", false, 2, false, false,
       [&](std::int32_t) { return grp::RowSelection{0, 0, sampled_rows_storage[3]}; }},
      {"one reused row, not zeroed", false, 0, false, true, [](std::int32_t) { return grp::RowSelection{}; }},
  };
  const auto forms = testing_support::RowsForms();
  for (const auto& picture : Pictures()) {
    const auto dims = grp::ScanGrpBytes(picture.bytes);
    ASSERT_TRUE(dims) << picture.name;
    const auto reference = testing_support::ReferenceRows(picture.bytes);
    const auto width = static_cast<std::size_t>(dims->width);
    for (const LayoutCase& c : cases) {
      const grp::RowSelection rows = c.rows(dims->height);
      // The expected rows are worked out here without the decoder, and the hook's log and the
      // memory are both checked against them.
      std::vector<std::int32_t> wanted;
      if (!rows.sampled.empty()) {
        for (const std::int32_t y : rows.sampled)
          if (y < dims->height) wanted.push_back(y);
      } else {
        // The sum is taken in 64 bits so that a large count cannot overflow. For a height of 9 the
        // selection {8, 50} spans rows 8 to 57, and the height cuts it to row 8.
        for (std::int64_t y = rows.first; y < dims->height && y < std::int64_t{rows.first} + rows.count; ++y)
          wanted.push_back(static_cast<std::int32_t>(y));
      }
      const std::size_t line = width + static_cast<std::size_t>(c.extra);
      // At least one line is kept even when nothing is wanted, so that lines - 1 below cannot wrap
      // around.
      const std::size_t lines = c.one_row ? 1 : std::max<std::size_t>(wanted.size(), 1);
      for (const RowsForm& form : forms) {
        SCOPED_TRACE(std::string(picture.name) + ", " + c.name + ", " + form.name);
        testing_support::GuardedBlock memory(lines * line);
        // Zeroed cases rely on the guarded block starting out as 0; the others get a fill that
        // differs from both a padded pixel and cleared memory.
        if (!c.zeroed) std::memset(memory.span().data(), 0xAA, memory.size());
        grp::RowRequest request;
        request.dims = *dims;
        request.to.memory = memory.span();
        request.to.zeroed = c.zeroed;
        // For nine rows of 300 pixels with 5 bytes of padding a line is 305 bytes. Bottom-up, the
        // first row starts at 8 * 305 = 2440 with a pitch of -305, which brings the ninth row to
        // offset 0.
        request.to.first = c.bottom_up ? (lines - 1) * line : 0;
        // The line length is made signed before the multiplication, since -1 times an unsigned
        // size would wrap. A pitch of 0 keeps all rows on the same line.
        request.to.pitch = c.one_row ? 0 : (c.bottom_up ? -1 : 1) * static_cast<std::int64_t>(line);
        request.rows = rows;
        testing_support::HookLog log;
        log.expected_height = dims->height;
        request.hook = testing_support::HookLog::Call;
        request.context = &log;
        const grp::RowsDone done = form.rows(picture.bytes, request);
        EXPECT_EQ(done.result, grp::DecodeResult::Completed);
        EXPECT_FALSE(done.more);
        // Exact equality demands one hook call for each wanted row, in ascending order, empty rows
        // included.
        EXPECT_EQ(log.rows, wanted);
        EXPECT_FALSE(log.height_mismatch);
        ASSERT_TRUE(memory.GuardsIntact());
        for (std::size_t k = 0; k < wanted.size(); ++k) {
          if (c.one_row && k + 1 != wanted.size()) continue;  // only the last one stays
          const std::size_t slot = c.one_row ? 0 : (c.bottom_up ? lines - 1 - k : k);
          const std::uint8_t* at = memory.data() + slot * line;
          EXPECT_EQ(Bytes(at, at + width), ReferenceRow(reference, wanted[k], width)) << "row " << wanted[k];
          // Padding: 0 in zeroed memory, untouched in memory that is not.
          for (std::size_t x = width; x < line; ++x)
            ASSERT_EQ(at[x], c.zeroed ? 0 : 0xAA) << "row " << wanted[k] << " byte " << x;
        }
      }
    }
  }
}

// Feeds `bytes` to `rows` `chunk` bytes at a time as a stream reader does:
// what a call leaves unconsumed comes again at the front of the next one.
grp::RowsDone DecodeInChunks(grp::RowsFunction rows, const Bytes& bytes, grp::RowRequest request,
                             std::size_t chunk) {
  // Bytes read but not yet consumed. With small chunks they pile up over several calls until the
  // decoder can move on.
  Bytes held;
  std::size_t read = 0;
  request.bytes_row = 0;
  for (;;) {
    const std::size_t n = std::min(chunk, bytes.size() - read);
    held.insert(held.end(), bytes.begin() + static_cast<std::ptrdiff_t>(read),
                bytes.begin() + static_cast<std::ptrdiff_t>(read + n));
    read += n;
    // Has to be set on the very call that carries the last byte, because no later call follows to
    // announce the end.
    request.bytes_end_picture = read == bytes.size();
    // The vector may have spare capacity behind its last byte, so the decoder gets a copy of just
    // the held bytes, made anew for each call.
    const testing_support::ExactCopy exact(held.data(), held.size());
    const grp::RowsDone done = rows(exact.span(), request);
    // The last call's result stands for the whole decode, so its count of wanted rows has to run
    // from the start of the picture and not from the start of the call.
    if (!done.more || done.result == grp::DecodeResult::Stopped) return done;
    EXPECT_FALSE(request.bytes_end_picture) << "more asked for at the end of the bytes";
    // The check above does not end the function. Without this return the loop would go on with no
    // new bytes to offer and might not finish.
    if (request.bytes_end_picture) return done;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(done.consumed));
    // The held bytes no longer start at row 0, so the next call must be told which row they start
    // at to pick wanted rows and their places correctly.
    request.bytes_row = done.next_row;
  }
}

TEST(DecodeRows, ChunksOfAnySizeGiveTheWholeDecode) {
  // The list mixes neighbours, gaps and far jumps. In a picture of nine rows the entries from 60
  // on lie past the end.
  const std::vector<std::int32_t> sampled = {1, 3, 4, 7, 60, 61, 200, 280};
  const auto forms = testing_support::RowsForms();
  for (const auto& picture : Pictures()) {
    const auto dims = grp::ScanGrpBytes(picture.bytes);
    ASSERT_TRUE(dims);
    const std::size_t width = static_cast<std::size_t>(dims->width);
    for (const bool use_sample : {false, true}) {
      for (const bool zeroed : {false, true}) {
        const std::size_t lines = static_cast<std::size_t>(dims->height);
        grp::RowRequest request;
        request.dims = *dims;
        request.to.zeroed = zeroed;
        request.to.pitch = static_cast<std::int64_t>(width);
        if (use_sample) request.rows.sampled = sampled;
        // The memory has a line for every row of the picture even when fewer are sampled. The
        // lines left over keep the fill, and comparing the full buffers shows whether a chunked
        // decode touched them.
        Bytes whole(lines * width, zeroed ? 0 : 0x5C);
        request.to.memory = whole;
        // One call of the plain form over the whole picture sets the expected result for each form
        // and chunk size.
        const grp::RowsDone expected = grp::plain::DecodeRows(picture.bytes, request);
        for (const RowsForm& form : forms) {
          for (std::size_t chunk = 1; chunk <= picture.bytes.size(); ++chunk) {
            SCOPED_TRACE(std::string(picture.name) + ", " + form.name + ", chunk " +
                         std::to_string(chunk) + (use_sample ? ", sampled" : "") +
                         (zeroed ? ", zeroed" : ""));
            Bytes pieces(lines * width, zeroed ? 0 : 0x5C);
            request.to.memory = pieces;
            // The request goes in by value, so the row number and end flag changed during one
            // chunked decode do not leak into the next.
            const grp::RowsDone done = DecodeInChunks(form.rows, picture.bytes, request, chunk);
            EXPECT_EQ(done.wanted, expected.wanted);
            ASSERT_EQ(pieces, whole);
          }
        }
      }
    }
  }
}

TEST(DecodeRows, TheHookSeesWantedRowsOnlyAndStops) {
  const Bytes file = testing_support::NoisePicture(40, 6, 3);
  const auto dims = grp::ScanGrpBytes(file);
  ASSERT_TRUE(dims);
  const std::vector<std::int32_t> sampled = {1, 3, 5};
  for (const RowsForm& form : testing_support::RowsForms()) {
    SCOPED_TRACE(form.name);
    Bytes memory(3 * 40, 0x11);
    testing_support::HookLog log;
    log.expected_height = 6;
    // The hook asks to stop at row 3, the second of the three sampled rows.
    log.stop_at = 3;
    grp::RowRequest request;
    request.dims = *dims;
    request.to = {memory, 0, 40, false};
    request.rows.sampled = sampled;
    request.hook = testing_support::HookLog::Call;
    request.context = &log;
    const grp::RowsDone done = form.rows(file, request);
    EXPECT_EQ(done.result, grp::DecodeResult::Stopped);
    EXPECT_EQ(log.rows, (std::vector<std::int32_t>{1, 3}));
    // Only row 1 counts as done. Row 3 was shown to the hook, but the stop came before it was
    // written or counted.
    EXPECT_EQ(done.wanted, 1u);
    // The first 40 bytes hold row 1, so they must differ from the fill; the next check finds the
    // lines meant for rows 3 and 5 as they were.
    EXPECT_NE(Bytes(memory.begin(), memory.begin() + 40), Bytes(40, 0x11));
    EXPECT_EQ(Bytes(memory.begin() + 40, memory.end()), Bytes(80, 0x11));  // nothing after the stop
  }
}

TEST(DecodeRows, PlacesOutsideTheMemoryAreDecodedNowhere) {
  const Bytes file = testing_support::NoisePicture(100, 5, 9);
  const auto dims = grp::ScanGrpBytes(file);
  ASSERT_TRUE(dims);
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t first;
    std::int64_t pitch;
    bool zeroed;
  };
  // Rows are 100 pixels wide. In 250 bytes with pitch 100, rows 0 and 1 fit and row 2 would need
  // bytes 200 to 299. Bottom-up from 400, the first three rows miss the memory and the last two
  // land at 100 and 0. The extreme pitches make the offset arithmetic itself leave the 64-bit
  // range.
  const Case cases[] = {
      {"memory for two rows and a half", 250, 0, 100, false},
      {"memory for two rows and a half, zeroed", 250, 0, 100, true},
      {"bottom-up from outside", 250, 400, -100, true},
      {"first past the end", 100, 100, 100, false},
      {"first beyond any offset", 100, UINT64_MAX, -1, true},
      {"pitch that overflows", 100, 0, INT64_MAX, false},
      {"pitch that overflows downwards", 100, 99, INT64_MIN, true},
      {"no memory", 0, 0, 100, false},
  };
  for (const RowsForm& form : testing_support::RowsForms()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      testing_support::GuardedBlock memory(c.size);
      grp::RowRequest request;
      request.dims = *dims;
      request.to = {memory.span(), c.first, c.pitch, c.zeroed};
      const grp::RowsDone done = form.rows(file, request);
      EXPECT_EQ(done.result, grp::DecodeResult::Completed);
      // Rows without a place in the memory still count as wanted, so the count is five even when
      // there is no memory at all.
      EXPECT_EQ(done.wanted, 5u);
      EXPECT_TRUE(memory.GuardsIntact());
    }
  }
}

TEST(DecodeRows, MutantsDecodeAsThePlainFormDoes) {
  // Whatever the bytes, every form writes what the plain form writes, for a
  // sampled top-down request into memory that is not zeroed and for a
  // zeroed bottom-up one, and stays inside the memory.
  const auto forms = testing_support::RowsForms();
  const std::vector<std::int32_t> sampled = {0, 2, 3};
  for (const auto& picture : Pictures()) {
    // The dimensions come from the intact picture and stay in force for its mutants, whose rows
    // may then be longer, shorter, more or fewer than the request says.
    const auto dims = grp::ScanGrpBytes(picture.bytes);
    ASSERT_TRUE(dims);
    testing_support::ForEachMutant(picture.bytes, [&](const std::string& name, const Bytes& mutant) {
      const testing_support::ExactCopy exact(mutant.data(), mutant.size());
      for (const bool zeroed : {false, true}) {
        const std::size_t line = static_cast<std::size_t>(dims->width) + 3;
        // The bottom-up request takes all rows and needs a line for each; the sampled one needs at
        // most three.
        const std::size_t lines = zeroed ? static_cast<std::size_t>(dims->height) : sampled.size();
        grp::RowRequest request;
        request.dims = *dims;
        request.to.zeroed = zeroed;
        request.to.first = zeroed ? (lines - 1) * line : 0;
        request.to.pitch = (zeroed ? -1 : 1) * static_cast<std::int64_t>(line);
        if (!zeroed) request.rows.sampled = sampled;
        testing_support::GuardedBlock expected(lines * line);
        request.to.memory = expected.span();
        grp::plain::DecodeRows(exact.span(), request);
        for (const RowsForm& form : forms) {
          testing_support::GuardedBlock memory(lines * line);
          request.to.memory = memory.span();
          form.rows(exact.span(), request);
          // The whole block is compared, padding included. This works because both blocks start
          // with the same contents, so bytes neither form writes are equal too.
          if (!memory.GuardsIntact() ||
              !std::equal(memory.data(), memory.data() + memory.size(), expected.data())) {
            ADD_FAILURE() << picture.name << ", " << name << ", " << form.name
                          << (zeroed ? ", zeroed" : "");
            // Leaves only the visit to this mutant, so a broken form reports one failure for it
            // and not one for each remaining form.
            return;
          }
        }
      }
    });
  }
}

}  // namespace
