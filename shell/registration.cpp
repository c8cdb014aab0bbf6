// Registration: DllRegisterServer and DllUnregisterServer for the current
// user (HKCU\Software\Classes, no administrator needed); DllInstall with
// "machine" (regsvr32 /n /i:machine) for all users, with the approval entry
// the shell reads for machine-wide extensions.
//
// What is written:
//   CLSID\{class}                    name, DisableProcessIsolation = 1
//   CLSID\{class}\InprocServer32     this module's path, ThreadingModel = Apartment
//   .grp                             PerceivedType = image, Content Type
//   .grp\ShellEx\{thumbnail id}      {class}
// The class lands in this module's own registry view (a 32-bit module in the
// 32-bit one); the .grp keys are one for both views. A value or key that
// another program put there first is left as it was: what this module
// created is noted beside its handler entry, and unregistering removes only
// that, giving back the handler entry another program had, if any.
#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <initializer_list>

#include "handler.h"

namespace zedev_shell {
namespace {

constexpr wchar_t kName[] = L"zedevGRP thumbnail handler";
constexpr wchar_t kExtension[] = L".grp";
constexpr wchar_t kContentType[] = L"image/x-zedev-grp";
constexpr wchar_t kThumbnailEntry[] = L".grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kShellEx[] = L".grp\\ShellEx";
constexpr wchar_t kApproved[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// Beside the handler entry: what this module created (the bits below) and
// the entry's earlier value, when another handler was there.
constexpr wchar_t kCreatedValue[] = L"zedevGRP.Created";
constexpr wchar_t kPreviousValue[] = L"zedevGRP.Previous";
enum Created : DWORD {
  kExtensionKey = 1,
  kShellExKey = 2,
  kPerceivedType = 4,
  kContentTypeValue = 8,
  kWowNodeKey = 16,   // Wow6432Node and its CLSID below HKCU's classes,
  kWowClsidKey = 32,  // made by the 32-bit module
  kClassesKey = 64,   // Software\Classes and its CLSID, missing on a
  kClsidKey = 128,    // freshly made user profile
};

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
  explicit operator bool() const { return handle_ != nullptr; }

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

// Deletes the text value `name` when it still holds `ours`.
void DeleteIfOurs(HKEY key, const wchar_t* name, const wchar_t* ours) {
  wchar_t text[MAX_PATH];
  if (GetText(key, name, text, MAX_PATH) && std::wcscmp(text, ours) == 0)
    RegDeleteValueW(key, name);
}

// The class's keys below Software\Classes. A 32-bit module on 64-bit
// Windows opens the classes in the 64-bit view and names the 32-bit view's
// node itself, where the system would redirect it: not every system
// redirects HKCU's classes, and the .grp keys are one for both widths.
constexpr wchar_t kClassKey64[] = L"CLSID\\{DD18456D-1765-42B2-B3B4-E66219F23F18}";
constexpr wchar_t kServerKey64[] =
    L"CLSID\\{DD18456D-1765-42B2-B3B4-E66219F23F18}\\InprocServer32";
constexpr wchar_t kClassKey32[] = L"Wow6432Node\\CLSID\\{DD18456D-1765-42B2-B3B4-E66219F23F18}";
constexpr wchar_t kServerKey32[] =
    L"Wow6432Node\\CLSID\\{DD18456D-1765-42B2-B3B4-E66219F23F18}\\InprocServer32";

bool OnWow64() {
#if defined(_WIN64)
  return false;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

REGSAM ClassesView() { return OnWow64() ? KEY_WOW64_64KEY : 0; }
const wchar_t* ClassKey() { return OnWow64() ? kClassKey32 : kClassKey64; }
const wchar_t* ServerKey() { return OnWow64() ? kServerKey32 : kServerKey64; }

// Whether the module of the other width has its class registered under
// `classes`: the .grp keys serve both.
bool OtherWidthRegistered(HKEY classes) {
  Key other;
#if defined(_WIN64)
  return Open(classes, kServerKey32, KEY_READ, other) == ERROR_SUCCESS;
#else
  return OnWow64() && Open(classes, kServerKey64, KEY_READ, other) == ERROR_SUCCESS;
#endif
}

HRESULT Written(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT Unregister(HKEY root);

HRESULT Register(HKEY root) {
  wchar_t module_path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(Module(), module_path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;

  Key classes, clsid_root;
  bool new_classes = false, new_clsid_root = false;
  LONG status = Create(root, L"Software\\Classes", classes, &new_classes, ClassesView());
  if (status == ERROR_SUCCESS)
    status = Create(classes.get(), L"CLSID", clsid_root, &new_clsid_root);
  if (status != ERROR_SUCCESS) return Written(status);

  DWORD created = 0;
  if (new_classes) created |= kClassesKey;
  if (new_clsid_root) created |= kClsidKey;
  if (OnWow64()) {
    Key node, node_clsid;
    bool new_node = false, new_clsid = false;
    status = Create(classes.get(), L"Wow6432Node", node, &new_node);
    if (status == ERROR_SUCCESS)
      status = Create(classes.get(), L"Wow6432Node\\CLSID", node_clsid, &new_clsid);
    if (status != ERROR_SUCCESS) return Written(status);
    if (new_node) created |= kWowNodeKey;
    if (new_clsid) created |= kWowClsidKey;
  }

  const auto write = [&]() -> LONG {
    Key clsid, server;
    LONG s = Create(classes.get(), ClassKey(), clsid);
    if (s == ERROR_SUCCESS) s = SetText(clsid.get(), nullptr, kName);
    if (s == ERROR_SUCCESS) s = SetNumber(clsid.get(), L"DisableProcessIsolation", 1);
    if (s == ERROR_SUCCESS) s = Create(classes.get(), ServerKey(), server);
    if (s == ERROR_SUCCESS) s = SetText(server.get(), nullptr, module_path);
    if (s == ERROR_SUCCESS) s = SetText(server.get(), L"ThreadingModel", L"Apartment");
    if (s != ERROR_SUCCESS) return s;

    bool new_key = false;
    Key extension, shellex, entry;
    s = Create(classes.get(), kExtension, extension, &new_key);
    if (s != ERROR_SUCCESS) return s;
    if (new_key) created |= kExtensionKey;
    if (!HasValue(extension.get(), L"PerceivedType")) {
      s = SetText(extension.get(), L"PerceivedType", L"image");
      if (s != ERROR_SUCCESS) return s;
      created |= kPerceivedType;
    }
    if (!HasValue(extension.get(), L"Content Type")) {
      s = SetText(extension.get(), L"Content Type", kContentType);
      if (s != ERROR_SUCCESS) return s;
      created |= kContentTypeValue;
    }
    s = Create(classes.get(), kShellEx, shellex, &new_key);
    if (s != ERROR_SUCCESS) return s;
    if (new_key) created |= kShellExKey;
    s = Create(classes.get(), kThumbnailEntry, entry);
    if (s != ERROR_SUCCESS) return s;

    // Registering again keeps what the first registration noted.
    created |= GetNumber(entry.get(), kCreatedValue);
    wchar_t previous[MAX_PATH];
    if (GetText(entry.get(), nullptr, previous, MAX_PATH) &&
        _wcsicmp(previous, kHandlerClsidText) != 0 && !HasValue(entry.get(), kPreviousValue)) {
      s = SetText(entry.get(), kPreviousValue, previous);
      if (s != ERROR_SUCCESS) return s;
    }
    s = SetNumber(entry.get(), kCreatedValue, created);
    if (s == ERROR_SUCCESS) s = SetText(entry.get(), nullptr, kHandlerClsidText);
    return s;
  };
  status = write();
  // The approval in this module's view and, for a 32-bit module on 64-bit
  // Windows, in the 64-bit one that Explorer reads.
  for (const REGSAM view : {REGSAM{0}, ClassesView()}) {
    if (status != ERROR_SUCCESS || root != HKEY_LOCAL_MACHINE) break;
    Key approved;
    status = Create(HKEY_LOCAL_MACHINE, kApproved, approved, nullptr, view);
    if (status == ERROR_SUCCESS) status = SetText(approved.get(), kHandlerClsidText, kName);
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
      RegDeleteTreeW(classes.get(), ClassKey());
      DWORD created = 0;
      {
        Key entry;
        if (Open(classes.get(), kThumbnailEntry, KEY_READ, entry) == ERROR_SUCCESS)
          created = GetNumber(entry.get(), kCreatedValue);
      }
      if (OnWow64()) {
        if (created & kWowClsidKey) DeleteIfEmpty(classes.get(), L"Wow6432Node\\CLSID");
        if (created & kWowNodeKey) DeleteIfEmpty(classes.get(), L"Wow6432Node");
      }

      // While the other module's class stays registered, the .grp keys stay too.
      if (!OtherWidthRegistered(classes.get())) {
        bool ours = false;
        {
          Key entry;
          if (Open(classes.get(), kThumbnailEntry, KEY_READ | KEY_WRITE, entry) == ERROR_SUCCESS) {
            wchar_t text[MAX_PATH];
            ours = GetText(entry.get(), nullptr, text, MAX_PATH) &&
                   _wcsicmp(text, kHandlerClsidText) == 0;
            wchar_t previous[MAX_PATH];
            const bool had_previous = GetText(entry.get(), kPreviousValue, previous, MAX_PATH);
            if (ours && had_previous) SetText(entry.get(), nullptr, previous);
            RegDeleteValueW(entry.get(), kCreatedValue);
            RegDeleteValueW(entry.get(), kPreviousValue);
            if (ours && !had_previous) RegDeleteValueW(entry.get(), nullptr);
          }
        }
        if (ours) {
          DeleteIfEmpty(classes.get(), kThumbnailEntry);
          Key extension;
          if (Open(classes.get(), kExtension, KEY_READ | KEY_WRITE, extension) == ERROR_SUCCESS) {
            if (created & kPerceivedType) DeleteIfOurs(extension.get(), L"PerceivedType", L"image");
            if (created & kContentTypeValue)
              DeleteIfOurs(extension.get(), L"Content Type", kContentType);
          }
          if (created & kShellExKey) DeleteIfEmpty(classes.get(), kShellEx);
          if (created & kExtensionKey) DeleteIfEmpty(classes.get(), kExtension);
          if (created & kClsidKey) DeleteIfEmpty(classes.get(), L"CLSID");
          classes_made = created & kClassesKey;
        }
      }
    }
  }  // the classes key is closed before Software\Classes may go
  if (classes_made) {
    Key software;
    if (Open(root, L"Software", KEY_READ | KEY_WRITE | ClassesView(), software) == ERROR_SUCCESS)
      DeleteIfEmpty(software.get(), L"Classes");
  }
  for (const REGSAM view : {REGSAM{0}, ClassesView()}) {
    if (root != HKEY_LOCAL_MACHINE) break;
    Key approved;
    if (Open(HKEY_LOCAL_MACHINE, kApproved, KEY_READ | KEY_WRITE | view, approved) == ERROR_SUCCESS)
      RegDeleteValueW(approved.get(), kHandlerClsidText);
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
