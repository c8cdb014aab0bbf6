// Fuzz target: the whole request path as a host drives it, natively over
// the local-memory stand-ins. The input's first byte chooses the setting,
// the rest is the picture file:
//   bits 0-1  palette beside it: full first form, full second form, a short
//             (255-byte) first form, or none
//   bit 2     flag bit 0 (input from memory, refused)
//   bits 3-4  progress callback: none, always go on, stop at a row picked
//             from the input, stop only at the closing call
//   bits 5-7  0-3 no fault; 4/5 the first/second LocalAlloc fails; 6/7 the
//             first/second LocalLock fails
// The picture and its palette are written to a private directory, then
// IsSupported, GetPictureInfo and GetPicture run on it, and every answer is
// checked against what the bytes call for: the status, the slots, the
// header, the colour table, the pixels, the progress calls; afterwards no
// block is live or locked and no descriptor is left open.
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "grp_picture.h"
#include "native/windows_standin.h"
#include "test_support.h"
#include "zedevgrp_plugin.h"

namespace {

constexpr std::uint64_t kLargestBlock = 16u << 20;

testing_support::TempDir& scratch() {
  static testing_support::TempDir s;
  return s;
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (!bytes.empty()) FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

struct ProgressLog {
  std::int64_t stop_at = -1;  // row whose call answers stop; height = the closing call
  std::vector<std::pair<int, int>> calls;
};

int WINAPI Progress(int num, int denom, LONG_PTR data) {
  auto* log = reinterpret_cast<ProgressLog*>(data);
  log->calls.emplace_back(num, denom);
  return num == log->stop_at ? 1 : 0;
}

std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

HLOCAL const kUntouched = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5106));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t setting = data[0];
  const fuzz::ExactCopy picture(data + 1, size - 1);
  const auto bytes = picture.span();

  const int palette_kind = setting & 3;
  const bool from_memory = setting & 4;
  const int progress_kind = (setting >> 3) & 3;
  const int fault = setting >> 5;

  const std::string path = scratch().File("pic.GRP");
  WriteFile(path, bytes);
  std::uint8_t palette_bytes[256];
  for (int i = 0; i < 256; ++i) palette_bytes[i] = static_cast<std::uint8_t>(i * 37 + setting);
  unlink(scratch().File("pic.PAL").c_str());
  unlink(scratch().File("picA.PAL").c_str());
  if (palette_kind != 3)
    WriteFile(scratch().File(palette_kind == 1 ? "picA.PAL" : "pic.PAL"),
              {palette_bytes, palette_kind == 2 ? 255u : 256u});
  const bool palette_loads = palette_kind <= 1;

  const auto rows = fuzz::ReferenceRows(bytes);
  const auto dims = fuzz::ReferenceScan(rows);
  const long descriptors = testing_support::OpenDescriptors();
  standin::Reset();

  // IsSupported: a palette that opens (even a short one) and a file ending FF FF.
  const bool ends_ff_ff = bytes.size() >= 2 && bytes[bytes.size() - 1] == 0xFF &&
                          bytes[bytes.size() - 2] == 0xFF;
  FUZZ_CHECK(IsSupported(path.c_str(), 0) == ((palette_kind != 3 && ends_ff_ff) ? 1 : 0));

  // GetPictureInfo.
  PictureInfo info;
  std::memset(&info, 0xCC, sizeof info);
  const int info_status = GetPictureInfo(path.c_str(), 0, from_memory ? 1 : 0, &info);
  if (from_memory) {
    FUZZ_CHECK(info_status == StatusUnknownFormat);
  } else if (!dims) {
    FUZZ_CHECK(info_status == StatusFileReadError);
  } else {
    FUZZ_CHECK(info_status == StatusOk);
    FUZZ_CHECK(info.width == dims->width && info.height == dims->height);
    FUZZ_CHECK(info.left == 0 && info.top == 0 && info.colorDepth == 8 && info.hInfo == nullptr);
  }

  // GetPicture, unless its block would be larger than a fuzz run should hold.
  const auto block_size = dims ? grp::PixelBlockSize(*dims, grp::kBlockLimit) : std::nullopt;
  if (dims && block_size && *block_size > kLargestBlock) return 0;

  ProgressLog log;
  const std::int64_t height = dims ? dims->height : 0;
  if (progress_kind == 2) log.stop_at = static_cast<std::int64_t>(size % (height + 1));
  if (progress_kind == 3) log.stop_at = height;
  if (fault == 4) standin::FailLocalAllocAt(1);
  if (fault == 5) standin::FailLocalAllocAt(2);
  if (fault == 6) standin::FailLocalLockAt(1);
  if (fault == 7) standin::FailLocalLockAt(2);

  HLOCAL h_info = kUntouched, h_bits = kUntouched;
  const int status =
      GetPicture(path.c_str(), 0, from_memory ? 1 : 0, &h_info, &h_bits,
                 progress_kind ? Progress : nullptr, reinterpret_cast<LONG_PTR>(&log));
  const standin::LocalStats stats = standin::Stats();
  FUZZ_CHECK(stats.bad_handles == 0);
  FUZZ_CHECK(testing_support::OpenDescriptors() == descriptors);

  const bool reaches_blocks = !from_memory && palette_loads && dims && block_size;
  if (!reaches_blocks) {
    FUZZ_CHECK(status == (from_memory || !palette_loads || !dims ? StatusFileReadError
                                                                 : StatusMemoryError));
    FUZZ_CHECK(h_info == kUntouched && h_bits == kUntouched);
    FUZZ_CHECK(stats.live_blocks == 0 && stats.allocs == 0);
    FUZZ_CHECK(log.calls.empty());
    return 0;
  }
  if (fault >= 4) {
    FUZZ_CHECK(status == StatusMemoryError);
    FUZZ_CHECK(h_info == nullptr);
    FUZZ_CHECK(h_bits == (fault == 4 ? kUntouched : nullptr));
    FUZZ_CHECK(stats.live_blocks == 0 && stats.locked_blocks == 0);
    FUZZ_CHECK(log.calls.empty());
    return 0;
  }

  const bool stops = log.stop_at >= 0 && log.stop_at < height;
  FUZZ_CHECK(status == (stops ? StatusAborted : StatusOk));
  FUZZ_CHECK(stats.live_blocks == 2 && stats.locked_blocks == 0);
  FUZZ_CHECK(standin::BlockSize(h_info) == 1068);
  FUZZ_CHECK(standin::BlockSize(h_bits) == static_cast<long>(*block_size));

  // Progress: (0, h) .. up to the stop, or through (h - 1, h) and (h, h).
  if (progress_kind == 0) {
    FUZZ_CHECK(log.calls.empty());
  } else {
    const std::int64_t calls = stops ? log.stop_at + 1 : height + 1;
    FUZZ_CHECK(log.calls.size() == static_cast<std::size_t>(calls));
    for (std::size_t i = 0; i < log.calls.size(); ++i)
      FUZZ_CHECK(log.calls[i] == std::make_pair(static_cast<int>(i), static_cast<int>(height)));
  }

  const auto* header = static_cast<const std::uint8_t*>(LocalLock(h_info));
  const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(h_bits));
  FUZZ_CHECK(header && pixels);
  FUZZ_CHECK(Get32(header) == 40 && Get32(header + 4) == static_cast<std::uint32_t>(dims->width) &&
             Get32(header + 8) == static_cast<std::uint32_t>(dims->height));
  FUZZ_CHECK(header[12] == 1 && header[13] == 0 && header[14] == 8 && header[15] == 0);
  FUZZ_CHECK(Get32(header + 16) == 0 && Get32(header + 20) == *block_size);
  for (int offset = 24; offset < 40; offset += 4) FUZZ_CHECK(Get32(header + offset) == 0);
  const auto table = grp::PaletteFromBytes({palette_bytes, 256});
  FUZZ_CHECK(fuzz::SameBytes(header + 40, table->data(), 1024));
  FUZZ_CHECK(Get32(header + 1064) == 0);

  const auto expected = fuzz::ReferenceBlock(rows, *dims, static_cast<std::size_t>(*block_size),
                                             stops ? log.stop_at : height);
  FUZZ_CHECK(fuzz::SameBytes(pixels, expected.data(), expected.size()));
  LocalUnlock(h_info);
  LocalUnlock(h_bits);

  // The host frees both blocks, and nothing of the call is left behind.
  LocalFree(h_info);
  LocalFree(h_bits);
  const standin::LocalStats after = standin::Stats();
  FUZZ_CHECK(after.live_blocks == 0 && after.bad_handles == 0);
  return 0;
}
