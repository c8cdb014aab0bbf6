// Pictures read in chunks (grp_stream.h) and thumbnails from sampled rows:
// the stream's scan and decode against the byte operations for chunks of
// every size, the early refusals, and thumbnails equal to the picture
// shrunk whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_model.h"
#include "grp_picture.h"
#include "grp_stream.h"
#include "grp_thumbnail.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;

// A stream holding `bytes`.
grp::FilePtr StreamOf(const Bytes& bytes) {
  // The temporary file disappears when it is closed. Writing leaves the position at the end, so
  // the functions under test have to go back to the start themselves, also when one stream is used
  // for several runs.
  grp::FilePtr stream(std::tmpfile());
  if (stream && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  return stream;
}

std::vector<testing_support::SweepPicture> Pictures() {
  auto pictures = testing_support::SweepPictures();
  pictures.push_back({"noise 300x9", testing_support::NoisePicture(300, 9, 11)});
  // Row 0 has two pixels, rows 1 and 2 are empty, row 3 holds one zero-length run and row 4 has
  // two pixels again. The two adjacent 0xFF bytes inside must not be taken for the end of the
  // picture.
  pictures.push_back({"leading empty rows after the first",
                      {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0x05, 0x80, 0xFF, 0x03, 0x04, 0xFF, 0xFF}});
  return pictures;
}

TEST(ScanGrpStream, AgreesWithScanGrpBytesInChunksOfEverySize) {
  // Every mutant of the small pictures; the large one as it is.
  for (const auto& picture : Pictures()) {
    // Checks one byte string with eight chunk sizes, from a single byte to one more than the file,
    // which takes everything in one read and stays above 0 for an empty mutant.
    const auto visit = [&](const std::string& name, const Bytes& mutant) {
      const auto expected = grp::ScanGrpBytes(mutant);
      const grp::FilePtr stream = StreamOf(mutant);
      ASSERT_TRUE(stream);
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                      std::size_t{8}, std::size_t{13}, std::size_t{64}, mutant.size() + 1}) {
        // Starting size and largest size are equal here, so the scan has to manage without growing
        // its buffer, even with a single byte.
        grp::ChunkBuffer buffer(chunk, chunk);
        grp::StreamScan scan;
        const grp::Refusal r = grp::ScanGrpStream(stream.get(), buffer, grp::kBlockLimit, scan);
        const bool same = expected ? r == grp::Refusal::None && scan.dims.width == expected->width &&
                                         scan.dims.height == expected->height
                                   : r == grp::Refusal::NotGrp;
        // The size test comes first because last(2) needs at least two bytes.
        const bool end_mark = mutant.size() >= 2 && grp::IsEndMark(std::span(mutant).last(2));
        // The end mark and the file size are compared only for pictures that scan; after a refusal
        // those fields are not looked at.
        if (!same || (expected && (scan.end_mark != end_mark || scan.size != mutant.size()))) {
          ADD_FAILURE() << picture.name << ", " << name << ", chunk " << chunk << ": refusal "
                        << static_cast<int>(r) << ", expected " << (expected ? "a picture" : "NotGrp");
          return;
        }
      }
    };
    if (picture.bytes.size() < 100)
      testing_support::ForEachMutant(picture.bytes, visit);
    else
      visit("unchanged", picture.bytes);
  }
}

TEST(ScanGrpStream, RefusesPastTheLimitWithoutReadingOn) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint64_t limit;
    grp::Refusal expected;
    std::size_t most_read;  // the stream's position afterwards is at most this
  };
  // 4 MiB of one long first row, then its end: a first row wider than the
  // limit is refused at the first chunk.
  Bytes wide(4u << 20, 0x01);
  // Each 0x01 is a single pixel, so the row is 4194304 pixels wide: four times the 1 MiB limit and
  // half of the 8 MiB one.
  wide.insert(wide.end(), {0xFF, 0xFF});
  // Rows of 1000 pixels, 4000 of them: the rows ended so far pass 1 MiB.
  Bytes tall;
  for (int y = 0; y < 4000; ++y) {
    // Count byte 0xFD stands for 125 pixels, so eight runs make 1000 in 17 bytes with the
    // terminator. Row 1049 takes the total past 1048576, while all 4000 rows make 4000000 pixels
    // and stay below 4 MiB.
    for (int i = 0; i < 8; ++i) tall.insert(tall.end(), {0x07, 0xFD});
    tall.push_back(0xFF);
  }
  tall.push_back(0xFF);
  const Case cases[] = {
      {"first row wider than the limit", wide, 1u << 20, grp::Refusal::TooLarge, 2u << 20},
      {"first row within it", wide, 8u << 20, grp::Refusal::None, wide.size()},
      {"rows past the limit", tall, 1u << 20, grp::Refusal::TooLarge, tall.size()},
      {"rows within it", tall, 4u << 20, grp::Refusal::None, tall.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grp::FilePtr stream = StreamOf(c.file);
    grp::ChunkBuffer chunk;
    grp::StreamScan scan;
    EXPECT_EQ(grp::ScanGrpStream(stream.get(), chunk, c.limit, scan), c.expected);
    // For the wide row this shows that reading stopped within the first half of the file. Should
    // ftell fail, its -1 becomes a huge unsigned number and fails the check as well.
    EXPECT_LE(static_cast<std::size_t>(std::ftell(stream.get())), c.most_read);
  }
}

TEST(DecodeGrpStream, GivesTheRowsDecodeRowsGivesInChunksOfEverySize) {
  const std::vector<std::int32_t> sampled = {0, 2, 5, 7};
  for (const auto& picture : Pictures()) {
    const auto dims = grp::ScanGrpBytes(picture.bytes);
    ASSERT_TRUE(dims);
    // One stream serves all chunk sizes and both selections, so each decode has to start again
    // from the beginning of the file whatever the last one left behind.
    const grp::FilePtr stream = StreamOf(picture.bytes);
    const std::size_t width = static_cast<std::size_t>(dims->width);
    for (const bool use_sample : {false, true}) {
      grp::RowRequest request;
      request.dims = *dims;
      request.to.pitch = static_cast<std::int64_t>(width);
      request.to.zeroed = false;
      if (use_sample) request.rows.sampled = sampled;
      Bytes whole(width * static_cast<std::size_t>(dims->height), 0x33);
      request.to.memory = whole;
      // The decode from memory in one call is the measure; a fill of 0x33 on both sides reveals
      // lines that only one of them writes.
      const grp::RowsDone expected = grp::DecodeRows(picture.bytes, request);
      // Chunks from one byte up, growing to hold a whole row as they must.
      for (std::size_t chunk = 1; chunk <= picture.bytes.size(); ++chunk) {
        SCOPED_TRACE(std::string(picture.name) + ", chunk " + std::to_string(chunk) +
                     (use_sample ? ", sampled" : ""));
        Bytes rows(whole.size(), 0x33);
        request.to.memory = rows;
        // The buffer starts at the chunk size and may grow to the size of the file, so even the
        // longest row can be held whole.
        grp::ChunkBuffer buffer(picture.bytes.size(), chunk);
        grp::RowsDone done;
        ASSERT_EQ(grp::DecodeGrpStream(stream.get(), buffer, request, done), grp::Refusal::None);
        EXPECT_EQ(done.wanted, expected.wanted);
        ASSERT_EQ(rows, whole);
      }
    }
  }
}

TEST(DecodeGrpStream, AWantedRowLongerThanTheChunkMayGrowToIsRefused) {
  const Bytes file = testing_support::NoisePicture(200, 3, 5);  // rows of more than 100 bytes
  const auto dims = grp::ScanGrpBytes(file);
  ASSERT_TRUE(dims);
  const grp::FilePtr stream = StreamOf(file);
  Bytes rows(600, 0);
  grp::RowRequest request;
  request.dims = *dims;
  request.to = {rows, 0, 200, false};
  grp::RowsDone done;
  // Starts at 16 bytes and may grow to 64, too little for a row of more than 100 bytes, so the
  // decode must refuse and not write part of a row as if it were whole.
  grp::ChunkBuffer small(64, 16);
  EXPECT_EQ(grp::DecodeGrpStream(stream.get(), small, request, done), grp::Refusal::TooLarge);
  grp::ChunkBuffer enough(file.size(), 16);
  // Uses the stream the refused decode left partly read, and must still deliver all three rows.
  EXPECT_EQ(grp::DecodeGrpStream(stream.get(), enough, request, done), grp::Refusal::None);
  EXPECT_EQ(done.wanted, 3u);
}

// The thumbnail of the picture decoded whole, the way it was always made.
grp::Thumbnail WholeThumbnail(const Bytes& file, const grp::PaletteTable& table, std::uint32_t size) {
  grp::Picture picture;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(grp::DecodePicture(file, grp::kBlockLimit, picture), grp::Refusal::None);
  // Decoding sees only the picture's bytes, so the colours have to be put in before shrinking.
  picture.table = table;
  grp::Thumbnail thumb;
  EXPECT_EQ(grp::MakeThumbnail(picture, size, thumb), grp::Refusal::None);
  return thumb;
}

TEST(Thumbnails, FromSampledRowsEqualThePictureShrunkWhole) {
  struct Shape {
    std::int32_t width, height;
  };
  // The last is a file larger than a thumbnail's chunk: read twice, in chunks.
  const Shape shapes[] = {{1, 1}, {1, 3000}, {3000, 1}, {640, 400}, {333, 517}, {37, 2}, {3000, 3000}};
  grp::PaletteTable table;
  // The third component wraps at 256, so entry 37 gets 259 - 256 = 3. The first component is the
  // index itself, which keeps all 256 colours distinct and makes a wrongly picked pixel visible.
  for (int i = 0; i < 256; ++i)
    table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(i * 7), 0};
  const Bytes pal = grp::EncodePalette(table);
  // The expected thumbnails use the palette read back from its encoded bytes, so any precision
  // lost in the encoding is the same on both sides.
  const auto palette = grp::PaletteFromBytes(pal);
  ASSERT_TRUE(palette);
  const testing_support::TempDir dir;
  for (const Shape& shape : shapes) {
    const Bytes file = testing_support::NoisePicture(shape.width, shape.height, 77);
    // Guards the test itself: if this file fitted into one chunk, the path that reads in chunks
    // would no longer be covered.
    if (shape.width == 3000 && shape.height == 3000) ASSERT_GT(file.size(), grp::kThumbnailChunk);
    dir.Write("P.GRP", file);
    dir.Write("P.PAL", pal);
    const std::string path = dir.File("P.GRP");
    // The sizes run from a single pixel to 5000, which is more than the longest side of 3000.
    for (const std::uint32_t size : {1u, 7u, 96u, 256u, 5000u}) {
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " at " +
                   std::to_string(size));
      const grp::Thumbnail expected = WholeThumbnail(file, *palette, size);
      const auto same = [&](const grp::Thumbnail& got) {
        // Equal sizes are established first, so the byte count taken from one thumbnail is valid
        // for reading the other.
        return got.size == expected.size && got.bgra &&
               std::equal(got.bgra.get(), got.bgra.get() + got.byte_count(), expected.bgra.get());
      };
      grp::Thumbnail from_bytes;
      ASSERT_EQ(grp::ThumbnailFromBytes(file, pal, size, grp::kBlockLimit, from_bytes), grp::Refusal::None);
      EXPECT_TRUE(same(from_bytes));
      grp::Thumbnail from_file;
      ASSERT_EQ(grp::OpenThumbnailWith(path.c_str(), path.size(), grp::ReadOnlyOpener{}, size,
                                       grp::kThumbnailBlockLimit, from_file),
                grp::Refusal::None);
      EXPECT_TRUE(same(from_file));
    }
  }
}

TEST(Thumbnails, TheReaderAnswersInItsOrder) {
  const testing_support::TempDir dir;
  // 50 by 40 is 2000 pixels, enough to exceed the limit of 1000 used in one case below.
  const Bytes good = testing_support::NoisePicture(50, 40, 1);
  // 256 bytes are enough for a palette, as the last case shows by succeeding with them.
  const Bytes pal(256, 0x21);
  dir.Write("A.GRP", good);                   // no palette beside it
  // One terminator alone does not make a picture. The good palette beside it ensures that the
  // refusal is about the picture.
  dir.Write("B.GRP", {0x01, 0x02, 0xFF});      // not a picture, palette beside it
  dir.Write("B.PAL", pal);
  dir.Write("C.GRP", good);
  dir.Write("C.PAL", Bytes(100, 0));          // a palette too short
  dir.Write("D.GRP", good);
  dir.Write("D.PAL", pal);
  const struct {
    const char* name;
    std::uint32_t size;
    std::uint64_t limit;
    grp::Refusal expected;
  } cases[] = {
      {"A.GRP", 64, grp::kThumbnailBlockLimit, grp::Refusal::NoPalette},
      {"B.GRP", 64, grp::kThumbnailBlockLimit, grp::Refusal::NotGrp},
      {"C.GRP", 64, grp::kThumbnailBlockLimit, grp::Refusal::PaletteTooShort},
      {"D.GRP", 0, grp::kThumbnailBlockLimit, grp::Refusal::NoThumbnailSize},
      {"D.GRP", 64, 1000, grp::Refusal::TooLarge},
      {"E.GRP", 64, grp::kThumbnailBlockLimit, grp::Refusal::PictureDoesNotOpen},
      {"D.GRP", 64, grp::kThumbnailBlockLimit, grp::Refusal::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    grp::Thumbnail thumb;
    EXPECT_EQ(grp::OpenThumbnailWith(path.c_str(), path.size(), grp::ReadOnlyOpener{}, c.size,
                                     c.limit, thumb),
              c.expected);
    // A refused thumbnail must leave no pixels behind, so callers can tell by the pointer as well
    // as by the answer.
    EXPECT_EQ(thumb.bgra != nullptr, c.expected == grp::Refusal::None);
  }
}

}  // namespace
