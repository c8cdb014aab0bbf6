// The built handler module itself: its exports, and that it imports only
// system DLLs and nothing that starts a thread or pops up a message (the
// preview handler's window is a child of the host's).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "shell_support.h"

namespace {

// Each test loads the DLL afresh and reads its headers from the mapped image, not from the file.
// An HMODULE is the address the module is mapped at, so adding base() turns any RVA into a
// pointer.
class HandlerModuleFile : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(shell_test::kHandlerFile);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  const BYTE* base() const { return reinterpret_cast<const BYTE*>(module_); }
  // IMAGE_NT_HEADERS has the layout of this test's own bitness, which fits because LoadLibraryA
  // refuses a DLL of the other width.
  const IMAGE_NT_HEADERS* nt() const {
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base() + reinterpret_cast<const IMAGE_DOS_HEADER*>(base())->e_lfanew);
  }
  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    return nt()->OptionalHeader.DataDirectory[index];
  }
  HMODULE module_ = nullptr;
};

TEST_F(HandlerModuleFile, ExportsTheFiveServerEntryPointsByName) {
  const auto& dir = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  // Zero means no export directory; going on would read the DOS header at base() as one.
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base() + dir.VirtualAddress);
  EXPECT_STREQ(reinterpret_cast<const char*>(base() + exports->Name), "zedevGRPthumb.dll");
  std::set<std::string> names;
  // The name table holds RVAs, not pointers, so base() is added once for the table and again for
  // each name.
  const auto* name_rvas = reinterpret_cast<const DWORD*>(base() + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.insert(reinterpret_cast<const char*>(base() + name_rvas[i]));
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                          "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(HandlerModuleFile, ImportsOnlySystemDllsAndStartsNoThread) {
  std::set<std::string> dlls, functions;
  const auto& dir = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  // A descriptor whose Name is zero ends the import table.
  for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base() + dir.VirtualAddress);
       desc->Name; ++desc) {
    std::string dll = reinterpret_cast<const char*>(base() + desc->Name);
    // DLL names are case-insensitive, so they are folded before the exact comparison below.
    std::transform(dll.begin(), dll.end(), dll.begin(), ::toupper);
    dlls.insert(dll);
    // The loader overwrites FirstThunk with resolved addresses; OriginalFirstThunk still leads to
    // the names.
    for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base() + desc->OriginalFirstThunk);
         thunk->u1.AddressOfData; ++thunk) {
      // An import by ordinal carries no name, and its value is not an RVA to follow.
      ASSERT_FALSE(IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) << dll;
      functions.insert(reinterpret_cast<const char*>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base() + thunk->u1.AddressOfData)->Name));
    }
  }
  // Set equality makes any additional DLL fail here, as well as a missing one.
  EXPECT_EQ(dlls, (std::set<std::string>{"ADVAPI32.DLL", "GDI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL",
                                         "OLE32.DLL", "SHELL32.DLL", "USER32.DLL"}));
  for (const char* f : {"CreateThread", "_beginthreadex", "_beginthread", "MessageBoxA",
                        "MessageBoxW"})
    EXPECT_EQ(functions.count(f), 0u) << f;
}

TEST_F(HandlerModuleFile, IsAGuiDllWithRelocationsAndAVersion) {
  EXPECT_TRUE(nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);
  EXPECT_EQ(nt()->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  // Without relocations the DLL could load only at its preferred base.
  EXPECT_NE(directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
  EXPECT_NE(FindResourceA(module_, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)), nullptr);
}

}  // namespace
