// Registration: DllRegisterServer and DllUnregisterServer for the current
// user (HKCU\Software\Classes, no administrator needed); DllInstall with
// "machine" (regsvr32 /n /i:machine) for all users, with the approval entry
// the shell reads for machine-wide extensions.
//
// What is written stands in one table, kItems, in the order it is written
// (and the reverse of the order it is taken away): the classes of this
// module's width (a 32-bit module on 64-bit Windows names the 32-bit view's
// node itself), the .grp keys, one for both widths, and the lists of
// handlers outside the classes. A key or value that another program put
// there first is left as it was: what this module created is noted beside
// the thumbnail entry, and unregistering removes only that, giving back a
// handler entry another program had, if any. While the module of the other
// width stays registered, the keys both share stay too.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cwchar>

#include "handler.h"

namespace zedev_shell {
namespace {

constexpr wchar_t kContentType[] = L"image/x-zedev-grp";
constexpr wchar_t kThumbnailEntry[] = L".grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kPreviewEntry[] = L".grp\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
constexpr wchar_t kApproved[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr wchar_t kPreviewHandlers[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
// The surrogate Windows runs preview handlers in: prevhost.exe of the
// module's own width.
#if defined(_WIN64)
constexpr wchar_t kPreviewHost[] = L"{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}";
#else
constexpr wchar_t kPreviewHost[] = L"{534A1E02-D58F-44f0-B58B-36CBED287C7C}";
#endif

// Beside the thumbnail entry: what this module created (the items' note
// bits) and the entries' earlier values, when another handler was there.
constexpr wchar_t kCreatedValue[] = L"zedevGRP.Created";
constexpr wchar_t kPreviousValue[] = L"zedevGRP.Previous";

enum class Kind : std::uint8_t {
  Key,       // a key made where missing, then noted; removed when noted and empty
  Class,     // a value of a class key of this module's width, removed with the class
  IfAbsent,  // a text value set only where there was none, then noted; removed when
             // noted and still this module's
  Entry,     // a handler entry's default value; another handler's kept and given back
  Listed,    // a value in a list below the root itself (not its classes), in this
             // module's view and the 64-bit one; removed with the registration, and
             // the list's key with it when it was made here (noted) and is empty
};

// The module's path, where an item's text names it.
constexpr wchar_t kModulePath[] = L"";

struct Item {
  Kind kind;
  const wchar_t* key;   // below Software\Classes (Class: below CLSID of this width;
                        // Listed: below the root)
  const wchar_t* name;  // the value's name; null for the default value
  const wchar_t* text;  // text, kModulePath, or null for `number`
  DWORD number = 0;              // a number; for Key and IfAbsent the bit noted
  bool machine_only = false;     // written for all users only
  bool on_wow64_only = false;    // Key items a 32-bit module on 64-bit Windows needs
  const BYTE* binary = nullptr;  // Class items: bytes in place of text or number
  DWORD binary_size = 0;
};

#define ZEDEV_THUMB L"{DD18456D-1765-42B2-B3B4-E66219F23F18}"
#define ZEDEV_PREVIEW L"{51B23B30-19BE-4BDA-9EA0-B28265CD5DA2}"
#define ZEDEV_WIC L"{F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}"
// WIC's category of decoders, whose instances it enumerates.
#define WIC_DECODERS L"{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" ZEDEV_WIC

// The decoder's one pattern: the end mark FF FF as a picture's last two
// bytes. Every GRP the plug-in lists matches it, and so do other files:
// the name and the palette decide.
constexpr BYTE kEndMark[] = {0xFF, 0xFF};
static_assert(sizeof(ZEDEV_THUMB) == sizeof(kHandlerClsidText));

// The note bits of the first eight stay as earlier releases wrote them, so
// that this module unregisters what an earlier one registered.
constexpr Item kItems[] = {
    {Kind::Key, L"", nullptr, nullptr, 64},  // Software\Classes itself, missing on a new profile
    {Kind::Key, L"CLSID", nullptr, nullptr, 128},
    {Kind::Key, L"Wow6432Node", nullptr, nullptr, 16, false, true},
    {Kind::Key, L"Wow6432Node\\CLSID", nullptr, nullptr, 32, false, true},
    {Kind::Class, ZEDEV_THUMB, nullptr, L"zedevGRP thumbnail handler"},
    {Kind::Class, ZEDEV_THUMB, L"DisableProcessIsolation", nullptr, 1},
    {Kind::Class, ZEDEV_THUMB L"\\InprocServer32", nullptr, kModulePath},
    {Kind::Class, ZEDEV_THUMB L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {Kind::Class, ZEDEV_PREVIEW, nullptr, L"zedevGRP preview handler"},
    {Kind::Class, ZEDEV_PREVIEW, L"AppID", kPreviewHost},
    {Kind::Class, ZEDEV_PREVIEW L"\\InprocServer32", nullptr, kModulePath},
    {Kind::Class, ZEDEV_PREVIEW L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {Kind::Class, ZEDEV_WIC, nullptr, L"zedevGRP decoder", 0, true},
    {Kind::Class, ZEDEV_WIC, L"FriendlyName", L"ZEDEV GRP decoder", 0, true},
    {Kind::Class, ZEDEV_WIC, L"Author", L"zedevGRP developers", 0, true},
    {Kind::Class, ZEDEV_WIC, L"Vendor", L"{C425E911-E851-4953-A5FE-83841073F65A}", 0, true},
    {Kind::Class, ZEDEV_WIC, L"ContainerFormat", L"{BC6735A5-F01B-42EE-A22A-DB33EFD085EA}", 0, true},
    {Kind::Class, ZEDEV_WIC, L"Version", L"1.0.0.0", 0, true},
    {Kind::Class, ZEDEV_WIC, L"SpecVersion", L"1.0.0.0", 0, true},
    {Kind::Class, ZEDEV_WIC, L"ColorManagementVersion", L"1.0.0.0", 0, true},
    {Kind::Class, ZEDEV_WIC, L"MimeTypes", kContentType, 0, true},
    {Kind::Class, ZEDEV_WIC, L"FileExtensions", L".grp", 0, true},
    {Kind::Class, ZEDEV_WIC, L"SupportAnimation", nullptr, 0, true},
    {Kind::Class, ZEDEV_WIC, L"SupportChromakey", nullptr, 0, true},
    {Kind::Class, ZEDEV_WIC, L"SupportLossless", nullptr, 1, true},
    {Kind::Class, ZEDEV_WIC, L"SupportMultiframe", nullptr, 0, true},
    {Kind::Class, ZEDEV_WIC L"\\InprocServer32", nullptr, kModulePath, 0, true},
    {Kind::Class, ZEDEV_WIC L"\\InprocServer32", L"ThreadingModel", L"Both", 0, true},
    {Kind::Class, ZEDEV_WIC L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC904}", nullptr,
     L"", 0, true},  // 8 bits a pixel, indexed
    {Kind::Class, ZEDEV_WIC L"\\Patterns\\0", L"Position", nullptr, 2, true},
    {Kind::Class, ZEDEV_WIC L"\\Patterns\\0", L"Length", nullptr, 2, true},
    {Kind::Class, ZEDEV_WIC L"\\Patterns\\0", L"EndOfStream", nullptr, 1, true},
    {Kind::Class, ZEDEV_WIC L"\\Patterns\\0", L"Pattern", nullptr, 0, true, false, kEndMark, 2},
    {Kind::Class, ZEDEV_WIC L"\\Patterns\\0", L"Mask", nullptr, 0, true, false, kEndMark, 2},
    {Kind::Class, WIC_DECODERS, L"CLSID", ZEDEV_WIC, 0, true},
    {Kind::Class, WIC_DECODERS, L"FriendlyName", L"ZEDEV GRP decoder", 0, true},
    {Kind::Key, L".grp", nullptr, nullptr, 1},
    {Kind::IfAbsent, L".grp", L"PerceivedType", L"image", 4},
    {Kind::IfAbsent, L".grp", L"Content Type", kContentType, 8},
    {Kind::Key, L".grp\\ShellEx", nullptr, nullptr, 2},
    {Kind::Entry, kThumbnailEntry, nullptr, ZEDEV_THUMB},
    {Kind::Entry, kPreviewEntry, nullptr, ZEDEV_PREVIEW},
    {Kind::Listed, kPreviewHandlers, ZEDEV_PREVIEW, L"zedevGRP preview handler", 256},
    {Kind::Listed, kApproved, ZEDEV_THUMB, L"zedevGRP thumbnail handler", 0, true},
    {Kind::Listed, kApproved, ZEDEV_PREVIEW, L"zedevGRP preview handler", 0, true},
};
// The classes the Class items fill, removed whole.
constexpr const wchar_t* kClasses[] = {ZEDEV_THUMB, ZEDEV_PREVIEW, ZEDEV_WIC, WIC_DECODERS};

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_) RegCloseKey(handle_);
  }
  HKEY* put() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

LONG Open(HKEY parent, const wchar_t* name, REGSAM access, Key& key) {
  return RegOpenKeyExW(parent, name, 0, access, key.put());
}

// Creates or opens `name`; `created` tells which.
LONG Create(HKEY parent, const wchar_t* name, Key& key, bool* created = nullptr,
            REGSAM view = 0) {
  DWORD disposition = 0;
  const LONG status = RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_READ | KEY_WRITE | view,
                                      nullptr, key.put(), &disposition);
  if (created) *created = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
  return status;
}

LONG SetText(HKEY key, const wchar_t* name, const wchar_t* text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
}

LONG SetNumber(HKEY key, const wchar_t* name, DWORD number) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof number);
}

// A text value into `out` (capacity in characters); false when absent, not
// text or too long.
bool GetText(HKEY key, const wchar_t* name, wchar_t* out, DWORD capacity) {
  DWORD type = 0;
  DWORD bytes = (capacity - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  out[bytes / sizeof(wchar_t)] = L'\0';
  return true;
}

bool HasValue(HKEY key, const wchar_t* name) {
  return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

DWORD GetNumber(HKEY key, const wchar_t* name) {
  DWORD type = 0, number = 0, bytes = sizeof number;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0;
  return number;
}

bool IsEmpty(HKEY key) {
  DWORD subkeys = 0, values = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

// Deletes `name` below `parent` when it has neither values nor subkeys.
void DeleteIfEmpty(HKEY parent, const wchar_t* name) {
  bool empty = false;
  {
    Key key;
    if (Open(parent, name, KEY_READ, key) != ERROR_SUCCESS) return;
    empty = IsEmpty(key.get());
  }
  if (empty) RegDeleteKeyW(parent, name);
}

bool OnWow64() {
#if defined(_WIN64)
  return false;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The classes are opened in the 64-bit view: not every system redirects
// HKCU's classes for a 32-bit module, and the .grp keys are one for both
// widths.
REGSAM ClassesView() { return OnWow64() ? KEY_WOW64_64KEY : 0; }

// Where the classes of a width lie below Software\Classes.
const wchar_t* ClassRoot(bool width32) { return width32 ? L"Wow6432Node\\CLSID\\" : L"CLSID\\"; }

// `out` = ClassRoot + `key`.
void ClassPath(bool width32, const wchar_t* key, wchar_t (&out)[128]) {
  std::wcscpy(out, ClassRoot(width32));
  std::wcscat(out, key);
}

// Whether the module of the other width has its classes registered under
// `classes`: the keys both use stay while it does.
bool OtherWidthRegistered(HKEY classes) {
#if defined(_WIN64)
  const bool other32 = true;
#else
  if (!OnWow64()) return false;
  const bool other32 = false;
#endif
  wchar_t path[128];
  ClassPath(other32, ZEDEV_THUMB L"\\InprocServer32", path);
  Key other;
  return Open(classes, path, KEY_READ, other) == ERROR_SUCCESS;
}

HRESULT Written(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// The views a Listed item is kept in: this module's and, for a 32-bit
// module on 64-bit Windows, the 64-bit one that Explorer reads.
constexpr int kListViews = 2;
REGSAM ListView(int i) { return i == 0 ? REGSAM{0} : ClassesView(); }

HRESULT Unregister(HKEY root);

// Writes one item below `classes`, noting in `created` what it made.
LONG WriteItem(HKEY root, HKEY classes, const Item& item, const wchar_t* module_path,
               DWORD& created) {
  const wchar_t* text = item.text == kModulePath ? module_path : item.text;
  switch (item.kind) {
    case Kind::Key: {
      if (item.on_wow64_only && !OnWow64()) return ERROR_SUCCESS;
      if (!*item.key) return ERROR_SUCCESS;  // Software\Classes: opened by the caller
      Key key;
      bool made = false;
      const LONG s = Create(classes, item.key, key, &made);
      if (made) created |= item.number;
      return s;
    }
    case Kind::Class: {
      if (item.machine_only && root != HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
      wchar_t path[128];
      ClassPath(OnWow64(), item.key, path);
      Key key;
      LONG s = Create(classes, path, key);
      if (s != ERROR_SUCCESS) return s;
      if (item.binary)
        return RegSetValueExW(key.get(), item.name, 0, REG_BINARY, item.binary, item.binary_size);
      if (text && !*text && !item.name) return ERROR_SUCCESS;  // the key alone
      return text ? SetText(key.get(), item.name, text) : SetNumber(key.get(), item.name, item.number);
    }
    case Kind::IfAbsent: {
      Key key;
      LONG s = Create(classes, item.key, key);
      if (s != ERROR_SUCCESS || HasValue(key.get(), item.name)) return s;
      s = SetText(key.get(), item.name, text);
      if (s == ERROR_SUCCESS) created |= item.number;
      return s;
    }
    case Kind::Entry: {
      Key key;
      LONG s = Create(classes, item.key, key);
      if (s != ERROR_SUCCESS) return s;
      // Registering again keeps what the first registration noted.
      wchar_t previous[MAX_PATH];
      if (GetText(key.get(), nullptr, previous, MAX_PATH) && _wcsicmp(previous, text) != 0 &&
          !HasValue(key.get(), kPreviousValue)) {
        s = SetText(key.get(), kPreviousValue, previous);
        if (s != ERROR_SUCCESS) return s;
      }
      return SetText(key.get(), nullptr, text);
    }
    case Kind::Listed: {
      if (item.machine_only && root != HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
      LONG s = ERROR_SUCCESS;
      for (int v = 0; v < kListViews && s == ERROR_SUCCESS; ++v) {
        Key key;
        bool made = false;
        s = Create(root, item.key, key, &made, ListView(v));
        if (made) created |= item.number;
        if (s == ERROR_SUCCESS) s = SetText(key.get(), item.name, text);
      }
      return s;
    }
  }
  return ERROR_INVALID_FUNCTION;
}

// Takes one item away below `classes`, as `created` noted it; `shared`
// tells whether the keys both widths use go too.
void RemoveItem(HKEY root, HKEY classes, const Item& item, DWORD created, bool shared) {
  switch (item.kind) {
    case Kind::Key:
      if (!*item.key || !(created & item.number)) return;
      if (item.on_wow64_only ? OnWow64() : shared) DeleteIfEmpty(classes, item.key);
      return;
    case Kind::Class:
      return;  // the classes go whole, first
    case Kind::IfAbsent: {
      if (!shared || !(created & item.number)) return;
      Key key;
      wchar_t text[MAX_PATH];
      if (Open(classes, item.key, KEY_READ | KEY_WRITE, key) == ERROR_SUCCESS &&
          GetText(key.get(), item.name, text, MAX_PATH) && std::wcscmp(text, item.text) == 0)
        RegDeleteValueW(key.get(), item.name);
      return;
    }
    case Kind::Entry: {
      if (!shared) return;
      bool ours = false;
      {
        Key key;
        if (Open(classes, item.key, KEY_READ | KEY_WRITE, key) != ERROR_SUCCESS) return;
        wchar_t text[MAX_PATH], previous[MAX_PATH];
        ours = GetText(key.get(), nullptr, text, MAX_PATH) && _wcsicmp(text, item.text) == 0;
        const bool had_previous = GetText(key.get(), kPreviousValue, previous, MAX_PATH);
        if (ours && had_previous) SetText(key.get(), nullptr, previous);
        if (ours && !had_previous) RegDeleteValueW(key.get(), nullptr);
        RegDeleteValueW(key.get(), kPreviousValue);
        RegDeleteValueW(key.get(), kCreatedValue);
      }
      if (ours) DeleteIfEmpty(classes, item.key);
      return;
    }
    case Kind::Listed:
      if (!shared || (item.machine_only && root != HKEY_LOCAL_MACHINE)) return;
      for (int v = 0; v < kListViews; ++v) {
        {
          Key key;
          if (Open(root, item.key, KEY_READ | KEY_WRITE | ListView(v), key) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), item.name);
        }
        if (!(created & item.number)) continue;
        // The list's key goes from its parent, opened in the same view.
        wchar_t parent_path[MAX_PATH];
        std::wcscpy(parent_path, item.key);
        wchar_t* leaf = std::wcsrchr(parent_path, L'\\');
        if (!leaf) continue;
        *leaf++ = L'\0';
        Key parent;
        if (Open(root, parent_path, KEY_READ | KEY_WRITE | ListView(v), parent) == ERROR_SUCCESS)
          DeleteIfEmpty(parent.get(), leaf);
      }
      return;
  }
}

HRESULT Register(HKEY root) {
  wchar_t module_path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(Module(), module_path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;

  DWORD created = 0;
  LONG status = ERROR_SUCCESS;
  {
    Key classes;
    bool new_classes = false;
    status = Create(root, L"Software\\Classes", classes, &new_classes, ClassesView());
    if (new_classes) created |= kItems[0].number;
    if (status == ERROR_SUCCESS) {
      // What an earlier registration noted stays noted.
      {
        Key entry;
        if (Open(classes.get(), kThumbnailEntry, KEY_READ, entry) == ERROR_SUCCESS)
          created |= GetNumber(entry.get(), kCreatedValue);
      }
      for (const Item& item : kItems) {
        status = WriteItem(root, classes.get(), item, module_path, created);
        if (status != ERROR_SUCCESS) break;
      }
    }
    if (status == ERROR_SUCCESS) {
      Key entry;
      status = Open(classes.get(), kThumbnailEntry, KEY_READ | KEY_WRITE, entry);
      if (status == ERROR_SUCCESS) status = SetNumber(entry.get(), kCreatedValue, created);
    }
  }
  if (status != ERROR_SUCCESS) {
    Unregister(root);
    return Written(status);
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

HRESULT Unregister(HKEY root) {
  bool classes_made = false;
  {
    Key classes;
    if (Open(root, L"Software\\Classes", KEY_READ | KEY_WRITE | ClassesView(), classes) ==
        ERROR_SUCCESS) {
      for (const wchar_t* clsid : kClasses) {
        wchar_t path[128];
        ClassPath(OnWow64(), clsid, path);
        RegDeleteTreeW(classes.get(), path);
      }
      DWORD created = 0;
      bool ours = false;
      {
        Key entry;
        wchar_t text[MAX_PATH];
        if (Open(classes.get(), kThumbnailEntry, KEY_READ, entry) == ERROR_SUCCESS) {
          created = GetNumber(entry.get(), kCreatedValue);
          ours = GetText(entry.get(), nullptr, text, MAX_PATH) &&
                 _wcsicmp(text, kHandlerClsidText) == 0;
        }
      }
      // The keys both widths use go only with the last of them, and only
      // while the thumbnail entry is still this module's.
      const bool shared = ours && !OtherWidthRegistered(classes.get());
      for (std::size_t i = sizeof kItems / sizeof kItems[0]; i-- > 0;)
        RemoveItem(root, classes.get(), kItems[i], created, shared);
      if (!ours) {
        // Another handler took the thumbnail entry over: only the notes go.
        Key entry;
        if (Open(classes.get(), kThumbnailEntry, KEY_READ | KEY_WRITE, entry) == ERROR_SUCCESS) {
          RegDeleteValueW(entry.get(), kCreatedValue);
          RegDeleteValueW(entry.get(), kPreviousValue);
        }
      }
      classes_made = shared && (created & kItems[0].number);
    }
  }  // the classes key is closed before Software\Classes may go
  if (classes_made) {
    Key software;
    if (Open(root, L"Software", KEY_READ | KEY_WRITE | ClassesView(), software) == ERROR_SUCCESS)
      DeleteIfEmpty(software.get(), L"Classes");
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

// The root a DllInstall command line names: "machine" for all users, ""
// or "user" for the current one; null for anything else.
HKEY RootNamed(LPCWSTR command_line) {
  if (!command_line || !*command_line || _wcsicmp(command_line, L"user") == 0)
    return HKEY_CURRENT_USER;
  if (_wcsicmp(command_line, L"machine") == 0) return HKEY_LOCAL_MACHINE;
  return nullptr;
}

}  // namespace
}  // namespace zedev_shell

extern "C" HRESULT WINAPI DllRegisterServer() {
  return zedev_shell::Register(HKEY_CURRENT_USER);
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  return zedev_shell::Unregister(HKEY_CURRENT_USER);
}

extern "C" HRESULT WINAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  HKEY root = zedev_shell::RootNamed(pszCmdLine);
  if (!root) return E_INVALIDARG;
  return bInstall ? zedev_shell::Register(root) : zedev_shell::Unregister(root);
}
