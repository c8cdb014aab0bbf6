// Files that appear whole or not at all: written under a hidden temporary
// name in the target's directory and renamed over the target once complete.
#pragma once

#include <string>

namespace grpconv {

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

  bool ok() const { return !temp_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  // Renames the temporary file to the target. False with error() set on
  // failure, in which case the temporary file is removed by the destructor.
  bool Commit();

 private:
  std::string target_;
  std::string temp_;
  std::string error_;
  bool committed_ = false;
};

// Writes `size` bytes to `path` (which must exist or be creatable).
bool WriteBytes(const std::string& path, const void* data, std::size_t size, std::string& error);

}  // namespace grpconv
