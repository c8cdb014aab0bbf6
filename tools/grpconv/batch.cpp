/*
 * Turns command-line arguments into a list of inputs, gives each input an output path, and runs a
 * caller's function over the resulting jobs on several threads. Problems travel as text in the
 * `error` field: a bad argument becomes an `Input` with an error, planning copies it into the
 * `Job` and may add its own, and the worker threads skip such jobs. Planning creates the output
 * directories, so it touches the disk before a conversion starts.
 */
#include "batch.h"

#include <glob.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

namespace grpconv {
namespace fs = std::filesystem;
namespace {

bool HasPattern(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// If listing fails part way, the files found so far are dropped and a single failed entry stands
// for the whole directory.
void AddDirectory(const fs::path& dir, const std::string& extension, std::vector<Input>& out) {
  std::vector<Input> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (Lower(it->path().extension().string()) != extension) continue;
    found.push_back({it->path().string(), fs::relative(it->path(), dir, ec).string(), true, ""});
  }
  if (ec) {
    out.push_back({dir.string(), "", false, "cannot list directory: " + ec.message()});
    return;
  }
  // Directory iteration has no defined order; sorting keeps job order, and so which input claims a
  // shared output first, repeatable.
  std::sort(found.begin(), found.end(),
            [](const Input& a, const Input& b) { return a.path < b.path; });
  out.insert(out.end(), found.begin(), found.end());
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
    std::error_code ec;
    // An existing name is taken literally before globbing is tried, so a file really called
    // `a[1].grp` isn't read as a pattern.
    if (fs::is_directory(arg, ec)) {
      AddDirectory(arg, extension, out);
    } else if (!fs::exists(arg, ec) && HasPattern(arg)) {
      glob_t matches{};
      if (glob(arg.c_str(), 0, nullptr, &matches) != 0 || matches.gl_pathc == 0) {
        out.push_back({arg, "", false, "no file matches this pattern"});
      } else {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
          const std::string match = matches.gl_pathv[i];
          if (fs::is_directory(match, ec))
            AddDirectory(match, extension, out);
          else
            out.push_back({match, fs::path(match).filename().string(), false, ""});
        }
      }
      globfree(&matches);
    } else {
      out.push_back({arg, fs::path(arg).filename().string(), false, ""});
    }
  }
  return out;
}

std::vector<Job> PlanJobs(const std::vector<Input>& inputs, const std::string& out,
                          const std::string& out_extension) {
  std::vector<Job> jobs;
  std::error_code ec;
  // A directory that yields one file still counts as a directory, so `out` is then not taken as a
  // file name.
  const bool single_file = inputs.size() == 1 && !inputs[0].from_directory;
  const bool out_is_file = !out.empty() && single_file && !fs::is_directory(out, ec) &&
                           out.back() != '/';
  // Keys are canonical paths, so two spellings of one output collide; the first input keeps it and
  // later ones fail.
  std::map<std::string, std::string> claimed;  // output -> input
  for (const Input& in : inputs) {
    Job job{in.path, "", in.error, ""};
    if (job.error.empty() && !out_extension.empty()) {
      fs::path target;
      if (out.empty()) {
        target = fs::path(in.path).replace_extension(out_extension);
      } else if (out_is_file) {
        target = out;
      } else {
        // With `out` "out" and extension ".png", relative path "sub/a.grp" becomes
        // "out/sub/a.png".
        target = (fs::path(out) / in.relative).replace_extension(out_extension);
      }
      job.output = target.string();
      if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
      const fs::path canonical_out = fs::weakly_canonical(target, ec);
      const fs::path canonical_in = fs::weakly_canonical(in.path, ec);
      auto [it, fresh] = claimed.emplace(canonical_out.string(), in.path);
      if (canonical_out == canonical_in)
        job.error = "its output " + job.output + " would replace it";
      else if (!fresh)
        job.error = "its output " + job.output + " is already the output of " + it->second;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// `work` runs concurrently on different jobs, so state it shares needs its own locking, and an
// exception escaping it would end the process.
void RunJobs(std::vector<Job>& jobs, unsigned threads, bool progress,
             const std::function<void(Job&)>& work) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Three jobs on eight cores start three threads; an empty list still starts one, which exits at
  // once.
  threads = std::min<unsigned>(threads, std::max<std::size_t>(1, jobs.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      if (jobs[i].error.empty()) work(jobs[i]);
      // Skipped jobs count too, or the progress loop would never reach the total.
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  if (progress) {
    constexpr int kBarWidth = 30;
    for (;;) {
      const std::size_t finished = done.load();
      // With 7 of 20 jobs done, 7 * 30 / 20 fills 10 cells; an empty list shows a full bar and
      // avoids dividing by zero.
      const int filled = jobs.empty() ? kBarWidth
                                      : static_cast<int>(finished * kBarWidth / jobs.size());
      std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "##############################",
                   kBarWidth - filled, "", finished, jobs.size());
      std::fflush(stderr);
      if (finished == jobs.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  // The workers hold references to this function's locals, so they must finish before it returns.
  for (std::thread& t : pool) t.join();
}

}  // namespace grpconv
