// Many files at once: expanding arguments into input files, planning the
// output of each, and running the conversions on all cores with a progress
// bar on a terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace grpconv {

struct Job {
  std::string input;
  std::string output;  // empty for info
  std::string error;   // set by planning or by the conversion; empty = success
  std::string text;    // what the conversion reports (info's description)
};

// One input file and the path its output keeps under an output directory.
struct Input {
  std::string path;
  std::string relative;
  bool from_directory = false;
  std::string error;  // the argument named nothing usable
};

// `s` with the ASCII letters A to Z in lower case.
std::string Lower(std::string s);

// Expands arguments: a directory gives every regular file below it whose
// extension is `extension` in any case (sorted), a pattern with * ? or [
// that names no file is matched with glob(3), anything else is taken as a
// file.
std::vector<Input> ExpandArguments(const std::vector<std::string>& args,
                                   const std::string& extension);

// Plans outputs with extension `out_extension`. With `out` empty each output
// lies beside its input; with one file input and `out` not a directory (and
// not ending in '/'), `out` is the output; otherwise `out` is a directory,
// created as needed, holding each output under its input's relative path.
// Two inputs that would write the same output fail, as does an output that
// would replace its input.
std::vector<Job> PlanJobs(const std::vector<Input>& inputs, const std::string& out,
                          const std::string& out_extension);

// Runs `work` on every job without an error, on `threads` threads (0: one a
// core). With `progress`, draws a bar on stderr until all are done.
void RunJobs(std::vector<Job>& jobs, unsigned threads, bool progress,
             const std::function<void(Job&)>& work);

}  // namespace grpconv
