#include "steady_read.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "grp_codec.h"
#include "platform_layer.h"

namespace grp {

SteadyRead::SteadyRead(const std::string& path)
    : path_(path), before_(StateOf(platform::PathOf(path))) {}

SteadyRead::State SteadyRead::StateOf(const std::filesystem::path& path) {
  std::error_code size_error, time_error;
  State state;
  state.size = std::filesystem::file_size(path, size_error);
  state.time = std::filesystem::last_write_time(path, time_error);
  state.known = !size_error && !time_error;
  return state;
}

bool SteadyRead::Holds(std::span<const std::uint8_t> bytes) const {
  const State after = StateOf(platform::PathOf(path_));
  if (!before_.known || after != before_ || after.size != bytes.size()) return false;
  const auto age = std::filesystem::file_time_type::clock::now() - after.time;
  if (age >= kSettleTime) return true;
  // Read again once the file has been quiet a while: a write that was under
  // way during the first read has moved the time on by then, or changed the
  // bytes.
  if (age >= decltype(age)::zero() && age < kQuietTime)
    std::this_thread::sleep_for(kQuietTime - age);
  return SameBytes(bytes) && StateOf(platform::PathOf(path_)) == before_;
}

bool SteadyRead::SameBytes(std::span<const std::uint8_t> bytes) const {
  const FilePtr stream = OpenFileForReading(path_.c_str());
  if (!stream) return false;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, stream.get());
    if (n > bytes.size() || std::memcmp(chunk, bytes.data(), n) != 0) return false;
    bytes = bytes.subspan(n);
    if (n < sizeof chunk) return bytes.empty() && !std::ferror(stream.get());
  }
}

}  // namespace grp
