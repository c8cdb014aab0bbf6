/*
 * Turns command-line arguments into a list of inputs, plans one job for each, and runs the jobs on
 * a pool of threads. A failure travels as text: an input's error is copied into its job, planning
 * may set one, and a job that has one is skipped when the work runs. Planning is single-threaded
 * and finishes its clash checks, directory creation and tidying before it returns the jobs, so the
 * threads share only the job vector and two counters. Directories made on the way are listed so
 * that the empty ones can be taken away after the run.
 */
#include "batch.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <thread>

#include "fs.h"
#include "grp_pair_writer.h"
#include "grp_report.h"
#include "printable.h"

namespace zedevgrp {
namespace fs = std::filesystem;
namespace {

using grp::platform::Join;
using grp::platform::StringOf;

bool HasPattern(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Whether `path` ends in a separator, and so names a directory.
bool EndsInSeparator(const std::string& path) {
  return !path.empty() && grp::FileNameStart(path.c_str(), path.size()) == path.size();
}

// Adds the files below `dir` whose extension is `extension` to `found`, each
// with its path below the directory walked first (`relative`, empty at
// the top), and an input with an error for every directory among them that
// cannot be listed; such a directory leaves the rest of the tree as it is.
// Symbolic links to directories are not followed.
void Walk(const std::string& dir, const std::string& relative, const std::string& extension,
          std::vector<Input>& found) {
  // Each level of the recursion has its own error code, so a failure in a subdirectory is reported
  // once, for that subdirectory, and not again for its parents.
  std::error_code ec;
  for (const DirectoryEntry& entry : ListDirectory(dir, ec)) {
    const std::string path = Join(dir, entry.name);
    const std::string below = relative.empty() ? entry.name : Join(relative, entry.name);
    // Only the entry's extension is lowered, so `extension` must arrive in lower case with its
    // dot, or nothing matches.
    if (entry.directory)
      Walk(path, below, extension, found);
    else if (entry.regular && Lower(StringOf(PathOf(entry.name).extension())) == extension)
      found.push_back({path, below, true, "", false});
  }
  // Tested after the loop, so whatever entries the listing did return are kept beside the error.
  if (ec) found.push_back({dir, "", true, "cannot list directory: " + ec.message(), false});
}

void AddDirectory(const std::string& dir, const std::string& extension, std::vector<Input>& out) {
  // A list of its own keeps the sort to this directory's files; the arguments keep the order they
  // were given in.
  std::vector<Input> found;
  Walk(dir, "", extension, found);
  std::sort(found.begin(), found.end(),
            [](const Input& a, const Input& b) { return a.path < b.path; });
  out.insert(out.end(), found.begin(), found.end());
}

// Makes the directory `dir` and those above it, adding each it made to
// `made` (the uppermost first); empty on success, else why not, naming the
// directory that could not be made.
std::string MakeDirectories(const fs::path& dir, std::vector<std::string>& made) {
  if (IsDirectory(StringOf(dir))) return "";
  // Climbs until a parent exists, or there is none to climb to. With only `a` present, `a/b/c`
  // gives {a/b/c, a/b}, and the loop further down makes a/b first.
  std::vector<fs::path> missing{dir};  // the deepest first
  while (missing.back().has_parent_path() && missing.back().parent_path() != missing.back() &&
         !Exists(StringOf(missing.back().parent_path())))
    missing.push_back(missing.back().parent_path());
  const std::string top = StringOf(missing.back());
  const std::string above = StringOf(missing.back().parent_path());
  if (!above.empty() && Exists(above) && !IsDirectory(above))
    return "cannot create directory " + top + ": " + above + " is not a directory";
  // The climb adds only names that do not exist, so this can hold only for `dir` itself.
  if (Exists(top) && !IsDirectory(top))
    return "cannot create directory " + top + ": a file of that name is in the way";
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string path = StringOf(*it);
    // On a later failure `made` still holds the directories already created, so the caller can
    // remove them.
    if (const int error = MakeDirectory(path); error == 0)
      made.push_back(path);
    else if (error != EEXIST || !IsDirectory(path))  // another run may make it meanwhile
      return "cannot create directory " + path + ": " + std::strerror(error);
  }
  return "";
}

// Runs one job; running out of memory, or any other exception, fails that
// job alone.
void Work(Job& job, const std::function<void(Job&)>& work) {
  // An exception that leaves a thread's function ends the whole process, so it is turned into the
  // job's error here. std::bad_alloc derives from std::exception and has to be caught first.
  try {
    work(job);
  } catch (const std::bad_alloc&) {
    job.error = job.output.empty() ? "not enough memory to describe it"
                                   : "not enough memory to convert it to " + job.output;
  } catch (const std::exception& e) {
    job.error = std::string("failed: ") + e.what();
  }
}

// The cores this process may run on: those of its affinity mask (taskset,
// a container's cpuset) where the system says, else all of them.
unsigned CoresToRunOn() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // hardware_concurrency may return 0 when the number is unknown; at least one thread is needed.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::vector<Input> ExpandArguments(const std::vector<std::string>& args,
                                   const std::string& extension) {
  std::vector<Input> out;
  for (const std::string& arg : args) {
    if (IsDirectory(arg)) {
      // Existence is tested before the pattern, so a file really named `a[1].png` is taken as
      // itself.
      AddDirectory(arg, extension, out);
    } else if (!Exists(arg) && HasPattern(arg)) {
      const std::vector<std::string> matches = MatchPattern(arg);
      if (matches.empty()) out.push_back({arg, "", false, "no file matches this pattern", true});
      for (const std::string& match : matches) {
        if (IsDirectory(match))
          AddDirectory(match, extension, out);
        else
          out.push_back({match, StringOf(PathOf(match).filename()), false, "", true});
      }
    } else {
      // A name that does not exist also lands here, with no error set at this stage.
      out.push_back({arg, StringOf(PathOf(arg).filename()), false, "", false});
    }
  }
  return out;
}

std::vector<Job> PlanJobs(const std::vector<Input>& inputs, const std::string& out,
                          const std::string& out_extension,
                          const std::function<std::string(const std::string&)>& refuse_input,
                          std::vector<std::string>* made_directories) {
  std::vector<std::string> made;
  std::vector<Job> jobs;
  std::error_code ec;
  // A pattern that matches just one file still makes `out` a directory, so the layout does not
  // depend on how many files happen to match.
  const bool single_file =
      inputs.size() == 1 && !inputs[0].from_directory && !inputs[0].from_pattern;
  const bool out_is_file =
      !out.empty() && single_file && !fs::is_directory(PathOf(out), ec) && !EndsInSeparator(out);
  const bool writes_palette = out_extension == ".GRP";
  // Every input by the file it is, so that no output replaces any of them.
  std::map<FileId, std::string> input_files;
  // All inputs are gathered before the first output is checked, because an early job's output
  // could be a later job's input. Keys are file identities, so another spelling of the same path
  // is recognised.
  for (const Input& in : inputs) {
    if (!in.error.empty()) continue;
    if (const std::optional<FileId> id = IdentityOf(in.path)) input_files.emplace(*id, in.path);
  }
  auto replaced_input = [&](const std::string& path) -> const std::string* {
    const std::optional<FileId> id = IdentityOf(path);
    if (!id) return nullptr;
    const auto it = input_files.find(*id);
    return it == input_files.end() ? nullptr : &it->second;
  };
  std::map<std::string, std::string> claimed;  // output -> input
  std::set<std::string> directories;           // where the outputs go
  for (const Input& in : inputs) {
    Job job{in.path, "", in.error, "", ""};
    // An input that already failed, or a run with no output extension, skips planning but still
    // becomes a job, so jobs match inputs one to one and in order.
    if (job.error.empty() && !out_extension.empty()) {
      fs::path target;
      if (out.empty()) {
        target = PathOf(grp::OutputName(in.path, out_extension));
      } else if (out_is_file) {
        target = PathOf(out);
      } else {
        target = PathOf(out) / PathOf(grp::OutputName(in.relative, out_extension));
      }
      job.output = target.string();
      // A picture named like a palette is refused by the conversion itself.
      if (writes_palette && !grp::EndsInPal(job.output.c_str(), job.output.size()))
        job.companion = grp::PalettePathFor(job.output);
      const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
      job.error = MakeDirectories(dir, made);
      // The first error stands: once one is set, the remaining output is not checked.
      for (const std::string& output : {job.output, job.companion}) {
        if (!job.error.empty() || output.empty()) continue;
        const std::string what = output == job.output ? "its output " : "its palette output ";
        if (const std::string* input = replaced_input(output)) {
          if (*input == in.path && refuse_input)
            if (std::string refusal = refuse_input(in.path); !refusal.empty()) {
              job.error = std::move(refusal);
              continue;
            }
          job.error = what + output + " would replace " +
                      (*input == in.path ? std::string("it") : "the input " + *input);
          continue;
        }
        // The first input to claim a path keeps it and the later one fails. The canonical form
        // makes `out/./a.png` and `out/a.png` one key, and works for files not yet written.
        auto [it, fresh] = claimed.emplace(fs::weakly_canonical(PathOf(output), ec).string(), in.path);
        if (!fresh) job.error = what + output + " is already the output of " + it->second;
      }
      if (job.error.empty()) directories.insert(dir.string());
    }
    jobs.push_back(std::move(job));
  }
  if (made_directories) *made_directories = std::move(made);
  // Only directories of jobs that passed planning are tidied, each once, and before this run has
  // temporary files of its own there.
  for (const std::string& dir : directories) {
    const grp::Tidied tidied = grp::TidyDirectory(dir);
    for (const std::string& picture : tidied.finished)
      std::fprintf(stderr,
                   "zedevgrp: finished putting %s and its palette in place, which an earlier "
                   "run was stopped in the middle of\n",
                   Printable(picture).c_str());
    for (const std::string& leftover : tidied.removed)
      std::fprintf(stderr, "zedevgrp: removed %s, left by an earlier run that was stopped\n",
                   Printable(leftover).c_str());
  }
  return jobs;
}

void RemoveEmptyDirectories(const std::vector<std::string>& made) {
  // Children come after their parents in `made`, so going backwards empties a parent before its
  // own turn.
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveEmptyDirectory(*it);
}

void RunJobs(std::vector<Job>& jobs, unsigned threads, bool progress,
             const std::function<void(Job&)>& work) {
  if (threads == 0) threads = CoresToRunOn();
  // Three jobs on eight cores get three threads; no jobs still give one, which finds nothing and
  // ends.
  threads = std::min<unsigned>(threads, std::max<std::size_t>(1, jobs.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto worker = [&] {
    // fetch_add hands each index to one thread only, so the jobs need no lock as long as the
    // vector is not resized meanwhile.
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      if (jobs[i].error.empty()) Work(jobs[i], work);
      // Skipped and failed jobs count too; otherwise the progress loop would not reach its end.
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  if (progress) {
    constexpr int kBarWidth = 30;
    for (;;) {
      // Loaded once per round, so the bar, the figures and the exit test agree.
      const std::size_t finished = done.load();
      // 7 of 20 jobs fill 7 * 30 / 20 = 10 places; an empty list shows a full bar and avoids
      // dividing by zero.
      const int filled = jobs.empty() ? kBarWidth
                                      : static_cast<int>(finished * kBarWidth / jobs.size());
      // The precision cuts the string of marks to `filled` and the padded empty string supplies
      // the blanks, so the string needs at least kBarWidth marks.
      std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "##############################",
                   kBarWidth - filled, "", finished, jobs.size());
      std::fflush(stderr);
      if (finished == jobs.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  // Destroying a thread that was not joined ends the process; joining also makes the workers'
  // results visible to the caller.
  for (std::thread& t : pool) t.join();
}

}  // namespace zedevgrp
