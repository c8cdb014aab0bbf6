// Outputs that appear whole or not at all, alone or as a GRP+PAL pair: each
// file is written under a short hidden temporary name (".zedevgrp-" and six
// characters) in its target's directory and renamed over the target once
// complete. The tools (zedevgrp, the Python package) write pictures through
// this alone. Not part of the plug-in.
//
// What a reader of the directory can see, whatever stops a writer:
// - a target is its old file or its whole new one, never a part;
// - after an interrupt (SIGINT, SIGTERM, SIGHUP, once WatchInterrupts is
//   on) no temporary file is left, and a pair is both old or both new;
// - after SIGKILL or a crash a pair may be cut between its two renames, and
//   temporary files may be left. When the pair replaces an older one, a
//   record of it (".zedevgrp-pair-" and six characters) is written before
//   its first rename, and the next TidyDirectory there finishes the pair
//   from it; it removes the temporary files nobody holds. A new pair cut
//   short leaves its first file alone, beside no other version's second.
//
// A temporary file is written only through the stream that created it and
// is held (locked) while that is open, so a tidying run leaves alone what a
// live writer holds. Thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"

namespace grp {

// From now on SIGINT, SIGTERM and SIGHUP remove every temporary file not yet
// renamed, then end the process as they would have; a pair being renamed is
// finished first. Call before starting threads.
void RemoveTemporariesOnInterrupt();

// Why a file or a pair was not written.
enum class WriteRefusal : std::uint8_t {
  None = 0,
  CannotCreate,          // no temporary file could be made in the directory `path`
  WriteFailed,           // writing the temporary file `path` failed
  CannotWrite,           // `path` could not be finished (flushed)
  CannotRename,          // the temporary file `path` could not be renamed to `target`
  DifferentDirectories,  // a pair's targets `path` and `target` lie in two directories
  IsDirectory,           // the target `path` is a directory
};

// What the writers answer: the refusal, the file it concerns and the
// system's errno (0 when the system did not refuse). Only the fields its
// refusal names are set.
struct WriteAnswer {
  WriteRefusal refusal = WriteRefusal::None;
  std::string path;
  std::string target;    // CannotRename, DifferentDirectories
  int system_error = 0;  // errno when the system refused, else 0
  // CannotRename of a pair's second file: the first target, already
  // replaced and not put back (empty when it was).
  std::string replaced;
  bool ok() const { return refusal == WriteRefusal::None; }
};

// Why `answer` refused, in words naming its files ("cannot rename A to B:
// Permission denied"); empty for a success. The one place the writers'
// refusals become text.
std::string WriteRefusalWords(const WriteAnswer& answer);

class PendingFile {
 public:
  // Creates an empty temporary file beside `target`; ok() tells whether that
  // worked, answer() says why not.
  explicit PendingFile(std::string target);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool ok() const { return stream_ != nullptr; }
  const WriteAnswer& answer() const { return answer_; }
  // Where the contents go; stays this object's (do not close it).
  std::FILE* stream() const { return stream_.get(); }
  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  // Writes `bytes` to the stream; false with answer() set.
  bool Write(std::span<const std::uint8_t> bytes);

  // Finishes writing and renames the temporary file to the target. False
  // with answer() set on failure, in which case the temporary file is removed
  // by the destructor.
  bool Commit();

 private:
  friend WriteAnswer CommitPair(PendingFile&, PendingFile&);
  bool Finish();     // flushes the stream; false with answer_ set
  void Committed();  // the target now holds the file: forget the temporary name
  bool Failed(WriteAnswer answer);

  std::string target_;
  std::string temp_;
  WriteAnswer answer_;
  FilePtr stream_;
  bool committed_ = false;
};

// Puts two files of one directory in place as one step: `first` is renamed
// first and `second` last. When `second` cannot be renamed, the file that
// `first` replaced is put back (or `first` removed when there was none), so
// both targets change or neither does. Other runs wait while a pair is
// renamed, so that two runs writing the same pair leave the pair of one of
// them. ok() when both are in place.
WriteAnswer CommitPair(PendingFile& first, PendingFile& second);

// What TidyDirectory did, each path as the directory's path and a name.
struct Tidied {
  std::vector<std::string> finished;  // the later target of each pair it finished
  std::vector<std::string> removed;   // temporary files nobody held
};

// Finishes the pairs a stopped run left cut, from their records, then
// removes the temporary files in `dir` that nobody holds.
Tidied TidyDirectory(const std::string& dir);

// Writes `grp` to `grp_path` and `pal` to `pal_path` (the same directory)
// as a pair: the palette is renamed first and the picture last, since a
// viewer lists a picture only with its palette there. The first write into
// a directory by this process tidies it (TidyDirectory) first.
WriteAnswer WritePair(const std::string& grp_path, const std::string& pal_path,
                    std::span<const std::uint8_t> grp, std::span<const std::uint8_t> pal);

// Writes `bytes` to `path` whole or not at all (through PendingFile).
WriteAnswer WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace grp
