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

using shell_test::HandlerModule;
using shell_test::Install;

HRESULT CallNoArguments(const char* name) {
  using Fn = HRESULT(WINAPI*)();
  auto fn = reinterpret_cast<Fn>(GetProcAddress(HandlerModule(), name));
  return fn ? fn() : E_FAIL;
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
    {"another preview handler",
     [](HKEY root) {
       shell_test::SetTextValue(root, std::wstring(L"Software\\Classes\\") + shell_test::kPreviewEntry,
                                nullptr, L"{66666666-2222-3333-4444-555555555555}");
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

// The entries in which two snapshots differ, for the failure message.
std::string Difference(const std::map<std::wstring, std::wstring>& a,
                       const std::map<std::wstring, std::wstring>& b) {
  std::string out;
  const auto add = [&](const std::wstring& key, const char* what) {
    out += what;
    for (const wchar_t c : key) out += c < 128 ? static_cast<char>(c) : '?';
    out += "\n";
  };
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v) add(k, "before only or changed: ");
  for (const auto& [k, v] : b)
    if (!a.count(k)) add(k, "after only: ");
  return out;
}

std::wstring ClassKey() { return std::wstring(L"Software\\Classes\\CLSID\\") + kClsid; }

// Where this module's class lies below `root`, seen in the 64-bit view: a
// 32-bit module on 64-bit Windows keeps it in the 32-bit view's node.
std::wstring OwnClassKey(HKEY root, const wchar_t* clsid = kClsid) {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  (void)root;
  if (sizeof(void*) == 4 && wow64)
    return std::wstring(L"Software\\Classes\\Wow6432Node\\CLSID\\") + clsid;
  return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

TEST(Registration, WritesTheHandlerAndGivesTheRegistryBack) {
  ASSERT_NE(HandlerModule(), nullptr);
  // Whatever an interrupted run of these tests left in this prefix goes first.
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    shell_test::DeleteTree(root, ClassKey());
    shell_test::DeleteTree(root, std::wstring(L"Software\\Classes\\Wow6432Node\\CLSID\\") + kClsid);
    for (const wchar_t* node : {L"Software\\Classes\\CLSID\\", L"Software\\Classes\\Wow6432Node\\CLSID\\"}) {
      shell_test::DeleteTree(root, node + std::wstring(shell_test::kPreviewClsid));
      shell_test::DeleteTree(root, node + std::wstring(shell_test::kWicDecoderClsid));
      shell_test::DeleteTree(root, node + std::wstring(shell_test::kWicDecoders) + L"\\" +
                                       shell_test::kWicDecoderClsid);
    }
  }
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
      EXPECT_EQ(TextValue(root, OwnClassKey(root) + L"\\InprocServer32", nullptr, KEY_WOW64_64KEY),
                module_path);
      EXPECT_EQ(TextValue(root, OwnClassKey(root) + L"\\InprocServer32", L"ThreadingModel",
                          KEY_WOW64_64KEY),
                L"Apartment");
      EXPECT_EQ(TextValue(root, std::wstring(L"Software\\Classes\\") + shell_test::kThumbnailEntry,
                          nullptr), kClsid);
      // The preview handler: its entry, its class in this module, and the
      // list of preview handlers.
      EXPECT_EQ(TextValue(root, std::wstring(L"Software\\Classes\\") + shell_test::kPreviewEntry,
                          nullptr), shell_test::kPreviewClsid);
      EXPECT_EQ(TextValue(root, OwnClassKey(root, shell_test::kPreviewClsid) + L"\\InprocServer32",
                          nullptr, KEY_WOW64_64KEY),
                module_path);
      EXPECT_FALSE(TextValue(root, shell_test::kPreviewHandlers, shell_test::kPreviewClsid).empty());
      // The imaging component's decoder, for all users only.
      EXPECT_EQ(TextValue(root, OwnClassKey(root, shell_test::kWicDecoderClsid) + L"\\InprocServer32",
                          nullptr, KEY_WOW64_64KEY).empty(),
                root != HKEY_LOCAL_MACHINE);
      EXPECT_EQ(TextValue(root, OwnClassKey(root, shell_test::kWicDecoders) + L"\\" +
                                    shell_test::kWicDecoderClsid,
                          L"CLSID", KEY_WOW64_64KEY).empty(),
                root != HKEY_LOCAL_MACHINE);
      EXPECT_EQ(TextValue(root, L"Software\\Classes\\.grp", L"PerceivedType"),
                other_perceived.empty() ? L"image" : other_perceived);
      EXPECT_FALSE(TextValue(root, L"Software\\Classes\\.grp", L"Content Type").empty());
      DWORD isolation = 0, size = sizeof isolation;
      EXPECT_EQ(RegGetValueW(root, OwnClassKey(root).c_str(), L"DisableProcessIsolation",
                             RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY,
                             nullptr, &isolation, &size), ERROR_SUCCESS);
      EXPECT_EQ(isolation, 1u);
      const std::wstring approved = TextValue(
          HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
          kClsid);
      EXPECT_EQ(approved.empty(), root != HKEY_LOCAL_MACHINE);

      // Registering twice notes nothing new, and one removal undoes both.
      ASSERT_EQ(scope.add(), S_OK);
      ASSERT_EQ(scope.remove(), S_OK);
      const auto after = shell_test::RegistrationSnapshot(scope.root);
      EXPECT_TRUE(after == was) << Difference(was, after);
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
  EXPECT_TRUE(shell_test::Snapshot(root, OwnClassKey(root), KEY_WOW64_64KEY).empty());
  shell_test::DeleteTree(root, L"Software\\Classes\\.grp");
}

// The class lands in the registry view of the module's own width, for all
// users and per user alike (a 32-bit file manager on 64-bit Windows reads the
// 32-bit view), and does not overwrite the other width's class.
TEST(Registration, TheClassGoesIntoTheModulesOwnView) {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  const bool own_is_32 = sizeof(void*) == 4 && wow64;
  const std::wstring server = ClassKey() + L"\\InprocServer32";
  const std::wstring server32 =
      std::wstring(L"Software\\Classes\\Wow6432Node\\CLSID\\") + kClsid + L"\\InprocServer32";
  struct Case {
    const char* name;
    HKEY root;
    const wchar_t* scope;
  };
  for (const Case& c : {Case{"all users", HKEY_LOCAL_MACHINE, L"machine"},
                        Case{"per user", HKEY_CURRENT_USER, L"user"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Install(true, c.scope), S_OK);
    const std::wstring in_64 = TextValue(c.root, server, nullptr, KEY_WOW64_64KEY);
    const std::wstring in_32 = TextValue(c.root, server32, nullptr, KEY_WOW64_64KEY);
    if (own_is_32) {
      EXPECT_FALSE(in_32.empty());
      EXPECT_TRUE(in_64.empty()) << "the 32-bit class took the 64-bit view's place";
    } else {
      EXPECT_FALSE(in_64.empty());
      EXPECT_TRUE(in_32.empty());
    }
    ASSERT_EQ(Install(false, c.scope), S_OK);
    EXPECT_TRUE(TextValue(c.root, server, nullptr, KEY_WOW64_64KEY).empty());
    EXPECT_TRUE(TextValue(c.root, server32, nullptr, KEY_WOW64_64KEY).empty());
  }
}

TEST(Registration, AnUnknownInstallScopeIsRefused) {
  const auto was = shell_test::RegistrationSnapshot(HKEY_CURRENT_USER);
  EXPECT_EQ(Install(true, L"everyone"), E_INVALIDARG);
  EXPECT_TRUE(shell_test::RegistrationSnapshot(HKEY_CURRENT_USER) == was);
}

}  // namespace
