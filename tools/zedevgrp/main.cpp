// zedevgrp: GRP pictures to PNG (or BMP) and back, and what a GRP file holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "diff.h"
#include "fresh_memory.h"
#include "fs.h"
#include "grp_examine.h"
#include "grp_form_override.h"
#include "grp_pair_writer.h"
#include "grp_report.h"
#include "memory_budget.h"
#include "png_io.h"
#include "printable.h"
#include "show.h"
#include "thumbnail.h"
#include "thumbnail_cache.h"
#include "zedev_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // at least one file failed
constexpr int kExitUsage = 2;   // the command line itself is wrong

// The text repeats rules enforced elsewhere, such as the levels 0 to 9 and the exit statuses.
// Nothing checks one against the other, so a change to either has to be made in both.
constexpr char kUsage[] =
    "usage:\n"
    "  zedevgrp to-png PICTURE... [-o DIR_OR_FILE] [--palette FILE] [--bmp]\n"
    "                 [--level N | --fast]\n"
    "  zedevgrp from-png IMAGE.png... [-o PICTURE.GRP | -o DIR]\n"
    "                   [--like ORIGINAL.GRP | --like DIR] [--palette ORIGINAL.PAL]\n"
    "  zedevgrp info PICTURE... [--palette FILE]\n"
    "  zedevgrp diff A.GRP B.GRP [-o DIFF.png]\n"
    "  zedevgrp thumbnail PICTURE OUTPUT.png SIZE [--palette FILE]\n"
    "  zedevgrp thumbnail-cache DIR_OR_PICTURE... [-q] [-v] [-j N]\n"
    "  zedevgrp show PICTURE... [--protocol kitty|sixel|blocks] [--palette FILE]\n"
    "\n"
    "to-png    decodes each GRP picture with its palette (NAME.PAL, else NAMEA.PAL\n"
    "          beside it, or --palette FILE) into an indexed PNG whose 256-entry\n"
    "          palette is the picture's colour table and whose pixels are its\n"
    "          indices; --bmp writes an 8-bit BMP instead.\n"
    "from-png  encodes an indexed PNG (indices 0 to 254, those of 128 and up\n"
    "          black), or any other PNG of at most 128 colours after reduction\n"
    "          to 5 bits per channel, as PICTURE.GRP and its palette PICTURE.PAL.\n"
    "          --like ORIGINAL.GRP keeps the original's palette file byte for byte\n"
    "          and its indices: each pixel takes the original's index at its\n"
    "          position when that entry has its colour, else the lowest entry of\n"
    "          its colour (colours compared at the palette's 5 bits a channel);\n"
    "          a colour the palette lacks refuses the picture, listed with its\n"
    "          pixel count and first pixel. The size must be the original's.\n"
    "          --palette ORIGINAL.PAL does the same with a palette alone, for a\n"
    "          picture of any size (with --like: that palette, not the\n"
    "          original's).\n"
    "          --like DIR takes each image's original from the folder DIR:\n"
    "          NAME.png goes back onto DIR/NAME.GRP (else DIR/NAME.grp) and its\n"
    "          palette; an image without one there is refused.\n"
    "info      prints size, palette, token counts, what the plug-in and to-png\n"
    "          do with each file, and why a file is refused.\n"
    "diff      whether two pictures, each with its palette, are the same picture:\n"
    "          identical bytes, identical indices, identical colours on other\n"
    "          indices (which the game draws differently), or different; the\n"
    "          pixels that differ and their box. -o DIFF.png draws B's differing\n"
    "          pixels in their colour over a faded copy. Exit status as cmp's:\n"
    "          0 the same, 1 different, 2 trouble.\n"
    "thumbnail writes PICTURE as a PNG at most SIZE pixels on its longer side\n"
    "          (never enlarged) into OUTPUT.png, overwriting it in place, as\n"
    "          desktop thumbnail services call it.\n"
    "thumbnail-cache  fills the desktop's thumbnail cache (~/.cache/thumbnails) for\n"
    "          every picture found, where file managers look before they run a\n"
    "          thumbnailer; only thumbnails out of date are written.\n"
    "show      prints pictures in the terminal (kitty graphics, sixel, or half\n"
    "          blocks) under their names, fitted to its width and height.\n"
    "\n"
    "A picture without the end mark FF FF after its last row is converted and\n"
    "accepted by info, as the plug-in's decoder reads it, though the plug-in does\n"
    "not list such a file (info says so). A picture named like a palette (*pal)\n"
    "is refused by both unless --palette is given.\n"
    "\n"
    "PICTURE and IMAGE may be files, directories (searched for *.grp or *.png\n"
    "in any case) or quoted patterns. Without -o each output lies beside its\n"
    "input; with several inputs, a directory or a pattern (however many files\n"
    "it matches), or ending in a separator, -o names a directory, made\n"
    "as needed and removed again if nothing was written into it. Outputs are\n"
    "written under a temporary name and renamed when complete (a GRP and its\n"
    "PAL together); the next run there finishes a pair a killed run left half\n"
    "renamed, and removes the temporary files it left. A file that changes\n"
    "while it is read is refused. Large pictures wait for each other within a\n"
    "memory budget.\n"
    "Messages print a name's control characters and bytes that are not UTF-8\n"
    "as \\xHH.\n"
    "\n"
    "options:\n"
    "  -o, --output PATH   output file (one input) or directory\n"
    "      --palette FILE  use this palette file for every picture (from-png:\n"
    "                      keep it, see above)\n"
    "      --like GRP|DIR  from-png: keep this original's palette and indices, or\n"
    "                      each image's original of its name in DIR\n"
    "      --bmp           to-png: write 8-bit BMP files\n"
    "      --level N       to-png: PNG compression from 0 (none, fastest) to 9\n"
    "                      (smallest); default 6\n"
    "      --fast          to-png: the same as --level 1\n"
    "  -j, --jobs N        conversions at once (default: one per core it may run on)\n"
    "  -q, --quiet         no progress bar and no summary line\n"
    "  -v, --verbose       name every file converted\n"
    "  -h, --help          this text\n"
    "      --version       print zedevgrp's version\n"
    "\n"
    "exit status: 0 all files done, 1 some file failed or was refused,\n"
    "2 the command line is wrong.\n";

// Returns the status so that a caller can write `return UsageError(...)`, also where an
// optional<int> is expected. The message may quote arguments, hence Printable.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "zedevgrp: %s\ntry 'zedevgrp --help'\n",
               zedevgrp::Printable(message).c_str());
  return kExitUsage;
}

// Filled by ParseCommandLine, then given to the command, which decides what applies to it. An
// empty string means that the option was not given.
struct Options {
  std::string command;
  std::vector<std::string> inputs;
  std::string output;
  std::string palette;
  std::string like;
  bool bmp = false;
  int level = -1;  // -1: not given
  bool quiet = false;
  bool verbose = false;
  // 0 can only mean not given, because -j refuses numbers below 1; it is passed on to RunJobs as
  // it is.
  unsigned jobs = 0;
};

// Reads the command line into `opt`. Returns an exit status when there is
// nothing more to do (--help, --version, a usage error), else nothing.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& opt) {
  // Set by "--", after which each argument is taken as a name even if it begins with a dash.
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps `i` past the value, so the loop does not read it again as an argument. Whatever
    // follows is taken, even if it looks like an option: in "-o --bmp" the output is named
    // "--bmp".
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // The size test comes first, so a[0] is read only from a string of two or more characters. A
    // lone "-" and an empty argument thus count as names. The first name is the command and the
    // later ones are its inputs.
    if (options_done || a.size() < 2 || a[0] != '-') {
      if (opt.command.empty())
        opt.command = a;
      else
        opt.inputs.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "-h" || a == "--help") {
      // Acts as soon as it is reached: an error further left is reported instead, while anything
      // to the right is not looked at.
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::fputs("zedevgrp " ZEDEV_VERSION_TEXT "\n", stdout);
      return kExitOk;
    } else if (a == "-o" || a == "--output") {
      const char* v = value();
      if (!v) return UsageError(a + " needs a path");
      opt.output = v;
    } else if (a == "--palette") {
      const char* v = value();
      if (!v) return UsageError("--palette needs a file");
      opt.palette = v;
    } else if (a == "--like") {
      const char* v = value();
      if (!v) return UsageError("--like needs the original GRP picture");
      opt.like = v;
    } else if (a == "--bmp") {
      opt.bmp = true;
    } else if (a == "--level" || a == "--fast") {
      // --fast takes no value and goes through the same check as --level 1. When both are given,
      // the last one wins.
      const char* v = a == "--fast" ? "1" : value();
      // Exactly one digit is accepted, so "10" and "-1" are refused, and the digit's distance from
      // '0' is the level: '6' gives 6.
      if (!v || std::strlen(v) != 1 || *v < '0' || *v > '9')
        return UsageError("--level needs a number from 0 to 9");
      opt.level = *v - '0';
    } else if (a == "-q" || a == "--quiet") {
      opt.quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      opt.verbose = true;
    } else if (a == "-j" || a == "--jobs") {
      const char* v = value();
      char* end = nullptr;
      const long n = v ? std::strtol(v, &end, 10) : 0;
      // Testing `v` first matters, since `end` stays null without a value. "4x" stops at the x and
      // is refused, an empty string gives 0, and a number too large for long comes back as its
      // limit, so the range test refuses both.
      if (!v || *end != '\0' || n < 1 || n > 1024)
        return UsageError(a + " needs a number from 1 to 1024");
      opt.jobs = static_cast<unsigned>(n);
    } else {
      return UsageError("unknown option " + a);
    }
  }
  // Nothing returned means carry on; main still has to check that a command was named.
  return std::nullopt;
}

// ---------------------------------------------------------------- thumbnail

int DiffCommand(const Options& opt) {
  if (opt.inputs.size() != 2) return UsageError("diff needs two pictures, A.GRP B.GRP");
  // The level's default is -1, so testing for 0 and up also catches an explicit --level 0.
  if (opt.bmp || opt.level >= 0 || !opt.palette.empty() || !opt.like.empty())
    return UsageError("diff takes only -o DIFF.png; each picture has its own palette");
  // Memory running out is trouble, as cmp counts it, not a difference.
  try {
    // The result is used directly as the exit status, without going through the kExit values.
    return zedevgrp::DiffPictures(opt.inputs[0], opt.inputs[1], opt.output);
  } catch (const std::bad_alloc&) {
    // Caught here because main's own handler returns kExitFailed, which is 1, and for diff 1 means
    // that the pictures differ.
    std::fputs("zedevgrp: not enough memory\n", stderr);
    return zedevgrp::kDiffTrouble;
  }
}

int ThumbnailCommand(const Options& opt) {
  if (opt.inputs.size() != 3) return UsageError("thumbnail needs PICTURE OUTPUT.png SIZE");
  if (opt.bmp || !opt.output.empty()) return UsageError("thumbnail takes no -o and no --bmp");
  if (!opt.like.empty()) return UsageError("--like belongs to from-png");
  char* end = nullptr;
  const long size = std::strtol(opt.inputs[2].c_str(), &end, 10);
  // "128px" leaves `end` on the p and is refused, and an empty argument gives 0, which is below
  // the range. The upper bound also makes the cast to 32 bits below lossless.
  if (*end != '\0' || size < 1 || size > 65536)
    return UsageError("thumbnail SIZE must be a number from 1 to 65536");
  std::string error;
  try {
    error = zedevgrp::WriteThumbnail(opt.inputs[0], opt.palette, opt.inputs[1],
                                     static_cast<std::uint32_t>(size));
  } catch (const std::bad_alloc&) {
    // Turned into an ordinary error text, so that the message names the picture as for any other
    // failure.
    error = "not enough memory to make its thumbnail";
  }
  if (error.empty()) return kExitOk;
  std::fprintf(stderr, "zedevgrp: %s\n", zedevgrp::Printable(opt.inputs[0] + ": " + error).c_str());
  return kExitFailed;
}

// ---------------------------------------------------------------- batches

// A command that runs over many files: which inputs it takes, what it writes
// beside them, the work for one file, and how its results are told.
struct Batch {
  // Used for more than directories alone: RunBatch hands it to ExpandArguments together with all
  // the inputs.
  const char* input_extension;  // what directories are searched for
  const char* what;             // the inputs' kind, for "no ... files found"
  std::string output_extension;  // empty: writes nothing
  // Called through RunJobs, which may have several jobs going at once. It should write only to its
  // own Job and to its own locals, and only read what it captures. It leaves `error` empty on
  // success.
  std::function<void(zedevgrp::Job&)> work;
  bool describes = false;  // info: the text goes to stdout, refusals counted as such
  // Why an input that its own output would replace cannot be converted at
  // all, when that is the cause to tell (see PlanJobs).
  std::function<std::string(const std::string&)> refuse_input = nullptr;
};

// Checks the options that belong to some commands only, in the order users
// have always seen their complaints.
std::optional<int> CheckOptionsFor(const Options& opt) {
  // Each check returns at once, so only the first complaint is printed. Nothing returned means
  // that the options fit the command.
  const bool to_png = opt.command == "to-png";
  if (opt.inputs.empty()) return UsageError(opt.command + " needs at least one file");
  if (opt.bmp && !to_png) return UsageError("--bmp belongs to to-png");
  // A level of 0 is a real choice, so "given" is tested as 0 and up rather than as nonzero.
  if (opt.level >= 0 && !to_png) return UsageError("--level and --fast belong to to-png");
  if (!opt.like.empty() && opt.command != "from-png")
    return UsageError("--like belongs to from-png");
  // The folder test looks at the disk, and the order of the conditions keeps it for the case of
  // several inputs with --like.
  if (!opt.like.empty() && opt.inputs.size() != 1 && !zedevgrp::IsDirectory(opt.like))
    return UsageError("--like takes one image, the edit of that picture, or a folder of originals");
  if (!opt.output.empty() && opt.command == "info")
    return UsageError("info writes no files; -o does not apply");
  return std::nullopt;
}

// Prints each job's result and the summary; the exit status.
int Report(const Options& opt, const Batch& batch, const std::vector<zedevgrp::Job>& jobs) {
  // Counts the jobs whose error is not empty; a single one makes the exit status 1. Results come
  // out in the order of `jobs`, whatever order they finished in.
  std::size_t failed = 0;
  for (const zedevgrp::Job& job : jobs) {
    // The description goes out without Printable, which would escape the line breaks it consists
    // of. InfoCommand has already made the names in it printable.
    if (batch.describes) {
      // The description's names are printable already; its lines are its own.
      std::fputs(job.text.c_str(), stdout);
      // "refused" is the mark InfoCommand sets when the description already tells the reason. Any
      // other text is an error that the description does not cover, so it is printed here.
      // Changing the word in one place only would print a second, empty-sounding reason.
      if (!job.error.empty() && job.error != "refused")
        std::fprintf(stdout, "  refused:  %s\n", zedevgrp::Printable(job.error).c_str());
    } else if (!job.error.empty()) {
      std::fprintf(stderr, "zedevgrp: %s\n",
                   zedevgrp::Printable(job.input + ": " + job.error).c_str());
    } else if (opt.verbose) {
      std::fprintf(stderr, "%s\n", zedevgrp::Printable(job.text).c_str());
    }
    // Adds 1 for an error and 0 otherwise.
    failed += !job.error.empty();
  }
  // Flushed before the summary goes to stderr, so that the two keep their order when both reach
  // the same terminal.
  std::fflush(stdout);
  // Five jobs of which two failed give "3 converted, 2 failed"; --quiet drops this line but not
  // the errors above.
  if (!opt.quiet) {
    if (batch.describes)
      std::fprintf(stderr, "%zu accepted, %zu refused\n", jobs.size() - failed, failed);
    else
      std::fprintf(stderr, "%zu converted, %zu failed\n", jobs.size() - failed, failed);
  }
  return failed == 0 ? kExitOk : kExitFailed;
}

// The common path of the commands that run over many files: check the options, expand the inputs,
// settle what -o means, plan the jobs, run them, tidy up and report. Errors in the command line
// return before any job is planned, so they leave no output behind.
int RunBatch(const Options& opt, const Batch& batch) {
  if (const std::optional<int> refused = CheckOptionsFor(opt)) return *refused;
  // Set only when given, so that the PNG writer otherwise keeps its default, and before RunJobs so
  // that it holds for the whole batch.
  if (opt.level >= 0) zedevgrp::SetPngLevel(opt.level);
  // Both calls prepare the process as a whole and therefore come before RunJobs starts any work.
  grp::ShareMallocArenasUnderAddressLimit();
  grp::RemoveTemporariesOnInterrupt();
  const std::vector<zedevgrp::Input> inputs =
      zedevgrp::ExpandArguments(opt.inputs, batch.input_extension);
  // Finding nothing is a failure with status 1, not a usage error: the command line was well
  // formed.
  if (inputs.empty()) {
    std::fprintf(stderr, "zedevgrp: no %s files found\n", batch.what);
    return kExitFailed;
  }
  const std::string& extension = batch.output_extension;
  // Decided by how the input was named, not only by the count: a pattern or directory that yields
  // a single file still makes -o a directory, so the meaning of -o does not change with the number
  // of files found.
  const bool one_named_file =
      inputs.size() == 1 && !inputs[0].from_directory && !inputs[0].from_pattern;
  if (!opt.output.empty() && !one_named_file) {
    // Several outputs go to a directory; one named like an output file is
    // almost certainly a mistake, not a directory to create. A pattern
    // stands for several inputs, however many it matched this time.
    const std::string tail = zedevgrp::Lower(zedevgrp::PathOf(opt.output).extension().string());
    // With an error code the test does not throw; a path that does not exist simply is not a
    // directory. An existing directory passes even if its name ends in the output extension.
    std::error_code ec;
    if (!std::filesystem::is_directory(zedevgrp::PathOf(opt.output), ec) &&
        tail == zedevgrp::Lower(extension))
      return UsageError("-o " + opt.output + " names a file, but there are several inputs" +
                        (inputs.size() == 1 ? " (a pattern may match more)" : "") +
                        "; give a directory");
  }
  // PlanJobs records here the directories it makes, and RemoveEmptyDirectories gets the list after
  // the jobs are done. Calling it earlier could remove a directory that a job is about to write
  // into.
  std::vector<std::string> made;
  std::vector<zedevgrp::Job> jobs =
      zedevgrp::PlanJobs(inputs, opt.output, extension, batch.refuse_input, &made);
  // A bar is drawn only for more than one job and only on a terminal, so a redirected stderr
  // receives plain messages.
  const bool progress = !opt.quiet && zedevgrp::StderrIsTerminal() && jobs.size() > 1;
  zedevgrp::RunJobs(jobs, opt.jobs, progress, batch.work);
  // A folder made for outputs that all failed is not left behind empty.
  zedevgrp::RemoveEmptyDirectories(made);
  return Report(opt, batch, jobs);
}

// The lambda captures locals by reference, which holds because RunBatch runs the jobs and reports
// before it returns.
int ToPngCommand(const Options& opt) {
  const zedevgrp::ImageKind kind = opt.bmp ? zedevgrp::ImageKind::Bmp : zedevgrp::ImageKind::Png;
  return RunBatch(opt, {".grp", "GRP", opt.bmp ? ".bmp" : ".png", [&](zedevgrp::Job& job) {
                          // Local to the call, so jobs running side by side do not share it.
                          // ConvertToImage fills it with the palette path that the text names.
                          std::string palette_used;
                          job.error = zedevgrp::ConvertToImage(job.input, opt.palette, job.output,
                                                               kind, palette_used);
                          // Set even after a failure, but Report prints it only with --verbose and
                          // when the error is empty.
                          job.text = job.input + " + " + palette_used + " -> " + job.output;
                        }});
}

// The original of the image `image` in the folder `folder`: the picture of
// the image's name there (NAME.png: NAME.GRP, else NAME.grp), read as
// LoadKeptOriginal reads it. Empty on success, else why not.
std::string LoadOriginalIn(const std::string& folder, const std::string& image,
                           const std::string& palette, grp::KeptOriginal& out) {
  const std::filesystem::path name = zedevgrp::PathOf(image).filename();
  // The candidate paths, in order of preference, for the image's name moved into the folder; the
  // image's own directory plays no part, since only its filename is kept.
  const std::vector<std::string> names =
      grp::OriginalNamesBeside(grp::platform::StringOf(zedevgrp::PathOf(folder) / name));
  for (const std::string& original : names)
    if (zedevgrp::Exists(original)) {
      // The first candidate that exists settles the matter: if it is refused, its reason is
      // returned and the next name is not tried.
      const grp::LoadAnswer loaded =
          grp::LoadKeptOriginal(original, palette, grp::platform::FileKindAt, out);
      return loaded.ok() ? std::string() : grp::LoadRefusalWords(loaded);
    }
  // Names only the preferred spelling. front() needs the list to hold at least one name.
  return "no original " + grp::platform::StringOf(zedevgrp::PathOf(names.front()).filename()) +
         " in " + folder;
}

// Without --like and --palette each image is encoded with a palette of its own. With either, the
// pixels are mapped onto an existing palette, which comes from one original for the whole batch or
// from a folder with one original per image.
int FromPngCommand(const Options& opt) {
  if (opt.like.empty() && opt.palette.empty())
    return RunBatch(opt, {".png", "PNG", ".GRP",
                          [](zedevgrp::Job& job) {
                            std::string pal_path;
                            job.error = zedevgrp::ConvertFromPng(job.input, job.output, pal_path);
                            job.text = job.input + " -> " + job.output + " + " + pal_path;
                          },
                          false, zedevgrp::NotPngRefusal});
  // RunBatch makes this check too, but only after the original would have been loaded. Doing it
  // here first reports a wrong command line before any trouble with that file.
  if (const std::optional<int> refused = CheckOptionsFor(opt)) return *refused;
  // One original for the one image, loaded once; or, with a folder, each
  // image's own, loaded by its job.
  const bool like_folder = !opt.like.empty() && zedevgrp::IsDirectory(opt.like);
  // Declared outside the jobs because all of them read it; it stays empty when --like names a
  // folder.
  grp::KeptOriginal kept;
  // Also taken when only --palette was given; `opt.like` is then passed on empty. A failure here
  // ends the command before any job is planned, as no image could be converted.
  if (!like_folder) {
    if (const grp::LoadAnswer loaded =
            grp::LoadKeptOriginal(opt.like, opt.palette, grp::platform::FileKindAt, kept);
        !loaded.ok()) {
      std::fprintf(stderr, "zedevgrp: %s\n",
                   zedevgrp::Printable(grp::LoadRefusalWords(loaded)).c_str());
      return kExitFailed;
    }
  }
  return RunBatch(opt, {".png", "PNG", ".GRP",
                        [&](zedevgrp::Job& job) {
                          // One per job, so that each image's original is freed with its job and
                          // none is shared between jobs running at once.
                          grp::KeptOriginal own;
                          if (like_folder) {
                            job.error = LoadOriginalIn(opt.like, job.input, opt.palette, own);
                            // Leaves with the error set and no output written; Report puts the
                            // image's name in front of it.
                            if (!job.error.empty()) return;
                          }
                          // A reference, so the shared original is not copied for each image.
                          const grp::KeptOriginal& use = like_folder ? own : kept;
                          std::string pal_path;
                          grp::KeepResult mapped;
                          job.error = zedevgrp::ConvertFromPngKeeping(job.input, job.output, use,
                                                                      pal_path, mapped);
                          // The two counts tell how the pixels found their index: by keeping the
                          // original's index at their position, or by taking the lowest entry of
                          // their colour.
                          job.text = job.input + " -> " + job.output + " + " + pal_path +
                                     " (palette of " + use.pal_path + "; " +
                                     std::to_string(mapped.on_original) +
                                     " pixels on the original's index, " +
                                     std::to_string(mapped.on_lowest) + " by colour)";
                        },
                        false, zedevgrp::NotPngRefusal});
}

// Writes no files: the output extension is empty, and CheckOptionsFor refuses -o. The whole answer
// travels in the job's text, which Report prints to stdout.
int InfoCommand(const Options& opt) {
  return RunBatch(opt, {".grp", "GRP", "",
                        [&](zedevgrp::Job& job) {
                          const grp::Examination e = grp::ExaminePicture(
                              job.input, opt.palette, grp::Look::Full, grp::platform::FileKindAt);
                          // Describes accepted and refused pictures alike. The names are made
                          // printable beforehand because Report prints this text unchanged.
                          job.text = grp::DescribeExamination(zedevgrp::WithPrintableNames(e));
                          // Only a mark: it makes Report count the picture as refused and keeps it
                          // from printing a further reason line.
                          if (!e.accepted()) job.error = "refused";
                        },
                        true});
}

// ---------------------------------------------------------------- commands

struct Command {
  const char* name;
  // Receives the options already parsed, with paths in the system's spelling, and returns the exit
  // status of the program.
  int (*run)(const Options&);
};

// Commands that read their own options. show draws on POSIX terminals and
// thumbnail-cache fills the Linux desktop's cache: a build without them
// (Windows) names them and says why.
struct OwnCommand {
  const char* name;
  // Receives the arguments with the command's name as argv[0] and parses them itself, so nothing
  // in Options applies to it.
  int (*main)(int argc, char** argv);
  const char* absent;  // when `main` is null
};

// Each entry has either a function or a text for its absence. main passes that text to UsageError
// whenever the function is null, so an entry with neither would build a string from a null
// pointer.
constexpr OwnCommand kOwnCommands[] = {
#if defined(ZEDEVGRP_DESKTOP_COMMANDS)
    {"show", zedevgrp::ShowMain, nullptr},
    {"thumbnail-cache", zedevgrp::ThumbnailCacheMain, nullptr},
#else
    {"show", nullptr, "show draws on POSIX terminals; this build has no show"},
    {"thumbnail-cache", nullptr,
     "thumbnail-cache fills the Linux desktop's thumbnail cache; this build has none"},
#endif
};

// Searched from the top for an exact match of the name; a new command needs an entry here and its
// description in kUsage.
constexpr Command kCommands[] = {
    {"to-png", ToPngCommand},
    {"from-png", FromPngCommand},
    {"info", InfoCommand},
    {"diff", DiffCommand},
    {"thumbnail", ThumbnailCommand},
};

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that everything printed afterwards, error messages included, goes through
  // streams already set up.
  zedevgrp::PrepareStandardStreams();
  // Checked ahead of any command, including those that parse their own options; a refusal ends the
  // program with a status of its own.
  if (!grp::AcceptFormOverride("zedevgrp")) return grp::kFormOverrideExitStatus;
  grp::KeepFreedBlocksForReuse();  // a batch frees and takes a block per picture
  for (const OwnCommand& command : kOwnCommands) {
    // Only argv[1] is compared, so these commands have to stand before any option. Other command
    // lines fall through to ParseCommandLine.
    if (argc < 2 || std::strcmp(argv[1], command.name) != 0) continue;
    if (!command.main) return UsageError(command.absent);
    // Shifted by one: for "zedevgrp show a.grp" the command sees "show" and "a.grp", with a count
    // of 2.
    return command.main(argc - 1, argv + 1);
  }
  Options opt;
  if (const std::optional<int> done = ParseCommandLine(argc, argv, opt)) return *done;
  // Done once, after parsing, so that the commands need not care which separator was typed. On
  // POSIX the paths come back unchanged.
  for (std::string* path : {&opt.output, &opt.palette, &opt.like})
    *path = zedevgrp::NativeSpelling(std::move(*path));
  // Covers every plain argument, whatever it stands for, so thumbnail's SIZE passes through here
  // too; digits are left as they are.
  for (std::string& path : opt.inputs) path = zedevgrp::NativeSpelling(std::move(path));
  // Reached with only options on the command line, or with none at all.
  if (opt.command.empty()) return UsageError("no command given");
  for (const Command& command : kCommands) {
    if (opt.command != command.name) continue;
    // Each file's own shortage fails that file alone; this is the rest (a
    // listing of millions of names, say).
    try {
      return command.run(opt);
    } catch (const std::bad_alloc&) {
      std::fputs("zedevgrp: not enough memory\n", stderr);
      return kExitFailed;
    }
  }
  // Reached only when no table entry matched, because each match above returns.
  return UsageError("unknown command " + opt.command);
}
