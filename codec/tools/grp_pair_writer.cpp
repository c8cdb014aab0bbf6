#include "grp_pair_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "platform_layer.h"

namespace grp {
namespace fs = platform;
namespace {

// The modification time of `path` in nanoseconds, empty when it is missing.
std::optional<std::int64_t> ModifiedAt(const std::string& path) {
  const std::optional<fs::FileStamp> stamp = fs::StampOf(path);
  if (!stamp) return std::nullopt;
  return stamp->modified_ns;
}

constexpr char kTempMark[] = ".zedevgrp-";  // then six characters
constexpr std::size_t kTempName = sizeof kTempMark - 1 + 6;
constexpr char kRecordMark[] = ".zedevgrp-pair-";  // then six characters
constexpr std::size_t kRecordName = sizeof kRecordMark - 1 + 6;
constexpr char kRecordHead[] = "zedevgrp pair 1\n";
constexpr char kRecordEnd[] = "end\n";

// Temporary files not yet renamed or removed. Creating, renaming and
// removing one holds the lock, so the interrupt thread sees each file either
// whole in the set or gone from it, and never a pair half renamed.
std::mutex g_pending_lock;
std::set<std::string>& Pending() {
  static std::set<std::string> pending;
  return pending;
}

std::string DirOf(const std::string& path) {
  const std::string dir = fs::StringOf(fs::PathOf(path).parent_path());
  return dir.empty() ? "." : dir;
}

std::string NameOf(const std::string& path) { return fs::StringOf(fs::PathOf(path).filename()); }

// Ours: ".zedevgrp-XXXXXX", and ".NAME.zedevgrp-XXXXXX" as earlier versions
// named them.
bool IsTempName(const std::string& name) {
  return name.size() >= kTempName && name[0] == '.' &&
         name.compare(name.size() - kTempName, sizeof kTempMark - 1, kTempMark) == 0;
}

bool IsRecordName(const std::string& name) {
  return name.size() == kRecordName && name.compare(0, sizeof kRecordMark - 1, kRecordMark) == 0;
}

// A name of one file in the directory: no separator of this system, no
// drive, nothing that reads back otherwise.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && NameOf(name) == name;
}

std::string SystemText(int error_number) { return std::strerror(error_number); }

WriteAnswer Refused(WriteRefusal refusal, std::string path, std::string target, int error_number) {
  WriteAnswer a;
  a.refusal = refusal;
  a.path = std::move(path);
  a.target = std::move(target);
  a.system_error = error_number;
  return a;
}

// A pair being put in place: its four (or five) names in one directory.
struct PairRecord {
  std::string first_target, first_temp, second_target, second_temp, backup;
};

// Each field as its length, a colon, its bytes and a newline, so that any
// name a file system allows reads back as it was.
std::string FormatRecord(const PairRecord& r) {
  std::string text = kRecordHead;
  for (const std::string* field :
       {&r.first_target, &r.first_temp, &r.second_target, &r.second_temp, &r.backup})
    text += std::to_string(field->size()) + ":" + *field + "\n";
  return text + kRecordEnd;
}

// The record in `text`, or nothing when it is cut short or is not one of
// ours: only then were its renames begun.
std::optional<PairRecord> ParseRecord(const std::string& text) {
  std::size_t at = sizeof kRecordHead - 1;
  if (text.compare(0, at, kRecordHead) != 0) return std::nullopt;
  PairRecord r;
  for (std::string* field :
       {&r.first_target, &r.first_temp, &r.second_target, &r.second_temp, &r.backup}) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 4) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (text.size() - colon - 1 < length + 1 || text[colon + 1 + length] != '\n')
      return std::nullopt;
    *field = text.substr(colon + 1, length);
    at = colon + 2 + length;
  }
  if (text.compare(at, std::string::npos, kRecordEnd) != 0) return std::nullopt;
  const bool names_ok = IsPlainName(r.first_target) && IsPlainName(r.second_target) &&
                        IsTempName(r.first_temp) && IsTempName(r.second_temp) &&
                        (r.backup.empty() || IsTempName(r.backup));
  if (!names_ok) return std::nullopt;
  return r;
}

std::string ReadSmall(std::FILE* stream) {
  std::string text;
  char chunk[1024];
  std::size_t got;
  while (text.size() < 8192 && (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    text.append(chunk, got);
  return text;
}

// Finishes the pair that the record at `path` describes. Its temporary files
// are renamed only when none is newer than the record: they were complete
// when it was written (a newer file of such a name is another writer's, and
// the record is then no guide).
// The picture finished, or nothing when no file needed moving.
std::optional<std::string> FinishPair(const std::string& dir, const std::string& path,
                                      std::FILE* stream) {
  const std::optional<PairRecord> r = ParseRecord(ReadSmall(stream));
  if (!r) {
    fs::Remove(path);
    return std::nullopt;
  }
  const std::optional<std::int64_t> written = ModifiedAt(path);
  const std::pair<std::string, std::string> moves[] = {{r->first_temp, r->first_target},
                                                       {r->second_temp, r->second_target}};
  bool ours = written.has_value();
  for (const auto& [temp, target] : moves) {
    const std::optional<std::int64_t> made = ModifiedAt(fs::Join(dir, temp));
    ours = ours && (!made || *made <= *written);
  }
  bool moved = false;
  for (const auto& [temp, target] : moves) {
    const std::string from = fs::Join(dir, temp);
    if (ours && fs::KindOf(from) == fs::Kind::Regular)
      moved = fs::Rename(from, fs::Join(dir, target)) == 0 || moved;
  }
  if (!r->backup.empty()) fs::Remove(fs::Join(dir, r->backup));
  fs::Remove(path);
  if (!moved) return std::nullopt;
  return fs::Join(dir, r->second_target);
}

void RemovePendingAndEnd(int signal) {
  std::lock_guard<std::mutex> hold(g_pending_lock);
  for (const std::string& temp : Pending()) fs::Remove(temp);
  Pending().clear();
  // Ended with the lock held, so that no new temporary file appears meanwhile.
  fs::EndBySignal(signal);
}

}  // namespace

std::string WriteRefusalWords(const WriteAnswer& a) {
  const std::string system = SystemText(a.system_error);
  switch (a.refusal) {
    case WriteRefusal::None: return "";
    case WriteRefusal::CannotCreate: return "cannot create a file in " + a.path + ": " + system;
    case WriteRefusal::WriteFailed: return "write failed: " + system;
    case WriteRefusal::CannotWrite: return "cannot write " + a.path + ": " + system;
    case WriteRefusal::CannotRename: {
      std::string words = "cannot rename " + a.path + " to " + a.target + ": " + system;
      if (!a.replaced.empty()) words += " (and " + a.replaced + " was already replaced)";
      return words;
    }
    case WriteRefusal::DifferentDirectories:
      return "cannot write " + a.path + " and " + a.target +
             " as a pair: they lie in different directories";
    case WriteRefusal::IsDirectory: return "cannot write " + a.path + ": it is a directory";
  }
  return "";
}

void RemoveTemporariesOnInterrupt() { fs::WatchInterrupts(RemovePendingAndEnd); }

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const std::string dir = DirOf(target_);
  fs::DirLock shared(dir, false);
  std::lock_guard<std::mutex> hold(g_pending_lock);
  fs::NewFile made = fs::CreateHeldFile(dir, kTempMark);
  if (!made.stream) {
    Failed(Refused(WriteRefusal::CannotCreate, dir, "", made.error));
    return;
  }
  stream_ = std::move(made.stream);
  temp_ = std::move(made.path);
  Pending().insert(temp_);
}

PendingFile::~PendingFile() {
  if (!stream_ || committed_) return;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  fs::Remove(temp_);
  Pending().erase(temp_);
  stream_.reset();
}

bool PendingFile::Failed(WriteAnswer answer) {
  answer_ = std::move(answer);
  return false;
}

bool PendingFile::Write(std::span<const std::uint8_t> bytes) {
  if (!stream_) return false;
  int e = fs::WriteAll(stream_.get(), bytes.data(), bytes.size());
  errno = 0;
  if (e == 0 && std::fflush(stream_.get()) != 0) e = fs::WriteFailure();
  if (e != 0) return Failed(Refused(WriteRefusal::WriteFailed, temp_, "", e));
  return true;
}

bool PendingFile::Finish() {
  errno = 0;
  if (std::fflush(stream_.get()) != 0 || std::ferror(stream_.get())) {
    const int e = fs::WriteFailure();
    return Failed(Refused(WriteRefusal::CannotWrite, target_, "", e));
  }
  return true;
}

void PendingFile::Committed() {
  Pending().erase(temp_);
  stream_.reset();
  committed_ = true;
}

bool PendingFile::Commit() {
  if (!stream_ || !Finish()) return false;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  if (const int e = fs::Rename(temp_, target_); e != 0)
    return Failed(Refused(WriteRefusal::CannotRename, temp_, target_, e));
  Committed();
  return true;
}

WriteAnswer CommitPair(PendingFile& first, PendingFile& second) {
  for (PendingFile* f : {&first, &second})
    if (!f->stream_ || !f->Finish()) return f->answer_;
  const std::string dir = DirOf(second.target_);
  if (DirOf(first.target_) != dir)
    return Refused(WriteRefusal::DifferentDirectories, first.target_, second.target_, EXDEV);
  fs::DirLock exclusive(dir, true);
  std::lock_guard<std::mutex> hold(g_pending_lock);

  // A second name for the file `first` replaces, until `second` is in place.
  // Other runs wait for the directory's lock to create or remove temporary
  // files, so the name stays free between removing and linking it.
  const fs::Kind had = fs::KindOf(first.target_);
  std::string backup;
  if (had != fs::Kind::Missing) {
    fs::NewFile name = fs::CreateHeldFile(dir, kTempMark);
    if (name.stream) {
      name.stream.reset();
      fs::Remove(name.path);
      if (fs::HardLink(first.target_, name.path) == 0) backup = name.path;
    }
    // Without a second name (a directory, or no hard links here), only the
    // failure seen in advance can be avoided: a target that is a directory.
    if (backup.empty())
      for (PendingFile* f : {&first, &second})
        if (fs::KindOf(f->target_) == fs::Kind::Directory)
          return Refused(WriteRefusal::IsDirectory, f->target_, "", EISDIR);
  }
  auto drop_backup = [&] {
    if (!backup.empty()) fs::Remove(backup);
  };

  // The record of the pair, whole before the first rename. Without an old
  // `second`, a cut pair is a new `first` alone, which belongs to no other
  // version: no record is needed.
  fs::NewFile record;
  if (fs::KindOf(second.target_) != fs::Kind::Missing) {
    record = fs::CreateHeldFile(dir, kRecordMark);
    if (!record.stream) {
      drop_backup();
      return Refused(WriteRefusal::CannotCreate, dir, "", record.error);
    }
    const std::string text = FormatRecord({NameOf(first.target_), NameOf(first.temp_),
                                           NameOf(second.target_), NameOf(second.temp_),
                                           backup.empty() ? "" : NameOf(backup)});
    if (std::fwrite(text.data(), 1, text.size(), record.stream.get()) != text.size() ||
        std::fflush(record.stream.get()) != 0) {
      const int e = fs::WriteFailure();
      fs::Remove(record.path);
      drop_backup();
      return Refused(WriteRefusal::CannotWrite, record.path, "", e);
    }
  }
  auto drop_record = [&] {
    if (!record.stream) return;
    fs::Remove(record.path);
    record.stream.reset();
  };

  if (const int e = fs::Rename(first.temp_, first.target_); e != 0) {
    drop_record();
    drop_backup();
    return Refused(WriteRefusal::CannotRename, first.temp_, first.target_, e);
  }
  first.Committed();
  if (const int e = fs::Rename(second.temp_, second.target_); e != 0) {
    WriteAnswer refused = Refused(WriteRefusal::CannotRename, second.temp_, second.target_, e);
    if (!backup.empty())
      fs::Rename(backup, first.target_);
    else if (had == fs::Kind::Missing)
      fs::Remove(first.target_);
    else
      refused.replaced = first.target_;
    drop_record();
    return refused;
  }
  second.Committed();
  drop_backup();
  drop_record();
  return {};
}

Tidied TidyDirectory(const std::string& dir) {
  Tidied done;
  fs::DirLock exclusive(dir, true);
  // Records first: the temporary files they name are the pair's own.
  for (const std::string& name : fs::ListNames(dir)) {
    if (!IsRecordName(name)) continue;
    const std::string path = fs::Join(dir, name);
    if (const FilePtr held = fs::TakeUnheld(path))
      if (std::optional<std::string> picture = FinishPair(dir, path, held.get()))
        done.finished.push_back(std::move(*picture));
  }
  for (const std::string& name : fs::ListNames(dir)) {
    if (!IsTempName(name)) continue;
    const std::string path = fs::Join(dir, name);
    if (const FilePtr held = fs::TakeUnheld(path); held && fs::Remove(path) == 0)
      done.removed.push_back(path);
  }
  return done;
}

WriteAnswer WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  PendingFile file(path);
  if (!file.Write(bytes) || !file.Commit()) return file.answer();
  return {};
}

WriteAnswer WritePair(const std::string& grp_path, const std::string& pal_path,
                    std::span<const std::uint8_t> grp, std::span<const std::uint8_t> pal) {
  {
    static std::mutex lock;
    static std::set<std::string> tidied;
    const std::string dir = DirOf(grp_path);
    std::error_code ec;
    const std::string key = fs::StringOf(std::filesystem::weakly_canonical(fs::PathOf(dir), ec));
    std::lock_guard<std::mutex> hold(lock);
    if (!ec && tidied.insert(key).second) TidyDirectory(dir);
  }
  PendingFile grp_file(grp_path);
  if (!grp_file.Write(grp)) return grp_file.answer();
  PendingFile pal_file(pal_path);
  if (!pal_file.Write(pal)) return pal_file.answer();
  return CommitPair(pal_file, grp_file);
}

}  // namespace grp
