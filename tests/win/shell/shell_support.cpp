/*
 * Gives the shell tests their shared tools: pictures and palettes generated from a seed, the
 * handler module loaded and registered, registry keys dumped as comparable maps, COM identity
 * checks and, with ZEDEVGRP_EXE defined, converter runs whose PNG is read back. NoisePicture makes
 * the bytes that WriteDeepPair puts on disk through WriteFileW. RegistrationSnapshot calls
 * Snapshot per path and view, which opens the key and hands it to Walk. The module handle, kept in
 * a static, is the one state lasting between calls.
 */
#include "shell_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "grp_encoder.h"
#include "test_support.h"
#if defined(ZEDEVGRP_EXE)
#include <png.h>
#endif

namespace shell_test {
namespace {

std::wstring Hex(const BYTE* data, DWORD size) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  for (DWORD i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Records the key itself, then its values, then recurses into its subkeys. The "name\" entry makes
// even an empty key visible, and the "=" keeps a default value ("name\=") apart from it. A
// REG_DWORD of 1 is stored as "4:01000000".
void Walk(HKEY key, const std::wstring& name, std::map<std::wstring, std::wstring>& out) {
  out[name + L"\\"] = L"key";
  for (DWORD i = 0;; ++i) {
    wchar_t value_name[16384];
    DWORD name_length = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, value_name, &name_length, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      break;
    // The first call only asked for the size; the two spare bytes keep the buffer non-empty for a
    // value without data.
    std::vector<BYTE> data(size + 2);
    // The first call replaced this with the name's length, which leaves no room for the
    // terminator, so it must be reset.
    name_length = 16384;
    RegEnumValueW(key, i, value_name, &name_length, nullptr, &type, data.data(), &size);
    out[name + L"\\" + value_name + L"="] = std::to_wstring(type) + L":" + Hex(data.data(), size);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t sub[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, sub, 0, KEY_READ, &child) == ERROR_SUCCESS) {
      Walk(child, name + L"\\" + sub, out);
      RegCloseKey(child);
    }
  }
}

}  // namespace

HMODULE HandlerModule() {
  // A failed load is remembered too: later calls return the same null without trying again.
  static HMODULE module = LoadLibraryA(kHandlerFile);
  return module;
}

HRESULT Install(bool install, const wchar_t* where) {
  using Fn = HRESULT(WINAPI*)(BOOL, LPCWSTR);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(HandlerModule(), "DllInstall"));
  return fn ? fn(install, where) : E_FAIL;
}

std::wstring WriteDeepPair(const std::wstring& dir, std::size_t length, const std::wstring& file,
                           const Picture& p) {
  std::wstring folder = dir;
  // Keeps the unsigned subtraction below from wrapping and leaves at least three characters for
  // folders.
  if (folder.size() + 3 + file.size() >= length) return L"";
  // left is what the folders must still fill, separators included; at 0 the path has exactly the
  // wanted length.
  for (std::size_t left; (left = length - folder.size() - 1 - file.size()) > 0;) {
    std::size_t name = std::min<std::size_t>(left - 1, 200);
    // With left at 202, a 200-character name would leave 1, enough for a separator but no name.
    // Taking 199 leaves 2: a separator and one letter.
    if (left - 1 - name == 1) --name;  // a last folder of one character at least
    folder += L"\\" + std::wstring(name, L'd');
    // Folders made for an earlier picture are reused, since their names are all runs of the same
    // letter.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return L"";
  }
  const std::wstring path = folder + L"\\" + file;
  if (!WriteFileW(path.substr(0, length - 3) + L"PAL", p.pal) || !WriteFileW(path, p.grp))
    return L"";
  return path;
}

// Faults name an interface by its index in the list, and checking goes on after each; only a
// missing IUnknown ends it early.
std::string IdentityFaults(IUnknown* object, const std::vector<IID>& interfaces) {
  std::string faults;
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) ||
      !identity)
    return "no IUnknown";
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    IUnknown* asked = nullptr;
    if (FAILED(object->QueryInterface(interfaces[i], reinterpret_cast<void**>(&asked))) || !asked) {
      faults += "interface " + std::to_string(i) + " not answered; ";
      continue;
    }
    IUnknown* again = nullptr;
    if (FAILED(asked->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again))) ||
        again != identity)
      faults += "interface " + std::to_string(i) + " has another IUnknown; ";
    if (again) again->Release();
    asked->Release();
  }
  // Starts non-null so that the check proves QueryInterface cleared it.
  void* stream = reinterpret_cast<void*>(1);
  if (object->QueryInterface(IID_IStream, &stream) != E_NOINTERFACE || stream)
    faults += "IStream answered; ";
  identity->Release();
  return faults;
}

#if defined(ZEDEVGRP_EXE)
long RunConverter(const std::wstring& arguments) {
  // CreateProcessW may write to its command line, so this is a modifiable string; the quotes keep
  // a program path with spaces whole.
  std::wstring line = std::wstring(L"\"") + ZEDEVGRP_EXE + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  DWORD code = 0;
  // Asked only once the process has ended, because a running one would report STILL_ACTIVE as its
  // code.
  const bool known = ended && GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return known ? static_cast<long>(code) : -1;
}

PngPixels ReadPng(const std::wstring& path) {
  PngPixels out;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_stdio(&image, f)) {
    // Set after the header is read, which fills in the file's own format. BGRA bytes read as
    // little-endian words give 0xAARRGGBB.
    image.format = PNG_FORMAT_BGRA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    out.read = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
    if (!out.read) out.pixels.clear();
  }
  png_image_free(&image);
  std::fclose(f);
  return out;
}
#endif

std::map<std::wstring, std::wstring> Snapshot(HKEY root, const std::wstring& path, REGSAM view) {
  std::map<std::wstring, std::wstring> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return out;
  Walk(key, path, out);
  RegCloseKey(key);
  return out;
}

std::map<std::wstring, std::wstring> RegistrationSnapshot(HKEY root) {
  std::map<std::wstring, std::wstring> out;
  const std::wstring classes = L"Software\\Classes\\";
  for (const REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}}) {
    // The tag keeps the two views' entries apart where the same path exists in both.
    const std::wstring tag = view == KEY_WOW64_64KEY ? L"64:" : L"32:";
    for (const std::wstring& path :
         {classes + L".grp", classes + L"CLSID\\" + kClsid,
          classes + L"Wow6432Node\\CLSID\\" + kClsid, classes + L"CLSID\\" + kPreviewClsid,
          classes + L"Wow6432Node\\CLSID\\" + kPreviewClsid, std::wstring(kPreviewHandlers),
          classes + L"CLSID\\" + kWicDecoderClsid, classes + L"Wow6432Node\\CLSID\\" + kWicDecoderClsid,
          classes + L"CLSID\\" + kWicDecoders, classes + L"Wow6432Node\\CLSID\\" + kWicDecoders,
          std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions"),
          std::wstring(L"Software\\Wow6432Node\\Classes\\CLSID\\") + kClsid})
      for (auto& [k, v] : Snapshot(root, path, view)) out[tag + k] = v;
  }
  return out;
}

std::wstring TextValue(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  wchar_t text[1024];
  // Holds back one character so the terminator written below always fits; longer text fails the
  // query and gives "".
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"";
  const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return L"";
  // The registry may hold a string without its terminator.
  text[size / sizeof(wchar_t)] = L'\0';
  return text;
}

void SetTextValue(HKEY root, const std::wstring& path, const wchar_t* name,
                  const std::wstring& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                      nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size is in bytes and counts the terminator: "abc" takes 8.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void DeleteTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return;
  // With no subkey named, this empties the key but leaves it standing; RegDeleteKeyExW then
  // removes it, naming the 64-bit view again because it starts from root.
  RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
}

// The same size and seed always give the same picture, so a test can rebuild what it expects.
Picture NoisePicture(std::int32_t width, std::int32_t height, unsigned seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.indices.resize(static_cast<std::size_t>(width) * height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& v : p.indices) {
    state = state * 1664525u + 1013904223u;
    // Uses the generator's top byte, as its low bits repeat soonest; 253 gives 126 and 254 gives
    // 0.
    v = static_cast<std::uint8_t>((state >> 24) % 127);
  }
  p.grp = grp::EncodeGrp(p.indices, width, height);
  grp::PaletteTable table{};
  // Red repeats every 32 entries, but blue has moved on by then: entries 0 and 32 both have red 0,
  // with blue 248 and 184.
  for (int i = 0; i < 128; ++i)
    table[i] = grp::RgbQuad{static_cast<std::uint8_t>((i * 8) & 0xF8),
                            static_cast<std::uint8_t>((i * 40 + seed * 8) & 0xF8),
                            static_cast<std::uint8_t>((255 - i * 2) & 0xF8), 0};
  p.pal = grp::EncodePalette(table);
  return p;
}

bool WriteFileW(const std::wstring& path, const Bytes& bytes) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes even after a short write, and counts a failed close as failure because buffered bytes
  // may only reach the disk there.
  return std::fclose(f) == 0 && ok;
}

ScratchDirW::ScratchDirW()
    : path_(testing_support::FreshTempDirectory("zedev-shell").wstring()) {}

ScratchDirW::~ScratchDirW() {
  testing_support::RemoveTree(path_);
}

}  // namespace shell_test
