// Many files at once: expanding arguments into input files, planning the
// output of each, and running the conversions on all cores with a progress
// bar on a terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zedevgrp {

struct Job {
  std::string input;
  std::string output;  // empty for info
  std::string error;   // set by planning or by the conversion; empty = success
  std::string text;    // what the conversion reports (info's description)
  std::string companion;  // the palette a from-png output brings (empty otherwise)
};

// One input file and the path its output keeps under an output directory.
struct Input {
  std::string path;
  std::string relative;
  bool from_directory = false;
  std::string error;  // the argument named nothing usable
  bool from_pattern = false;  // matched by a pattern, which stands for several inputs
};

// `s` with the ASCII letters A to Z in lower case.
std::string Lower(std::string s);

// Expands arguments: a directory gives every regular file below it whose
// extension is `extension` in any case (sorted), and an input with an error
// for each directory below it that cannot be listed; a pattern with * ? or [
// that names no file is matched with glob(3) (on Windows by the system),
// anything else is taken as a file.
std::vector<Input> ExpandArguments(const std::vector<std::string>& args,
                                   const std::string& extension);

// Plans outputs with extension `out_extension`. With `out` empty each output
// lies beside its input; with one file named as itself (not found in a
// directory, nor matched by a pattern) and `out` not a directory (and not
// ending in a separator: '/', on Windows '\\' too), `out` is the output;
// otherwise `out` is a directory, created as needed, holding each output
// under its input's relative path.
// An output with the extension .GRP is a picture and brings its palette
// (grp::PalettePathFor), which is planned and checked as an output too.
// Two inputs that would write the same output fail, as does an output that
// would replace an input, and one whose directory cannot be made; but an
// output that would replace its own input fails with `refuse_input`'s answer
// for that input when it has one (from-png of X.GRP: the cause is that X.GRP
// is not a PNG). The pairs a killed run left cut in the output directories
// are finished and its temporary files removed, each named on stderr.
// The directories planning made are added to `made_directories`, when
// given, the uppermost first.
std::vector<Job> PlanJobs(
    const std::vector<Input>& inputs, const std::string& out, const std::string& out_extension,
    const std::function<std::string(const std::string& input)>& refuse_input = nullptr,
    std::vector<std::string>* made_directories = nullptr);

// Removes those of `made` (as PlanJobs gives them) that are empty, the
// deepest first: what a run that wrote nothing into them leaves.
void RemoveEmptyDirectories(const std::vector<std::string>& made);

// Runs `work` on every job without an error, on `threads` threads (0: one a
// core this process may run on). With `progress`, draws a bar on stderr until all are done. A job
// that runs out of memory (std::bad_alloc) fails with that cause; the others
// go on.
void RunJobs(std::vector<Job>& jobs, unsigned threads, bool progress,
             const std::function<void(Job&)>& work);

}  // namespace zedevgrp
