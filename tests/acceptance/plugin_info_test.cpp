// The module's information texts, the preview it does not provide, and the
// message box that refuses pictures held in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace acceptance {
namespace {

constexpr char kSentinel = '\x5A';

// Describes the buffer as three zones: the copied text, zeros up to zero_fill_to, then bytes the
// call must leave alone.
struct InfoCase {
  int infono;
  int buflen;
  int expected_result;
  std::string expected_prefix;  // the first bytes of the buffer afterwards
  int zero_fill_to;             // bytes [prefix, zero_fill_to) must be 0; the rest keep the sentinel
};

// The result counts the characters copied, without any terminator: the description has 42, so
// buflen 42 fills the buffer with no zero, 43 adds one zero at byte 42, and 256 clears bytes 42 to
// 255. An unknown number returns 0 but still clears byte 0 when buflen allows it.
TEST(GetPluginInfo, CopiesLikeStrncpy) {
  const std::string description = "ZEDEV GRP + PAL picture import filter v2.0";
  const InfoCase cases[] = {
      {0, 5, 4, "00IN", 5},
      {0, 4, 4, "00IN", 4},  // no terminator, nothing past byte 4
      {0, 1, 1, "0", 1},
      {1, 256, 42, description, 256},
      {1, 42, 42, description, 42},
      {1, 43, 42, description, 43},
      {2, 6, 5, "*.GRP", 6},
      {2, 64, 5, "*.GRP", 64},
      {3, 3, 3, "ZED", 3},
      {3, 10, 9, "ZEDEV GRP", 10},
      {3, 9, 9, "ZEDEV GRP", 9},
      {4, 256, 0, "", 1},   // unknown number: byte 0 cleared, the rest untouched
      {-1, 256, 0, "", 1},
      {0x7FFFFFFF, 8, 0, "", 1},
      {2, 0, 0, "", 0},     // no room: nothing written
      {2, -5, 0, "", 0},
      {4, 0, 0, "", 0},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "infono " << c.infono << " buflen " << c.buflen);
    // Larger than the biggest buflen, 256, so 44 sentinel bytes remain behind it to reveal a write
    // past the end.
    char buf[300];
    std::memset(buf, kSentinel, sizeof buf);
    EXPECT_EQ(Plugin().GetPluginInfo(c.infono, buf, c.buflen), c.expected_result);
    // The length is passed explicitly because a full buffer, as with infono 0 and buflen 4, has no
    // terminator to stop at.
    EXPECT_EQ(std::string(buf, c.expected_prefix.size()), c.expected_prefix);
    for (int i = static_cast<int>(c.expected_prefix.size()); i < c.zero_fill_to; ++i)
      ASSERT_EQ(buf[i], '\0') << "byte " << i;
    for (int i = std::max(c.zero_fill_to, static_cast<int>(c.expected_prefix.size()));
         i < static_cast<int>(sizeof buf); ++i)
      ASSERT_EQ(buf[i], kSentinel) << "byte " << i;
  }
}

TEST(GetPluginInfo, NullBufferWritesNothing) {
  for (const int infono : {0, 1, 2, 3, 4, -1}) {
    EXPECT_EQ(Plugin().GetPluginInfo(infono, nullptr, 0), 0) << infono;
    EXPECT_EQ(Plugin().GetPluginInfo(infono, nullptr, 256), 0) << infono;
  }
}

TEST(GetPreview, IsNotImplementedAndTouchesNothing) {
  Watch watch;
  // Made-up values that are only compared, never used as handles; a plug-in that cleared or set
  // its outputs would change them.
  HLOCAL info = reinterpret_cast<HLOCAL>(0x1234);
  HLOCAL bits = reinterpret_cast<HLOCAL>(0x5678);
  EXPECT_EQ(Plugin().GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
  // Flag 1 makes GetPictureInfo and GetPicture show the message box; GetPreview must return -1
  // without one.
  EXPECT_EQ(Plugin().GetPreview("x.grp", 5, 1, &info, &bits, nullptr, 7), -1);
  EXPECT_EQ(info, reinterpret_cast<HLOCAL>(0x1234));
  EXPECT_EQ(bits, reinterpret_cast<HLOCAL>(0x5678));
  EXPECT_TRUE(watch.message_boxes().empty());
  EXPECT_EQ(watch.live_blocks(), 0);
}

// The one message box, byte for byte: Shift-JIS text and caption, no owner,
// a single OK button and no icon.
void ExpectRefusalBox(const Watch& watch) {
  const auto boxes = watch.message_boxes();
  // Must be an ASSERT: it leaves this helper before boxes[0] is read from an empty list.
  ASSERT_EQ(boxes.size(), 1u);
  const std::string text = "\x83\x81\x83\x82\x83\x8A\x93\x57\x8A\x4A\x82\xCD\x96\xA2\x91\xCE\x89\x9E\x82\xC5\x82\xB7";
  const std::string caption = "zedevGRP.SPI(\xCC\xDF\xD7\xB8\xDE\xB2\xDD)";
  EXPECT_EQ(boxes[0].text, text);
  // The sizes guard the escaped literals above against a slip: 11 two-byte characters make 22, and
  // the caption is 13 + 7 + 1 = 21 bytes.
  EXPECT_EQ(boxes[0].text.size(), 22u);
  EXPECT_EQ(boxes[0].caption, caption);
  EXPECT_EQ(boxes[0].caption.size(), 21u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_OK));
}

// The counter's address travels through the LONG_PTR argument, so the test can tell whether the
// callback ran at all.
int WINAPI CountCalls(int, int, LONG_PTR data) {
  ++*reinterpret_cast<int*>(data);
  return 0;
}

TEST(MemoryInput, IsRefusedWithTheMessageBox) {
  // What these values share is bit 0; the higher bits, up to all of them set, must not change the
  // refusal.
  const UINT flags[] = {1, 3, 5, 7, 0x101, 0xFFFFFFFF};
  for (const UINT flag : flags) {
    SCOPED_TRACE(flag);
    {
      // Only one Watch may exist at a time, so each block ends its own before the next begins, and
      // each counts boxes from zero.
      Watch watch;
      unsigned char record[sizeof(PictureInfo)];
      std::memset(record, 0xA5, sizeof record);
      // Whatever the other arguments hold, nulls included, nothing is opened.
      EXPECT_EQ(Plugin().GetPictureInfo("no such file.grp", 0, flag,
                                        reinterpret_cast<PictureInfo*>(record)),
                StatusUnknownFormat);
      // Null path and null record still give the format status, so the flag has to be tested
      // before either argument.
      EXPECT_EQ(Plugin().GetPictureInfo(nullptr, 0, flag, nullptr), StatusUnknownFormat);
      for (const unsigned char b : record) ASSERT_EQ(b, 0xA5);
      // One box for each of the two calls above.
      EXPECT_EQ(watch.message_boxes().size(), 2u);
      if (watch.CanListOpens()) EXPECT_TRUE(watch.opened_paths().empty());
    }
    {
      Watch watch;
      HLOCAL info = reinterpret_cast<HLOCAL>(0x1111);
      HLOCAL bits = reinterpret_cast<HLOCAL>(0x2222);
      int calls = 0;
      // The same refusal has a different status here: GetPicture answers StatusFileReadError where
      // GetPictureInfo answers StatusUnknownFormat.
      EXPECT_EQ(Plugin().GetPicture("no such file.grp", 0, flag, &info, &bits, CountCalls,
                                    reinterpret_cast<LONG_PTR>(&calls)),
                StatusFileReadError);
      ExpectRefusalBox(watch);
      EXPECT_EQ(info, reinterpret_cast<HLOCAL>(0x1111));
      EXPECT_EQ(bits, reinterpret_cast<HLOCAL>(0x2222));
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(watch.live_blocks(), 0);
    }
  }
  // ExpectRefusalBox wants exactly one box and the loop makes two GetPictureInfo calls per watch,
  // so the contents of that function's box are checked here with a single call.
  Watch watch;
  PictureInfo record;
  EXPECT_EQ(Plugin().GetPictureInfo("x.grp", 0, 1, &record), StatusUnknownFormat);
  ExpectRefusalBox(watch);
}

}  // namespace
}  // namespace acceptance
