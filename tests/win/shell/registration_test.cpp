// Registering and unregistering the handler, per user and for all users:
// what lands in the registry, and that unregistering gives the registry back
// exactly as it was, whatever another program had put under .grp before.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "shell_support.h"

namespace {

using shell_test::kClsid;
using shell_test::TextValue;

HMODULE HandlerModule() {
  static HMODULE module = LoadLibraryA(shell_test::kHandlerFile);
  return module;
}

HRESULT CallNoArguments(const char* name) {
  using Fn = HRESULT(WINAPI*)();
  auto fn = reinterpret_cast<Fn>(GetProcAddress(HandlerModule(), name));
  return fn ? fn() : E_FAIL;
}

HRESULT Install(bool install, const wchar_t* where) {
  using Fn = HRESULT(WINAPI*)(BOOL, LPCWSTR);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(HandlerModule(), "DllInstall"));
  return fn ? fn(install, where) : E_FAIL;
}

// One way of registering: the calls, and the root they write under.
struct Scope {
  const char* name;
  HKEY root;
  HRESULT (*add)();
  HRESULT (*remove)();
};
const Scope kScopes[] = {
    {"per user", HKEY_CURRENT_USER, [] { return CallNoArguments("DllRegisterServer"); },
     [] { return CallNoArguments("DllUnregisterServer"); }},
    {"per user through DllInstall", HKEY_CURRENT_USER, [] { return Install(true, L"user"); },
     [] { return Install(false, L"user"); }},
    {"all users", HKEY_LOCAL_MACHINE, [] { return Install(true, L"machine"); },
     [] { return Install(false, L"machine"); }},
};

// What another program may have put under .grp before the handler came.
struct Before {
  const char* name;
  void (*arrange)(HKEY classes_root);
};
const Before kBefores[] = {
    {"nothing", [](HKEY) {}},
    {"another program's association",
     [](HKEY root) {
       shell_test::SetTextValue(root, L"Software\\Classes\\.grp", nullptr, L"OtherViewer.grp");
       shell_test::SetTextValue(root, L"Software\\Classes\\.grp", L"PerceivedType", L"document");
       shell_test::SetTextValue(root, L"Software\\Classes\\.grp\\OpenWithProgids",
                                L"OtherViewer.grp", L"");
     }},
    {"another thumbnail handler",
     [](HKEY root) {
       shell_test::SetTextValue(root, std::wstring(L"Software\\Classes\\") + shell_test::kThumbnailEntry,
                                nullptr, L"{11111111-2222-3333-4444-555555555555}");
     }},
    {"an empty ShellEx key",
     [](HKEY root) {
       shell_test::SetTextValue(root, L"Software\\Classes\\.grp", L"Content Type", L"text/plain");
       HKEY key = nullptr;
       RegCreateKeyExW(root, L"Software\\Classes\\.grp\\ShellEx", 0, nullptr, 0, KEY_WRITE,
                       nullptr, &key, nullptr);
       if (key) RegCloseKey(key);
     }},
};

std::wstring ClassKey() { return std::wstring(L"Software\\Classes\\CLSID\\") + kClsid; }

TEST(Registration, WritesTheHandlerAndGivesTheRegistryBack) {
  ASSERT_NE(HandlerModule(), nullptr);
  wchar_t module_path[MAX_PATH];
  GetModuleFileNameW(HandlerModule(), module_path, MAX_PATH);
  for (const Scope& scope : kScopes) {
    for (const Before& before : kBefores) {
      SCOPED_TRACE(testing::Message() << scope.name << ", before: " << before.name);
      shell_test::DeleteTree(scope.root, L"Software\\Classes\\.grp");
      before.arrange(scope.root);
      const auto was = shell_test::RegistrationSnapshot(scope.root);
      const std::wstring other_perceived =
          TextValue(scope.root, L"Software\\Classes\\.grp", L"PerceivedType");

      ASSERT_EQ(scope.add(), S_OK);
      const HKEY root = scope.root;
      EXPECT_EQ(TextValue(root, ClassKey() + L"\\InprocServer32", nullptr), module_path);
      EXPECT_EQ(TextValue(root, ClassKey() + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
      EXPECT_EQ(TextValue(root, std::wstring(L"Software\\Classes\\") + shell_test::kThumbnailEntry,
                          nullptr), kClsid);
      EXPECT_EQ(TextValue(root, L"Software\\Classes\\.grp", L"PerceivedType"),
                other_perceived.empty() ? L"image" : other_perceived);
      EXPECT_FALSE(TextValue(root, L"Software\\Classes\\.grp", L"Content Type").empty());
      DWORD isolation = 0, size = sizeof isolation;
      EXPECT_EQ(RegGetValueW(root, ClassKey().c_str(), L"DisableProcessIsolation", RRF_RT_REG_DWORD,
                             nullptr, &isolation, &size), ERROR_SUCCESS);
      EXPECT_EQ(isolation, 1u);
      const std::wstring approved = TextValue(
          HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
          kClsid);
      EXPECT_EQ(approved.empty(), root != HKEY_LOCAL_MACHINE);

      // Registering twice notes nothing new, and one removal undoes both.
      ASSERT_EQ(scope.add(), S_OK);
      ASSERT_EQ(scope.remove(), S_OK);
      EXPECT_TRUE(shell_test::RegistrationSnapshot(scope.root) == was);
      ASSERT_EQ(scope.remove(), S_OK) << "removing what is not there";
      EXPECT_TRUE(shell_test::RegistrationSnapshot(scope.root) == was);
      shell_test::DeleteTree(scope.root, L"Software\\Classes\\.grp");
    }
  }
}

// A program that takes the thumbnail entry over after the handler: removing
// the handler leaves that program's entry and everything it relies on.
TEST(Registration, AnEntryTakenOverSinceIsLeftAlone) {
  const HKEY root = HKEY_CURRENT_USER;
  shell_test::DeleteTree(root, L"Software\\Classes\\.grp");
  ASSERT_EQ(CallNoArguments("DllRegisterServer"), S_OK);
  const std::wstring entry = std::wstring(L"Software\\Classes\\") + shell_test::kThumbnailEntry;
  shell_test::SetTextValue(root, entry, nullptr, L"{11111111-2222-3333-4444-555555555555}");
  ASSERT_EQ(CallNoArguments("DllUnregisterServer"), S_OK);
  EXPECT_EQ(TextValue(root, entry, nullptr), L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_TRUE(shell_test::Snapshot(root, ClassKey(), 0).empty());
  shell_test::DeleteTree(root, L"Software\\Classes\\.grp");
}

// The class lands in the registry view of the module's own width.
TEST(Registration, TheClassGoesIntoTheModulesOwnView) {
#if defined(_WIN64)
  const REGSAM own = KEY_WOW64_64KEY, other = KEY_WOW64_32KEY;
#else
  const REGSAM own = KEY_WOW64_32KEY, other = KEY_WOW64_64KEY;
#endif
  ASSERT_EQ(Install(true, L"machine"), S_OK);
  const std::wstring server = ClassKey() + L"\\InprocServer32";
  EXPECT_FALSE(TextValue(HKEY_LOCAL_MACHINE, server, nullptr, own).empty());
  EXPECT_TRUE(TextValue(HKEY_LOCAL_MACHINE, server, nullptr, other).empty());
  ASSERT_EQ(Install(false, L"machine"), S_OK);
  EXPECT_TRUE(TextValue(HKEY_LOCAL_MACHINE, server, nullptr, own).empty());
}

TEST(Registration, AnUnknownInstallScopeIsRefused) {
  const auto was = shell_test::RegistrationSnapshot(HKEY_CURRENT_USER);
  EXPECT_EQ(Install(true, L"everyone"), E_INVALIDARG);
  EXPECT_TRUE(shell_test::RegistrationSnapshot(HKEY_CURRENT_USER) == was);
}

}  // namespace
