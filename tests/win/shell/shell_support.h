// What the shell module's test hosts share: the module and its
// registration, its classes, registry snapshots, generated pictures with
// their palettes, and zedevgrp.exe's outputs to compare with.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace shell_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr wchar_t kClsid[] = L"{DD18456D-1765-42B2-B3B4-E66219F23F18}";
inline constexpr CLSID kHandlerClsid = {
    0xdd18456d, 0x1765, 0x42b2, {0xb3, 0xb4, 0xe6, 0x62, 0x19, 0xf2, 0x3f, 0x18}};
inline constexpr wchar_t kThumbnailEntry[] =
    L".grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
inline constexpr wchar_t kPreviewClsid[] = L"{51B23B30-19BE-4BDA-9EA0-B28265CD5DA2}";
inline constexpr wchar_t kPreviewEntry[] =
    L".grp\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
inline constexpr wchar_t kWicDecoderClsid[] = L"{F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}";
// The imaging component's list of decoders.
inline constexpr wchar_t kWicDecoders[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance";
inline constexpr wchar_t kPreviewHandlers[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
inline constexpr char kHandlerFile[] = "zedevGRPthumb.dll";

// The shell module, loaded once from beside this host (null when it does not
// load), and its DllInstall: `where` is L"user" or L"machine".
HMODULE HandlerModule();
HRESULT Install(bool install, const wchar_t* where);

// What breaks COM's rules of identity for `object`, which is to answer for
// each of `interfaces`: each asked for gives a pointer, IUnknown the same
// one whichever interface it is asked through, an interface it does not
// implement (IStream) E_NOINTERFACE and null. Empty when none breaks.
std::string IdentityFaults(IUnknown* object, const std::vector<IID>& interfaces);

#if defined(ZEDEVGRP_EXE)
// Runs zedevgrp.exe (beside this host) with `arguments` and waits for it:
// its exit code, or -1 when it does not start or finish.
long RunConverter(const std::wstring& arguments);

// A PNG file read back with libpng, as 0xAARRGGBB pixels top row first;
// `read` false when it is no PNG libpng reads.
struct PngPixels {
  bool read = false;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
PngPixels ReadPng(const std::wstring& path);
#endif

// Every key and value below `root\path` in one registry view (flag 0,
// KEY_WOW64_32KEY or KEY_WOW64_64KEY), as "key\\name" -> "type:data" lines;
// an absent key gives an empty map.
std::map<std::wstring, std::wstring> Snapshot(HKEY root, const std::wstring& path, REGSAM view);

// The keys a registration can touch, in both views, for `root`.
std::map<std::wstring, std::wstring> RegistrationSnapshot(HKEY root);

// A text value, or "" when absent. Read, written and deleted in the 64-bit
// view, where both widths of the module keep their registration.
std::wstring TextValue(HKEY root, const std::wstring& path, const wchar_t* name,
                       REGSAM view = KEY_WOW64_64KEY);
void SetTextValue(HKEY root, const std::wstring& path, const wchar_t* name,
                  const std::wstring& text);
void DeleteTree(HKEY root, const std::wstring& path);

// A picture of `width` x `height` noise indices 0..126 and a palette whose
// 128 colours all differ: the GRP bytes, the PAL bytes, and the indices.
struct Picture {
  Bytes grp, pal, indices;
  std::int32_t width = 0, height = 0;
};
Picture NoisePicture(std::int32_t width, std::int32_t height, unsigned seed);

// Writes bytes to a wide path.
bool WriteFileW(const std::wstring& path, const Bytes& bytes);

// Writes `p` as `file` (its palette beside it, named by replacing the last
// three characters with PAL) in folders made below `dir`, each at most 200
// characters, so that the picture's path is `length` characters long: that
// path, or empty when `dir` leaves no room or a write fails.
std::wstring WriteDeepPair(const std::wstring& dir, std::size_t length, const std::wstring& file,
                           const Picture& p);

// A fresh directory below the temporary one, removed with its files.
class ScratchDirW {
 public:
  ScratchDirW();
  ~ScratchDirW();
  ScratchDirW(const ScratchDirW&) = delete;
  ScratchDirW& operator=(const ScratchDirW&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

}  // namespace shell_test
