// zedevgrp: GRP pictures to PNG (or BMP) and back, and what a GRP file holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "fs.h"
#include "output_file.h"
#include "png_io.h"
#include "thumbnail.h"
#include "zedev_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // at least one file failed
constexpr int kExitUsage = 2;   // the command line itself is wrong

constexpr char kUsage[] =
    "usage:\n"
    "  zedevgrp to-png PICTURE... [-o DIR_OR_FILE] [--palette FILE] [--bmp]\n"
    "                 [--level N | --fast]\n"
    "  zedevgrp from-png IMAGE.png... [-o PICTURE.GRP | -o DIR]\n"
    "  zedevgrp info PICTURE... [--palette FILE]\n"
    "  zedevgrp thumbnail PICTURE OUTPUT.png SIZE [--palette FILE]\n"
    "\n"
    "to-png    decodes each GRP picture with its palette (NAME.PAL, else NAMEA.PAL\n"
    "          beside it, or --palette FILE) into an indexed PNG whose 256-entry\n"
    "          palette is the picture's colour table and whose pixels are its\n"
    "          indices; --bmp writes an 8-bit BMP instead.\n"
    "from-png  encodes an indexed PNG (indices 0 to 254, those of 128 and up\n"
    "          black), or any other PNG of at most 128 colours after reduction\n"
    "          to 5 bits per channel, as PICTURE.GRP and its palette PICTURE.PAL.\n"
    "info      prints size, palette, token counts, what the plug-in and to-png\n"
    "          do with each file, and why a file is refused.\n"
    "thumbnail writes PICTURE as a PNG at most SIZE pixels on its longer side\n"
    "          (never enlarged) into OUTPUT.png, overwriting it in place, as\n"
    "          desktop thumbnail services call it.\n"
    "\n"
    "A picture without the end mark FF FF after its last row is converted and\n"
    "accepted by info, as the plug-in's decoder reads it, though the plug-in does\n"
    "not list such a file (info says so). A picture named like a palette (*pal)\n"
    "is refused by both unless --palette is given.\n"
    "\n"
    "PICTURE and IMAGE may be files, directories (searched for *.grp or *.png\n"
    "in any case) or quoted patterns. Without -o each output lies beside its\n"
    "input; with several inputs -o names a directory. Outputs are written under\n"
    "a temporary name and renamed when complete (a GRP and its PAL together);\n"
    "temporary files a killed run left are removed by the next run there.\n"
    "\n"
    "options:\n"
    "  -o, --output PATH   output file (one input) or directory\n"
    "      --palette FILE  use this palette file for every picture\n"
    "      --bmp           to-png: write 8-bit BMP files\n"
    "      --level N       to-png: PNG compression from 0 (none, fastest) to 9\n"
    "                      (smallest); default 6\n"
    "      --fast          to-png: the same as --level 1\n"
    "  -j, --jobs N        conversions at once (default: one per core)\n"
    "  -q, --quiet         no progress bar and no summary line\n"
    "  -v, --verbose       name every file converted\n"
    "  -h, --help          this text\n"
    "      --version       print zedevgrp's version\n"
    "\n"
    "exit status: 0 all files done, 1 some file failed or was refused,\n"
    "2 the command line is wrong.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zedevgrp: %s\ntry 'zedevgrp --help'\n", message.c_str());
  return kExitUsage;
}

struct Options {
  std::string command;
  std::vector<std::string> inputs;
  std::string output;
  std::string palette;
  bool bmp = false;
  int level = -1;  // -1: not given
  bool quiet = false;
  bool verbose = false;
  unsigned jobs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  zedevgrp::PrepareStandardStreams();
  Options opt;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (!options_done && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        options_done = true;
      } else if (a == "-h" || a == "--help") {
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
      } else if (a == "--bmp") {
        opt.bmp = true;
      } else if (a == "--level" || a == "--fast") {
        const char* v = a == "--fast" ? "1" : value();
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
        if (!v || *end != '\0' || n < 1 || n > 1024)
          return UsageError(a + " needs a number from 1 to 1024");
        opt.jobs = static_cast<unsigned>(n);
      } else {
        return UsageError("unknown option " + a);
      }
    } else if (opt.command.empty()) {
      opt.command = a;
    } else {
      opt.inputs.push_back(a);
    }
  }

  if (opt.command.empty()) return UsageError("no command given");
  if (opt.command == "thumbnail") {
    if (opt.inputs.size() != 3) return UsageError("thumbnail needs PICTURE OUTPUT.png SIZE");
    if (opt.bmp || !opt.output.empty()) return UsageError("thumbnail takes no -o and no --bmp");
    char* end = nullptr;
    const long size = std::strtol(opt.inputs[2].c_str(), &end, 10);
    if (*end != '\0' || size < 1 || size > 65536)
      return UsageError("thumbnail SIZE must be a number from 1 to 65536");
    const std::string error = zedevgrp::WriteThumbnail(opt.inputs[0], opt.palette, opt.inputs[1],
                                                      static_cast<std::uint32_t>(size));
    if (error.empty()) return kExitOk;
    std::fprintf(stderr, "zedevgrp: %s: %s\n", opt.inputs[0].c_str(), error.c_str());
    return kExitFailed;
  }
  const bool to_png = opt.command == "to-png";
  const bool from_png = opt.command == "from-png";
  const bool info = opt.command == "info";
  if (!to_png && !from_png && !info) return UsageError("unknown command " + opt.command);
  if (opt.inputs.empty()) return UsageError(opt.command + " needs at least one file");
  if (opt.bmp && !to_png) return UsageError("--bmp belongs to to-png");
  if (opt.level >= 0 && !to_png) return UsageError("--level and --fast belong to to-png");
  if (opt.level >= 0) zedevgrp::SetPngLevel(opt.level);
  if (!opt.palette.empty() && from_png) return UsageError("--palette belongs to to-png and info");
  if (!opt.output.empty() && info) return UsageError("info writes no files; -o does not apply");

  zedevgrp::InitFileMode();
  zedevgrp::RemoveTemporariesOnInterrupt();
  const std::vector<zedevgrp::Input> inputs =
      zedevgrp::ExpandArguments(opt.inputs, from_png ? ".png" : ".grp");
  if (inputs.empty()) {
    std::fprintf(stderr, "zedevgrp: no %s files found\n", from_png ? "PNG" : "GRP");
    return kExitFailed;
  }
  const std::string extension = info ? "" : from_png ? ".GRP" : opt.bmp ? ".bmp" : ".png";
  if (!opt.output.empty() && !(inputs.size() == 1 && !inputs[0].from_directory)) {
    // Several outputs go to a directory; one named like an output file is
    // almost certainly a mistake, not a directory to create.
    const std::string tail = zedevgrp::Lower(zedevgrp::PathOf(opt.output).extension().string());
    std::error_code ec;
    if (!std::filesystem::is_directory(zedevgrp::PathOf(opt.output), ec) && tail == zedevgrp::Lower(extension))
      return UsageError("-o " + opt.output + " names a file, but there are several inputs; "
                        "give a directory");
  }
  std::vector<zedevgrp::Job> jobs = zedevgrp::PlanJobs(inputs, opt.output, extension);

  const bool progress = !opt.quiet && zedevgrp::StderrIsTerminal() && jobs.size() > 1;
  const zedevgrp::ImageKind kind = opt.bmp ? zedevgrp::ImageKind::Bmp : zedevgrp::ImageKind::Png;
  zedevgrp::RunJobs(jobs, opt.jobs, progress, [&](zedevgrp::Job& job) {
    if (to_png) {
      std::string palette_used;
      job.error = zedevgrp::ConvertToImage(job.input, opt.palette, job.output, kind, palette_used);
      job.text = job.input + " + " + palette_used + " -> " + job.output;
    } else if (from_png) {
      std::string pal_path;
      job.error = zedevgrp::ConvertFromPng(job.input, job.output, pal_path);
      job.text = job.input + " -> " + job.output + " + " + pal_path;
    } else {
      grp::GrpReport report = grp::DescribeGrp(job.input, opt.palette);
      job.text = std::move(report.text);
      if (!report.ok) job.error = "refused";
    }
  });

  std::size_t failed = 0;
  for (const zedevgrp::Job& job : jobs) {
    if (info) {
      std::fputs(job.text.c_str(), stdout);
      if (!job.error.empty() && job.error != "refused")
        std::fprintf(stdout, "  refused:  %s\n", job.error.c_str());
    } else if (!job.error.empty()) {
      std::fprintf(stderr, "zedevgrp: %s: %s\n", job.input.c_str(), job.error.c_str());
    } else if (opt.verbose) {
      std::fprintf(stderr, "%s\n", job.text.c_str());
    }
    failed += !job.error.empty();
  }
  std::fflush(stdout);
  if (!opt.quiet) {
    if (info)
      std::fprintf(stderr, "%zu accepted, %zu refused\n", jobs.size() - failed, failed);
    else
      std::fprintf(stderr, "%zu converted, %zu failed\n", jobs.size() - failed, failed);
  }
  return failed == 0 ? kExitOk : kExitFailed;
}
