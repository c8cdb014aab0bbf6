// Whether a file read whole was one version of itself. A file rewritten in
// place while it is read can give bytes of neither version. Its size and
// modification time before and after the read catch most such reads, not
// all: the system sets the time when a write begins, from a clock that
// ticks every few milliseconds (every second or two on some file systems),
// so a read that falls inside one write, or between two writes of one
// tick, sees the same time before and after. A file whose time is that
// recent is read a second time and compared with the first read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace grp {

// How long after its modification time a file may still be in the middle
// of the write that set it, as far as this check can tell: a file system
// may keep times in whole seconds, or in two.
inline constexpr std::chrono::seconds kSettleTime{3};

// How long a file must have been left alone before it is read the second
// time. A writer that rewrites a file in several writes leaves a mixture on
// disk while it waits between them; it is caught when it writes again, which
// moves the time on, unless it waits longer than this.
inline constexpr std::chrono::milliseconds kQuietTime{100};

// What a reader says of a file that SteadyRead::Holds refuses.
inline constexpr char kChangedWhileRead[] = "changed while it was read";

class SteadyRead {
 public:
  // Takes the file's size and time; construct it before the read.
  explicit SteadyRead(const std::string& path);

  // Whether `bytes`, read whole from the path since construction, are the
  // file as it stands: the size and time unchanged, and when the time lies
  // within kSettleTime of now (or ahead of it), the file read again
  // (in chunks, holding no second copy) equal to `bytes` and its time still
  // the same. That second read waits until the file has been left alone for
  // kQuietTime, so a file written this moment costs up to that long.
  bool Holds(std::span<const std::uint8_t> bytes) const;

 private:
  struct State {
    bool known = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    friend bool operator==(const State&, const State&) = default;
  };
  static State StateOf(const std::filesystem::path& path);
  bool SameBytes(std::span<const std::uint8_t> bytes) const;

  std::string path_;
  State before_;
};

}  // namespace grp
