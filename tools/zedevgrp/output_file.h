// Files that appear whole or not at all: written under a hidden temporary
// name in the target's directory and renamed over the target once complete.
//
// A temporary file is created once and written only through the handle that
// created it, never reopened by name, so that removing it (on an interrupt,
// or after a failure) is final. While its handle is open it holds an
// exclusive flock(2): a temporary file nobody holds was left by a run that
// was killed, and a later run over the same directory removes it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zedevgrp {

// Reads the process's file-creation mask once; call before starting threads.
void InitFileMode();

// From now on SIGINT, SIGTERM and SIGHUP remove every temporary file not yet
// renamed before they end the process as they would have. Call before
// starting threads: it blocks those signals in every thread and takes them
// on one thread of its own.
void RemoveTemporariesOnInterrupt();

class PendingFile {
 public:
  // Creates an empty temporary file beside `target`. ok() tells whether that
  // worked; error() says why not.
  explicit PendingFile(std::string target);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool ok() const { return stream_ != nullptr; }
  const std::string& error() const { return error_; }
  // Where the contents go; stays this object's (do not close it).
  std::FILE* stream() const { return stream_; }
  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  // Finishes writing and renames the temporary file to the target. False
  // with error() set on failure, in which case the temporary file is removed
  // by the destructor.
  bool Commit();

 private:
  friend bool CommitPair(PendingFile&, PendingFile&, std::string&);
  bool Finish();            // flushes the stream; false with error_ set
  void Committed();         // the target now holds the file: forget the temporary name

  std::string target_;
  std::string temp_;
  std::string error_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
};

// Puts two files of one directory in place as one step: `first` is renamed
// first and `second` last, and when `second` cannot be renamed, the file
// that `first` replaced is put back (or `first` removed when there was none),
// so both targets change or neither does. Other zedevgrp runs wait while a
// pair is renamed, so that two runs writing the same pair leave the pair of
// one of them. False with `error` set on failure.
bool CommitPair(PendingFile& first, PendingFile& second, std::string& error);

// Removes the temporary files in `dir` that no running zedevgrp holds (left
// by a run that was killed) and returns their paths.
std::vector<std::string> RemoveLeftovers(const std::string& dir);

// Writes `size` bytes to `file` and flushes it.
bool WriteBytes(std::FILE* file, const void* data, std::size_t size, std::string& error);

// True when `a` and `b` name the same file: the same file on disk when both
// exist (hard links and case-folding file systems included), else the same
// path once made absolute and normal.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace zedevgrp
