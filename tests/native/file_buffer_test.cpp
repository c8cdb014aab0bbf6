// One buffer read again and again, as the decode request reads a picture
// twice: whatever the lengths in turn (shorter, the same, longer, empty),
// each read holds exactly the stream's bytes, and a failed read holds none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_buffer.h"
#include "grp_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

grp::FilePtr StreamOf(const Bytes& bytes) {
  grp::FilePtr stream(std::tmpfile());
  if (stream && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  return stream;
}

Bytes Pattern(std::size_t size, int seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

TEST(FileBuffer, EachReadHoldsExactlyItsStreamWhateverCameBefore) {
  grp::FileBuffer buffer;
  const std::size_t sizes[] = {100, 40, 40, 0, 100, 5000, 1, 70000, 69999};
  int seed = 0;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("a read of " + std::to_string(size) + " bytes");
    const Bytes bytes = Pattern(size, ++seed);
    const grp::FilePtr stream = StreamOf(bytes);
    ASSERT_TRUE(stream);
    ASSERT_EQ(buffer.Read(stream.get()), grp::ReadStatus::Ok);
    EXPECT_EQ(Bytes(buffer.span().begin(), buffer.span().end()), bytes);
  }
  // Take hands over the last read's bytes and leaves the buffer empty.
  const grp::WholeFile taken = buffer.Take();
  EXPECT_EQ(Bytes(taken.span().begin(), taken.span().end()), Pattern(69999, seed));
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(FileBuffer, AFailedReadHoldsNothing) {
  grp::FileBuffer buffer;
  const grp::FilePtr stream = StreamOf(Pattern(300, 1));
  ASSERT_EQ(buffer.Read(stream.get()), grp::ReadStatus::Ok);
  struct Unopenable {
    grp::FilePtr operator()(const char*) const { return nullptr; }
  };
  EXPECT_EQ(grp::ReadWholeFileInto("missing.GRP", Unopenable{}, buffer),
            grp::ReadStatus::OpenFailed);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.span().empty());
}

}  // namespace
