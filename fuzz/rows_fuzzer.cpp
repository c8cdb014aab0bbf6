// Fuzz target: DecodeRows in every form this processor runs, whole and in
// chunks, against the plain form decoding the whole bytes, for any request.
// The first six bytes are the request, the rest the file:
//   byte 0     bits 0-1: the layout (top-down, bottom-up, one reused row,
//              a pitch of byte 5); bit 2: zeroed memory; bit 3: a sampled
//              list rather than a range; bit 4: dimensions from byte 5
//              rather than the scan's
//   byte 1, 2  the range's first row and count, or the sampled list's seed
//              and length
//   byte 3     the chunk size the bytes are handed over in (0: whole)
//   byte 4     extra memory bytes past the layout's rows, minus 16
//   byte 5     the pitch, or the width (byte 5 - 8) and height (byte 5 / 8)
// Every form's memory must equal the plain form's, stores stay inside the
// memory, and the places the request passed agree.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"

namespace {

// DecodeRows of `bytes` handed over `chunk` bytes at a time, as a stream
// reader hands them over.
grp::RowsDone InChunks(grp::RowsFunction rows, std::span<const std::uint8_t> bytes,
                       grp::RowRequest request, std::size_t chunk) {
  std::vector<std::uint8_t> held;
  std::size_t read = 0;
  for (;;) {
    const std::size_t n = std::min(chunk, bytes.size() - read);
    held.insert(held.end(), bytes.begin() + static_cast<std::ptrdiff_t>(read),
                bytes.begin() + static_cast<std::ptrdiff_t>(read + n));
    read += n;
    request.bytes_end_picture = read == bytes.size();
    const fuzz::ExactCopy exact(held.data(), held.size());
    const grp::RowsDone done = rows(exact.span(), request);
    if (!done.more) return done;
    FUZZ_CHECK(!request.bytes_end_picture);
    FUZZ_CHECK(done.consumed <= held.size());
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(done.consumed));
    request.bytes_row = done.next_row;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSetting = 6;
  std::uint8_t setting[kSetting] = {};
  const std::size_t setting_size = std::min(size, kSetting);
  std::memcpy(setting, data, setting_size);
  const fuzz::ExactCopy file(data + setting_size, size - setting_size);
  const auto bytes = file.span();

  grp::GrpDimensions dims{setting[5] % 64 - 8, setting[5] / 8};
  if (const auto scanned = grp::plain::ScanGrpBytes(bytes); scanned && !(setting[0] & 16))
    dims = *scanned;
  if (dims.width > 4096 || dims.height > 4096) return 0;  // memory of a few MiB at most

  const int layout = setting[0] & 3;
  const bool zeroed = setting[0] & 4;
  const std::int64_t width = dims.width > 0 ? dims.width : 1;
  const std::int64_t height = dims.height > 0 ? dims.height : 1;
  std::vector<std::int32_t> sampled;
  grp::RowRequest request;
  request.dims = dims;
  if (setting[0] & 8) {
    std::uint32_t seed = setting[1];
    for (int i = 0; i < setting[2] % 32; ++i) {
      seed = seed * 1103515245u + 12345u;
      sampled.push_back(static_cast<std::int32_t>((seed >> 16) % (height + 2)) - 1);
    }
    std::sort(sampled.begin(), sampled.end());
    if (seed & 1)
      std::reverse(sampled.begin() + static_cast<std::ptrdiff_t>(sampled.size() / 2),
                   sampled.end());
    request.rows.sampled = sampled;
  } else {
    request.rows.first = setting[1] % 64 - 4;
    request.rows.count = setting[2] == 255 ? INT32_MAX : setting[2] - 8;
  }
  std::int64_t pitch = width;
  std::int64_t rows = height;
  if (layout == 1) pitch = -width;
  if (layout == 2) pitch = 0, rows = 1;
  if (layout == 3) pitch = setting[5] - 128;
  const std::int64_t extra = static_cast<std::int64_t>(setting[4]) - 16;
  const std::int64_t memory_size = std::clamp<std::int64_t>(rows * (pitch < 0    ? -pitch
                                                                    : pitch == 0 ? width
                                                                                 : pitch) +
                                                                extra,
                                                            0, 1 << 24);
  request.to.zeroed = zeroed;
  request.to.pitch = pitch;
  request.to.first =
      pitch < 0 ? static_cast<std::uint64_t>(memory_size - width > 0 ? memory_size - width : 0) : 0;

  fuzz::GuardedBlock expected(static_cast<std::size_t>(memory_size));
  request.to.memory = expected.span();
  const grp::RowsDone plain = grp::plain::DecodeRows(bytes, request);
  FUZZ_CHECK(expected.GuardsIntact());
  FUZZ_CHECK(!plain.more && plain.result == grp::DecodeResult::Completed);

  static const auto forms = fuzz::RowsForms();
  const std::size_t chunk = setting[3];
  for (const auto& form : forms) {
    fuzz::GuardedBlock memory(static_cast<std::size_t>(memory_size));
    request.to.memory = memory.span();
    const grp::RowsDone done =
        chunk == 0 ? form.rows(bytes, request) : InChunks(form.rows, bytes, request, chunk);
    FUZZ_CHECK(memory.GuardsIntact());
    FUZZ_CHECK(done.wanted == plain.wanted);
    FUZZ_CHECK(std::equal(memory.data(), memory.data() + memory.size(), expected.data()));
  }
  return 0;
}
