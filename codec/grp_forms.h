// The forms of the scanner and the decoder, one table in priority order,
// and the one choice the public ScanGrpBytes and DecodeGrpRows make from it.
//
// Every form computes exactly what the byte-at-a-time form (grp::plain)
// computes. The public functions run the first form of the table that this
// processor runs, asked once (cpuid, and XGETBV for the registers the
// operating system saves) and kept in one atomic word: nothing is set up
// when the module loads, and no thread can see a torn answer.
//
// The override: the environment variable ZEDEVGRP_FORM, read at that same
// first choice, names a form (plain, sse2, avx2, avx512) to run in its
// place. A name the table lacks, or a form this processor cannot run, is
// ignored: the choice is then the one made without it. Tests and
// benchmarks use it to run the whole plug-in in each form. The DLLs have
// no one to tell about a name the table lacks; the tools and benchmarks
// ask ReadFormOverride first and refuse to run on one (grp_form_override.h).
//
// One rule, beside the table, sends the inputs where a wide form's blocks
// cost more than they save to the plain form whatever the choice: see
// TakesPlainScan and TakesPlainDecode.
//
// Adding a form NAME (its instructions checked at run time):
//   1. codec/instruction_sets.txt: a line "NAME = FLAGS"; every build
//      (CMake, the Python package, the page) compiles *_NAME.cpp with them.
//   2. The kernels in grp_scan_NAME.cpp and/or grp_decode_NAME.cpp, in
//      namespace grp::NAME, each listed in codec/sources.txt (the test
//      codec_sources_listed fails until it is).
//   3. cpu_features.h: ZEDEV_HAVE_NAME_FORMS (the compilers and targets that
//      build it), the kernels' declarations and CpuHasNameForms;
//      cpu_features.cpp: the cpuid and XGETBV test behind it.
//   4. kForms in grp_forms.cpp: its row in priority order, naming a scanner,
//      a decoder and a colour pass (an older form's scanner where it has
//      none of its own, the plain colour pass where it has none),
//      and the 32-byte-block variants for 32-bit builds.
//   5. tests/win/check_sse_use.sh: the namespace among those whose code may
//      use wide instructions in the 32-bit module.
//   6. bench/run_win_bench.sh: the name in its list of forms.
// Nothing else: the tests, the fuzzers' differential target and the
// benchmark loop over Forms(), and CMake's ZEDEV_FORMS (each form's ctest
// entries) comes from instruction_sets.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "grp_codec.h"

namespace grp {

using ScanFunction = std::optional<GrpDimensions> (*)(std::span<const std::uint8_t> bytes);
using DecodeFunction = DecodeResult (*)(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                        std::span<std::uint8_t> block, RowHook hook,
                                        void* context);
using RowsFunction = RowsDone (*)(std::span<const std::uint8_t> bytes, const RowRequest& request);

// Sampled rows coloured, a thumbnail's last step: pixel x of row i is the
// colour of index rows[i * row_bytes + columns[x]], four bytes blue,
// green, red and 255 at bgra + i * pitch + 4 * x. Every column is below
// row_bytes; nothing outside the rows is read, and nothing but those
// pixels is written.
struct ColourRows {
  const std::uint8_t* rows = nullptr;
  std::size_t row_bytes = 0;
  std::uint32_t row_count = 0;
  const std::uint32_t* columns = nullptr;
  std::uint32_t count = 0;
  const PaletteTable* table = nullptr;
  std::uint8_t* bgra = nullptr;
  std::ptrdiff_t pitch = 0;
};
using ColourFunction = void (*)(const ColourRows& job);

namespace plain {
void ColourSampledRows(const ColourRows& job);
}  // namespace plain

// One form: the scanner and decoder kernels as this build compiles them
// (32-bit builds take the 32-byte-block variants), without the rule below.
struct Form {
  const char* name;
  bool (*runs_here)();  // the processor executes it and keeps its registers
  ScanFunction scan;
  DecodeFunction decode;  // the bottom-up block: `rows` with BottomUpRequest
  RowsFunction rows;
  ColourFunction colour;  // thumbnails' colour pass (the plain one where a form has none)
};

// The forms of this build, best first; the last is always plain, which runs
// everywhere.
std::span<const Form> Forms();

// The form the public functions run (see the override above).
const Form& ChosenForm();

// What ZEDEVGRP_FORM asks for, read anew at each call: nothing (unset or
// empty), a form of this build's table (which may not run here), or a name
// the table lacks.
enum class FormOverride { kUnset, kKnown, kUnknown };
FormOverride ReadFormOverride();

// The rule: a file whose first 64 bytes end a row at least every four
// bytes on average is a tall, narrow picture (every row of a picture has
// its width in pixels or none, so the rest is as dense), and rows narrower
// than 32 pixels gain nothing from block steps. Both go to the plain form.
bool TakesPlainScan(std::span<const std::uint8_t> bytes);

// The chosen form's colour pass.
void ColourSampledRows(const ColourRows& job);
inline bool TakesPlainDecode(GrpDimensions dims) { return dims.width < 32; }

namespace detail {
// The form named `name` from the table, if the table has it.
const Form* FindForm(std::string_view name);

// Makes `form`, one of Forms(), the one the public functions run from now
// on, whatever was chosen before: ZEDEVGRP_FORM's work, for a benchmark
// that times every form in one process. Nothing else calls it.
void PinForm(const Form& form);
}  // namespace detail

}  // namespace grp
