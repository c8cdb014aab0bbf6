// Fuzz target: the public scanner and decoder, and each wide decoder form
// this processor runs, against their byte-at-a-time reference forms in
// grp::plain, on every input, accepted or not. The first
// four bytes are the setting, the rest the file:
//   byte 0, 1  width - 16 and height - 4 (so 0 and negatives occur), used
//              when byte 3 bit 0 is set or the file is refused; otherwise
//              the scanned dimensions
//   byte 2     the block's size: RowStride * height plus (byte 2 - 128),
//              or with byte 3 bit 1 set, byte 2 * 4 alone
//   byte 3     bits 2-7: the row whose hook call answers stop, 63 never
// Both forms decode into zero-filled blocks with guard zones; their results,
// their hook calls and their blocks must agree byte for byte.
// Then the thumbnails' colour pass of each form, on the file's bytes taken
// as rows of (byte 0 + 1) * (byte 1 % 4 + 1) indices: byte 2 + 1 columns,
// sampled as thumbnails sample them, or with byte 3 bit 0 set each taken
// from the bytes (in any order), must give the colours looked up one by
// one, and write nothing else.
#include <algorithm>

#include "fuzz_support.h"
#include "grp_forms.h"
#include "grp_thumbnail.h"

namespace {

struct Outcome {
  grp::DecodeResult result;
  std::vector<std::int32_t> hook_rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t setting_size = std::min<std::size_t>(size, 4);
  std::uint8_t setting[4] = {0, 0, 0, 0};
  std::memcpy(setting, data, setting_size);
  const fuzz::ExactCopy file(data + setting_size, size - setting_size);
  const auto bytes = file.span();

  static const auto scan_forms = fuzz::WideForms();
  const auto plain_scan = grp::plain::ScanGrpBytes(bytes);
  for (const auto& form : scan_forms) {
    if (!form.scan) continue;
    const auto fast_scan = form.scan(bytes);
    FUZZ_CHECK(fast_scan.has_value() == plain_scan.has_value());
    if (fast_scan)
      FUZZ_CHECK(fast_scan->width == plain_scan->width && fast_scan->height == plain_scan->height);
  }

  grp::GrpDimensions dims{setting[0] - 16, setting[1] - 4};
  if (plain_scan && !(setting[3] & 1)) dims = *plain_scan;

  std::int64_t block_size;
  if (setting[3] & 2) {
    block_size = setting[2] * 4;
  } else {
    const auto nominal = grp::PixelBlockSize(dims, 1u << 20);
    block_size = nominal ? static_cast<std::int64_t>(*nominal) : 0;
    block_size = std::clamp<std::int64_t>(block_size + setting[2] - 128, 0, 1 << 20);
  }
  const std::int64_t stop_at = (setting[3] >> 2) == 63 ? -1 : setting[3] >> 2;

  auto run = [&](auto decode, fuzz::GuardedBlock& block) {
    fuzz::HookLog log;
    log.stop_at = stop_at;
    log.expected_height = dims.height;
    const auto result = decode(bytes, dims, block.span(), fuzz::HookLog::Call, &log);
    FUZZ_CHECK(!log.height_mismatch);
    FUZZ_CHECK(block.GuardsIntact());
    return Outcome{result, std::move(log.rows)};
  };
  // Each wide form this processor runs, against the plain one.
  static const auto forms = fuzz::WideForms();
  fuzz::GuardedBlock plain_block(static_cast<std::size_t>(block_size));
  const Outcome plain = run(grp::plain::DecodeGrpRows, plain_block);
  fuzz::GuardedBlock plain_free(static_cast<std::size_t>(block_size));
  FUZZ_CHECK(grp::plain::DecodeGrpRows(bytes, dims, plain_free.span(), nullptr, nullptr) ==
             grp::DecodeResult::Completed);
  FUZZ_CHECK(plain_free.GuardsIntact());
  for (const auto& form : forms) {
    if (!form.decode) continue;
    fuzz::GuardedBlock fast_block(static_cast<std::size_t>(block_size));
    const Outcome fast = run(form.decode, fast_block);
    FUZZ_CHECK(fast.result == plain.result);
    FUZZ_CHECK(fast.hook_rows == plain.hook_rows);
    FUZZ_CHECK(fuzz::SameBytes(fast_block.data(), plain_block.data(), fast_block.size()));

    // Without a hook both run to the end, and still agree.
    fuzz::GuardedBlock fast_free(static_cast<std::size_t>(block_size));
    FUZZ_CHECK(form.decode(bytes, dims, fast_free.span(), nullptr, nullptr) ==
               grp::DecodeResult::Completed);
    FUZZ_CHECK(fast_free.GuardsIntact());
    FUZZ_CHECK(fuzz::SameBytes(fast_free.data(), plain_free.data(), fast_free.size()));
  }

  // And the reference model agrees with the plain form on any dimensions.
  const auto rows = fuzz::ReferenceRows(bytes);
  const auto expected = fuzz::ReferenceBlock(rows, dims, static_cast<std::size_t>(block_size),
                                             INT64_MAX);
  FUZZ_CHECK(fuzz::SameBytes(plain_free.data(), expected.data(), expected.size()));

  const std::size_t row_bytes = (std::size_t{setting[0]} + 1) * (setting[1] % 4 + 1);
  const auto row_count = static_cast<std::uint32_t>(bytes.size() / row_bytes);
  const std::uint32_t count = std::uint32_t{setting[2]} + 1;
  std::vector<std::uint32_t> columns(count);
  for (std::uint32_t x = 0; x < count; ++x)
    columns[x] = setting[3] & 1 && !bytes.empty()
                     ? static_cast<std::uint32_t>((bytes[x % bytes.size()] * 7u + x) % row_bytes)
                     : grp::PixelUnder(x, count, static_cast<std::uint32_t>(row_bytes));
  static const grp::PaletteTable table = [] {
    grp::PaletteTable t;
    for (int i = 0; i < 256; ++i)
      t[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 + 3),
              static_cast<std::uint8_t>(255 - i), 0};
    return t;
  }();
  const std::size_t line = std::size_t{4} * count;
  std::vector<std::uint8_t> colours(line * row_count);
  for (std::uint32_t i = 0; i < row_count; ++i)
    for (std::uint32_t x = 0; x < count; ++x) {
      const grp::RgbQuad& q = table[bytes[i * row_bytes + columns[x]]];
      std::uint8_t* to = colours.data() + i * line + 4 * x;
      to[0] = q.rgbBlue, to[1] = q.rgbGreen, to[2] = q.rgbRed, to[3] = 0xFF;
    }
  for (const grp::Form& form : grp::Forms()) {
    if (!form.runs_here()) continue;
    fuzz::GuardedBlock out(colours.size());
    grp::ColourRows job;
    job.rows = bytes.data();
    job.row_bytes = row_bytes;
    job.row_count = row_count;
    job.columns = columns.data();
    job.count = count;
    job.table = &table;
    job.bgra = out.span().data();
    job.pitch = static_cast<std::ptrdiff_t>(line);
    form.colour(job);
    FUZZ_CHECK(out.GuardsIntact());
    FUZZ_CHECK(fuzz::SameBytes(out.data(), colours.data(), colours.size()));
  }
  return 0;
}
