// zedevGRP codec: GRP pictures and their companion PAL palettes.
//
// What a front end calls (pictures to show: grp_picture.h's OpenPictureWith
// is usually all it needs):
//   ScanGrpBytes           GRP bytes -> width and height, or nothing
//   DecodeRows             GRP bytes -> the rows a caller wants, where it says
//   DecodeGrpRows          GRP bytes -> bottom-up rows in the caller's block
//   PixelBlockSize         the block's size, checked against a limit (kBlockLimit)
//   PaletteFromBytes       PAL bytes -> the 256-entry colour table
//   IsSupportedWith        whether a viewer lists the file (name, palette, end mark)
//   OpenCompanionPaletteWith  the palette file beside a picture, by the naming rule
//   LoadPaletteTableWith   that palette's colour table, read from its first 256 bytes
//   ReadWholeFileWith      a file's bytes, opened by the caller's opener
//   BuildOutputPaletteName the palette name a writer puts beside a picture, or why none
//
// A GRP file has no header. It is a stream of tokens and row terminators:
//   0xFF                 ends the current row (every 0xFF in the file does).
//   v c, c in 0x80..0xFE a run: (c - 0x80) pixels of value v (0 to 126).
//   v                    a literal: one pixel of value v, when the byte after
//                        v is below 0x80, is 0xFF, or does not exist.
// v is never 0xFF, so pixels are 0..254. With n bytes 0xFF in the file, the
// first n - 1 rows are the picture (top row first) and the nth, normally
// empty, is the end mark: a well-formed file ends in FF FF. The width is the
// pixel count of the first row; every later row has exactly that many pixels
// or none (an empty row decodes as zeros). Bytes after the last 0xFF (the
// tail) are tokenised but never counted.
//
// The PAL file beside the picture holds 128 big-endian 16-bit colour words,
// green in bits 15..11, red in 10..6, blue in 5..1, bit 0 unused. Indices
// 128..255 are black.
//
// The scanner and the decoder work on byte spans; the file shells around them
// read the whole picture first (ReadWholeFile), and the span operations are
// what tests, fuzzers and tools call directly. Two reads are deliberately
// short: the support rule reads only the picture's last two bytes, and the
// palette reader only the first 256 bytes of the palette file. Nothing here
// throws, and nothing allocates except the whole-file buffer of
// ReadWholeFile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace grp {

// ---------------------------------------------------------------- basics

struct GrpDimensions {
  std::int32_t width;   // pixels per row, >= 1 after a successful scan
  std::int32_t height;  // rows, >= 1 after a successful scan
};

inline constexpr std::uint8_t kRowTerminator = 0xFF;
inline constexpr std::uint8_t kRunBase = 0x80;       // count byte = 0x80 + n
inline constexpr std::uint8_t kLongestRunByte = 0xFE;  // n = 126
inline constexpr int kLongestRun = kLongestRunByte - kRunBase;

// The token rule: a value byte starts a run when the byte after it is a
// count, 0x80..0xFE; otherwise it is one literal pixel.
constexpr bool IsRunCount(std::uint8_t next) {
  return next >= kRunBase && next != kRowTerminator;
}

// The widest picture the scanner accepts: the largest width whose RowStride
// still fits a signed 32-bit value.
inline constexpr std::int32_t kMaxWidth = 0x7FFFFFFC;

// Bytes per bitmap row: the width rounded up to a multiple of 4.
// Defined for 0 <= width <= kMaxWidth.
constexpr std::int32_t RowStride(std::int32_t width) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(width) + 3u) & ~3u);
}

// a * b, or nothing if the product exceeds `limit`.
constexpr std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b,
                                                  std::uint64_t limit) {
  if (a != 0 && b > limit / a) return std::nullopt;
  return a * b;
}

// The largest pixel block the plug-in can hand its host, the largest a
// Win32 LocalAlloc size can describe: every front end holds itself to it,
// so that what they show and write, the plug-in opens.
inline constexpr std::uint64_t kBlockLimit = 0x7FFFFFFF;

// Size of the bottom-up pixel block, RowStride(width) * height, or nothing
// when the dimensions are not positive or the size exceeds `limit` (the
// largest block the caller can hold; kBlockLimit for the plug-in's Win32
// local block).
constexpr std::optional<std::uint64_t> PixelBlockSize(GrpDimensions dims, std::uint64_t limit) {
  if (dims.width < 1 || dims.width > kMaxWidth || dims.height < 1) return std::nullopt;
  return CheckedMul(static_cast<std::uint64_t>(RowStride(dims.width)),
                    static_cast<std::uint64_t>(dims.height), limit);
}

// ---------------------------------------------------------------- files

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Opens `path` with std::fopen(path, "rb"), but on systems where a path can
// name a FIFO or a directory only when it names a regular file: opening a
// FIFO waits for a writer that may never come, and a directory holds no
// bytes. Elsewhere (Windows) fopen itself refuses both. On Windows the wide
// form opens a UTF-16 path with _wfopen.
FilePtr OpenFileForReading(const char* path);
#if defined(_WIN32)
FilePtr OpenFileForReading(const wchar_t* path);
#endif

// What stands at a path that did not open (Regular also when nothing does,
// or when the system is not asked): the tools' platform layer tells it.
enum class FileKind : std::uint8_t { Regular, Directory, Fifo, Device, Socket, Other };

// OpenFileForReading as the opener the file shells below take: every shell
// reads through `open(name)`, which opens one name read-only and returns a
// FilePtr (empty when it does not open). Tests pass openers of their own.
struct ReadOnlyOpener {
  template <typename Char>
  FilePtr operator()(const Char* path) const {
    return OpenFileForReading(path);
  }
};

// The whole contents of one file, in one malloc'ed buffer.
struct WholeFile {
  std::unique_ptr<std::uint8_t, FreeDeleter> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

enum class ReadStatus {
  Ok,
  OpenFailed,  // the file does not open for reading
  SizeFailed,  // seeking or ftell failed, or the size does not fit this build
  NoMemory,    // the buffer for the contents cannot be allocated
  ShortRead,   // fewer bytes arrived than the measured size
};

// Opens `path` with mode "rb", measures it by seeking to its end, reads it
// whole into a fresh buffer and closes it. On Ok, `out` owns the bytes (an
// empty file gives size 0 and a non-null buffer); on any failure `out` is
// left empty and the stream is closed.
ReadStatus ReadWholeFile(const char* path, WholeFile& out);

// The same for a stream the caller has already opened; the stream stays the
// caller's and is not closed.
ReadStatus ReadWholeStream(std::FILE* stream, WholeFile& out);

// ReadWholeFile for a path of any character type, opened by `open`.
template <typename Char, typename Open>
ReadStatus ReadWholeFileWith(const Char* path, Open open, WholeFile& out) {
  out = WholeFile{};
  const FilePtr stream = open(path);
  if (!stream) return ReadStatus::OpenFailed;
  return ReadWholeStream(stream.get(), out);
}

// ---------------------------------------------------------------- scanner

// Validates the rows of a GRP file held in `bytes` and derives its size.
// Fails (nothing) when the bytes hold fewer than two 0xFF, when the first row
// is empty or wider than kMaxWidth, or when a later row up to the last 0xFF
// holds a pixel count other than the width and other than 0. A success
// promises: exactly height + 1 bytes 0xFF, and every one of the height rows
// holds width pixels or none.
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);

// ReadWholeFileWith, then ScanGrpBytes, for a path of any character type
// opened by `open`. Any read failure, a short read included, is a failed
// scan.
template <typename Char, typename Open>
std::optional<GrpDimensions> ScanGrpFileWith(const Char* path, Open open) {
  WholeFile file;
  if (ReadWholeFileWith(path, open, file) != ReadStatus::Ok) return std::nullopt;
  return ScanGrpBytes(file.span());
}

// ---------------------------------------------------------------- palette

struct RgbQuad {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
  friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};
static_assert(sizeof(RgbQuad) == 4);

// The 256-entry colour table of an 8-bit DIB, 1024 bytes, copied into the
// bitmap unchanged.
using PaletteTable = std::array<RgbQuad, 256>;
static_assert(sizeof(PaletteTable) == 1024);

inline constexpr int kPaletteWords = 128;
inline constexpr std::size_t kPaletteFileBytes = 2 * kPaletteWords;  // 256
inline constexpr std::size_t kMaxPath = 260;  // name buffer, NUL included

// One big-endian colour word to a colour-table entry, each 5-bit channel
// widened by bit replication (v << 3 | v >> 2): 0 -> 0, 31 -> 255.
constexpr RgbQuad ExpandPaletteWord(std::uint16_t word) {
  auto widen = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
  return RgbQuad{widen((word >> 1) & 0x1F), widen((word >> 11) & 0x1F),
                 widen((word >> 6) & 0x1F), 0};
}

// The table made from the first 256 bytes of a palette file: entries 0..127
// from its words, 128..255 black. Nothing when fewer than 256 bytes.
std::optional<PaletteTable> PaletteFromBytes(std::span<const std::uint8_t> bytes);

// Builds candidate palette name number `form` for a picture path of `length`
// characters (terminator excluded) into `name`:
//   form 0: the last three characters replaced by "PAL"   (same length),
//   form 1: the last four characters replaced by "A.PAL"  (one longer).
// Returns false when the form cannot be built: the path is shorter than what
// the form replaces, or the name with its terminator would not fit
// `capacity` characters. The replacement is always upper case; nothing else
// is looked at or folded. Works on bytes (char) and on wide characters alike.
template <typename Char>
bool BuildPaletteNameInto(const Char* path, std::size_t length, int form, Char* name,
                          std::size_t capacity) {
  static constexpr char kForms[2][6] = {"PAL", "A.PAL"};
  const std::size_t replaced = form == 0 ? 3 : 4;
  const std::size_t added = form == 0 ? 3 : 5;
  if (length < replaced) return false;
  const std::size_t kept = length - replaced;
  // Written so that `kept` is bounded by what fits, without a sum that
  // could wrap.
  if (capacity < added + 1 || kept > capacity - added - 1) return false;
  for (std::size_t i = 0; i < kept; ++i) name[i] = path[i];
  for (std::size_t i = 0; i < added; ++i) name[kept + i] = static_cast<Char>(kForms[form][i]);
  name[kept + added] = Char{0};
  return true;
}

// The plug-in's names: in a buffer of kMaxPath characters.
template <typename Char>
bool BuildPaletteName(const Char* path, std::size_t length, int form,
                      Char (&name)[kMaxPath]) {
  return BuildPaletteNameInto(path, length, form, name, kMaxPath);
}

// Whose names a palette is looked for under: the plug-in's in its buffer of
// kMaxPath characters, or a front end's of any length (the converter, the
// C library and the desktop plug-ins over it, the Python package, the
// thumbnail handler), in a buffer of its own.
enum class PaletteNames { Plugin, AnyLength };

// The picture's palette file: the first form if it opens, else the second,
// else nothing; the caller owns the stream. `open(name)` opens one candidate
// name read-only and returns a FilePtr (empty when it does not open).
template <PaletteNames kNames = PaletteNames::Plugin, typename Char, typename Open>
FilePtr OpenCompanionPaletteWith(const Char* path, std::size_t length, Open open) {
  for (int form = 0; form < 2; ++form) {
    FilePtr stream;
    if constexpr (kNames == PaletteNames::Plugin) {
      Char name[kMaxPath];
      if (!BuildPaletteName(path, length, form, name)) continue;
      stream = open(static_cast<const Char*>(name));
    } else {
      // malloc, not new: a DLL over this (the thumbnail handler) would take
      // in the C++ runtime's thread support with operator new.
      if (length > SIZE_MAX / sizeof(Char) - 2) continue;
      std::unique_ptr<Char, FreeDeleter> name(
          static_cast<Char*>(std::malloc((length + 2) * sizeof(Char))));
      if (!name || !BuildPaletteNameInto(path, length, form, name.get(), length + 2)) continue;
      stream = open(static_cast<const Char*>(name.get()));
    }
    if (stream) return stream;
  }
  return nullptr;
}

// ---------------------------------------------------------------- long names

// Hosts may pass a picture's 8.3 short path (MIXE~V1O.GRP, PROGRA~1). A
// short name's palette is its own, not the picture's with the extension
// swapped, so the palette is looked for beside the long form.
enum class LongForm : std::uint8_t {
  AsGiven,  // the path has no other long form: use it as it stands
  Found,    // the long form, written into the caller's buffer
  TooLong,  // it has a long form the buffer cannot hold, nor so a palette name
};

// Looks up the long form of `path` into `out` (its terminator included)
// with `lengthen(path, out, capacity)`, which answers as GetLongPathNameW:
// the length written without the terminator, the size it needs with it
// when `capacity` is too small, 0 on failure. A name the system shortened
// holds a '~', so a path without one is taken as it stands and `lengthen`
// is not called (it looks up every folder of the path). A buffer of
// kMaxPath takes every long form a palette name can be built from.
template <typename Lengthen>
LongForm LongFormWith(const wchar_t* path, wchar_t* out, std::size_t capacity,
                      Lengthen lengthen) {
  bool shortened = false;
  for (const wchar_t* p = path; *p; ++p) shortened |= *p == L'~';
  if (!shortened || capacity == 0) return LongForm::AsGiven;
  const std::size_t n = lengthen(path, out, capacity);
  if (n == 0) return LongForm::AsGiven;
  if (n >= capacity) return LongForm::TooLong;
  for (std::size_t i = 0;; ++i) {
    if (out[i] != path[i]) return LongForm::Found;
    if (out[i] == L'\0') return LongForm::AsGiven;
  }
}

// ---------------------------------------------------------------- extended paths

// Windows takes paths of MAX_PATH characters or more only in their `\\?\`
// form (absolute, taken as it stands). Paths from this length on are given
// in that form; the shortest limit, CreateDirectoryW's, leaves room for an
// 8.3 name below MAX_PATH, and a palette name may be one longer than its
// picture's path.
inline constexpr std::size_t kExtendedPathFrom = kMaxPath - 12;

// True when `path` (`length` characters) reaches the system in its `\\?\`
// form: from kExtendedPathFrom characters on, unless it is in it already.
inline bool WantsExtendedForm(const wchar_t* path, std::size_t length) {
  return length >= kExtendedPathFrom &&
         !(path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\');
}

// The `\\?\` form of `path` into `out` (its terminator included), made
// absolute by `full(path, into, room)`, which answers as GetFullPathNameW
// (the length written without the terminator, more than `room` when it does
// not fit, 0 on failure); a UNC path \\server\share becomes
// \\?\UNC\server\share. Returns the length written, or 0 where the path
// stands as given: WantsExtendedForm says no, or its full path fails or does
// not fit `capacity`.
template <typename Full>
std::size_t ExtendedFormWith(const wchar_t* path, std::size_t length, wchar_t* out,
                             std::size_t capacity, Full full) {
  constexpr std::size_t kRoom = 8;  // for \\?\UNC\ ahead of the full path
  if (!WantsExtendedForm(path, length) || capacity <= kRoom) return 0;
  const std::size_t n = full(path, out + kRoom, capacity - kRoom);
  if (n == 0 || n >= capacity - kRoom) return 0;
  const bool unc = out[kRoom] == L'\\' && out[kRoom + 1] == L'\\';
  const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const std::size_t kept_from = unc ? kRoom + 1 : kRoom;  // UNC keeps one of its two
  std::size_t at = 0;
  for (; prefix[at]; ++at) out[at] = prefix[at];
  // Moved towards the front, so a forward copy reads each character before
  // it is overwritten; the terminator comes along.
  for (std::size_t i = kept_from; i <= kRoom + n; ++i) out[at++] = out[i];
  return at - 1;
}

// ---------------------------------------------------------------- support rule

// True when the last three characters of a path spell "pal" in any case,
// folding only A-Z: such a name is a palette, never a picture.
template <typename Char>
constexpr bool EndsInPal(const Char* path, std::size_t length) {
  if (length < 3) return false;
  const Char* tail = path + length - 3;
  for (int i = 0; i < 3; ++i) {
    Char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>("pal"[i])) return false;
  }
  return true;
}

// True when `last_two` holds exactly the two bytes FF FF: the end mark that
// closes the last row of a well-formed file.
constexpr bool IsEndMark(std::span<const std::uint8_t> last_two) {
  return last_two.size() == 2 && last_two[0] == kRowTerminator && last_two[1] == kRowTerminator;
}

// True when the last two bytes of an open stream are the end mark; reads
// just those two (the stream stays open, its position at its end).
inline bool StreamEndsInEndMark(std::FILE* stream) {
  std::uint8_t last[2];
  if (std::fseek(stream, -2, SEEK_END) != 0) return false;
  if (std::fread(last, 1, 2, stream) != 2) return false;
  return IsEndMark(last);
}

// Whether a viewer should list the picture at `path`: its name does not end
// in "pal", its companion palette opens (and is closed again unread), and
// the file's last two bytes are the end mark. `open(name)` opens one name
// read-only as OpenCompanionPaletteWith's does. Only the last two bytes of
// the picture are read.
template <PaletteNames kNames = PaletteNames::Plugin, typename Char, typename Open>
bool IsSupportedWith(const Char* path, std::size_t length, Open open) {
  if (EndsInPal(path, length)) return false;
  if (!OpenCompanionPaletteWith<kNames>(path, length, open)) return false;
  const FilePtr picture = open(path);
  return picture && StreamEndsInEndMark(picture.get());
}

// The table from an already opened palette stream: its next 256 bytes (read,
// not closed; nothing past them is read). False when fewer arrive, and then
// `table` is untouched; `bytes_read` says how many did.
bool ReadPaletteStream(std::FILE* stream, PaletteTable& table, std::size_t& bytes_read);
bool ReadPaletteStream(std::FILE* stream, PaletteTable& table);

// Finds the picture's palette file (OpenCompanionPaletteWith) and fills
// `table` from it (ReadPaletteStream). Fails when no form opens or the file
// is shorter than 256 bytes; the stream is closed on every path, and on
// failure `table` must not be used.
template <typename Char, typename Open>
bool LoadPaletteTableWith(const Char* path, std::size_t length, Open open, PaletteTable& table) {
  const FilePtr stream = OpenCompanionPaletteWith(path, length, open);
  return stream && ReadPaletteStream(stream.get(), table);
}

// ---------------------------------------------------------------- output names

// The naming rules of a writer, which puts NAME.PAL beside every NAME.GRP it
// writes so that the support rule finds it. On bytes and wide characters
// alike; a separator is '/', and on Windows a backslash too.

// Where the file name in `path` (`length` characters) begins: after its
// last separator.
template <typename Char>
constexpr std::size_t FileNameStart(const Char* path, std::size_t length) {
  for (std::size_t i = length; i > 0; --i) {
    const Char c = path[i - 1];
#if defined(_WIN32)
    if (c == Char('\\')) return i;
#endif
    if (c == Char('/')) return i;
  }
  return 0;
}

// How much of `path` an output made from it keeps before its own extension:
// all but the file name's extension (its last ".x", when the name is more
// than that; "." and ".." have none).
template <typename Char>
constexpr std::size_t OutputStemLength(const Char* path, std::size_t length) {
  const std::size_t start = FileNameStart(path, length);
  const std::size_t name = length - start;
  if (name == 2 && path[start] == Char('.') && path[start + 1] == Char('.')) return length;
  for (std::size_t i = length; i > start + 1; --i)
    if (path[i - 1] == Char('.')) return i - 1;
  return length;
}

// Why a picture cannot be written under a name.
enum class PictureNameRefusal : std::uint8_t {
  None,
  EndsInPal,      // the name ends in "pal", which the support rule never lists
  NoExtension,    // its last three characters are not an extension after a dot
  NoPaletteName,  // no palette name fits the buffer (the plug-in's: kMaxPath)
};

// The palette name written beside the picture `path` (`length`
// characters): BuildPaletteName's first form, into `name`. Refused when
// the name ends in "pal", when its last three characters are not an
// extension (the palette's "PAL" replaces them: "noext" would bring
// "noPAL"), or when the palette name would not fit `capacity` characters;
// `name` is then unspecified.
template <typename Char>
PictureNameRefusal BuildOutputPaletteNameInto(const Char* path, std::size_t length, Char* name,
                                              std::size_t capacity) {
  if (EndsInPal(path, length)) return PictureNameRefusal::EndsInPal;
  const std::size_t file_name = length - FileNameStart(path, length);
  if (file_name < 5 || path[length - 4] != Char('.')) return PictureNameRefusal::NoExtension;
  for (std::size_t i = length - 3; i < length; ++i)
    if (path[i] == Char('.')) return PictureNameRefusal::NoExtension;
  if (!BuildPaletteNameInto(path, length, 0, name, capacity))
    return PictureNameRefusal::NoPaletteName;
  return PictureNameRefusal::None;
}

// The plug-in's names: in a buffer of kMaxPath characters.
template <typename Char>
PictureNameRefusal BuildOutputPaletteName(const Char* path, std::size_t length,
                                          Char (&name)[kMaxPath]) {
  return BuildOutputPaletteNameInto(path, length, name, kMaxPath);
}

// ---------------------------------------------------------------- decoder

enum class DecodeResult { Completed, Stopped };

// Called before each row with its index y (0 = first row of the file) and the
// height; returns true to go on, false to stop before row y.
using RowHook = bool (*)(void* context, std::int32_t y, std::int32_t height);

// Decodes the rows of `bytes` into `block`, a zero-filled bottom-up pixel
// block of RowStride(width) * height bytes owned by the caller: file row y
// goes to offset (height - 1 - y) * RowStride. Each row runs to its 0xFF
// terminator; stores that would land outside `block` are dropped, and when
// the bytes end before the height-th terminator the rows not reached stay 0.
// Nothing past the last byte is read, nothing is allocated, and bytes no
// token writes keep their 0. `hook` may be null (never stop).
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);

// ---------------------------------------------------------------- rows on demand
//
// DecodeRows is the one decode every other one is a caller of. The caller
// says where rows go (RowLayout: its memory, the first wanted row's place,
// a signed pitch from one wanted row to the next) and which rows it wants
// (RowSelection: a range, or a sampled list). Rows not wanted are passed
// over at the speed of finding their 0xFF. Wanted row number k (counting
// from 0 in the order the rows come) goes to memory[first + k * pitch];
// a row whose place lies outside the memory is decoded nowhere.
//
//   the plug-in's bottom-up block: first = (height - 1) * stride,
//                                  pitch = -stride, zeroed
//   a top-down image:              first = 0, pitch = its bytes per line
//   a thumbnail's sampled rows:    a sampled list into a strip of rows
//
// The bytes may be a whole file, or a chunk of one (RowRequest::bytes_row
// says which row they begin with; bytes_end_picture false): a chunk is
// decoded up to the first wanted row whose 0xFF it does not hold, and the
// answer says how far it got, so that the caller reads on from there with
// the same request (grp_stream.h does this over a stream).

// Where rows go. Stores never leave `memory`.
struct RowLayout {
  std::span<std::uint8_t> memory;
  std::uint64_t first = 0;  // offset of wanted row 0's first pixel
  std::int64_t pitch = 0;   // from one wanted row's first pixel to the next one's
  // True: the memory arrives all 0, and bytes no token writes keep their 0
  // (a row the bytes do not give stays as it is; a row with more pixels
  // than the width goes on upwards, up to the next wanted row's place when
  // that lies above, else up to the memory's end). False: each wanted row
  // gets exactly `width` bytes, the pixels its tokens do not give 0, and
  // nothing past them is touched.
  bool zeroed = true;
};

// Which rows are wanted: `sampled` when it is not empty (ascending rows;
// an entry not above the one before still takes its place number and gets
// nothing), else the rows first .. first + count - 1 that the picture has.
struct RowSelection {
  std::int32_t first = 0;
  std::int32_t count = INT32_MAX;
  std::span<const std::int32_t> sampled{};
};

struct RowRequest {
  GrpDimensions dims{};  // width and height, as the scanner gave them
  RowLayout to{};
  RowSelection rows{};
  // The picture row the bytes begin with (or, for a row not wanted, are in
  // the middle of): 0 for a whole file.
  std::int32_t bytes_row = 0;
  // True: the bytes are all there is; wanted rows past their end are rows
  // of nothing (hooked, and 0 when not zeroed). False: more bytes follow.
  bool bytes_end_picture = true;
  // Called before each wanted row with its row number and the height;
  // false stops before that row. May be null (never stop).
  RowHook hook = nullptr;
  void* context = nullptr;
};

struct RowsDone {
  DecodeResult result = DecodeResult::Completed;
  // True when the bytes (a chunk) ended before the last wanted row was
  // decoded: read on from `consumed`, with bytes_row = next_row.
  bool more = false;
  std::int32_t next_row = 0;  // the row the bytes from `consumed` begin with
  std::size_t consumed = 0;   // bytes done with
  std::size_t wanted = 0;     // place numbers passed: wanted rows done or given up
};

// Decodes the rows `request` wants from `bytes` where it says. Nothing past
// the last byte is read, nothing is allocated, and no store leaves
// request.to.memory, whatever the bytes or the request hold.
RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request);

// The byte-at-a-time reference forms of the scanner and the decoder. The
// functions above give exactly the same results, byte for byte, by whatever
// faster means the target allows; tests and fuzzers hold the two together.
namespace plain {
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request);
}  // namespace plain

// The request DecodeGrpRows makes: every row, bottom-up into `block` of
// RowStride(width) * height bytes, zero-filled.
inline RowRequest BottomUpRequest(GrpDimensions dims, std::span<std::uint8_t> block,
                                  RowHook hook, void* context) {
  const std::int64_t stride = dims.width > 0 && dims.width <= kMaxWidth ? RowStride(dims.width) : 0;
  RowRequest request;
  request.dims = dims;
  request.to.memory = block;
  request.to.first =
      dims.height > 0 ? static_cast<std::uint64_t>(dims.height - 1) * static_cast<std::uint64_t>(stride) : 0;
  request.to.pitch = -stride;
  request.to.zeroed = true;
  request.hook = hook;
  request.context = context;
  return request;
}

}  // namespace grp
