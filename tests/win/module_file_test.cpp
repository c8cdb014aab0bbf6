// The built plug-in itself (zedevGRP.spi in the 32-bit build, zedevGRP.sph
// in the 64-bit one): machine, subsystem, relocations, exports and ordinals,
// imports, and the version resource, read from the module as Windows mapped
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

// What the module of this build's width must be.
#if defined(_WIN64)
constexpr char kFileName[] = "zedevGRP.sph";
// The tests compare this with EXPECT_STREQ, which minds case: the export directory spells the
// extension in capitals while the file name above has it in small letters.
constexpr char kExportName[] = "zedevGRP.SPH";
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr WORD kSubsystemMajor = 5, kSubsystemMinor = 2;
// The five entry points at their ordinals, then their wide-path twins.
const std::map<std::string, WORD> kExports = {
    {"GetPicture", 1},   {"GetPreview", 2},   {"GetPictureInfo", 3},  {"GetPluginInfo", 4},
    {"IsSupported", 5},  {"GetPictureW", 6},  {"GetPreviewW", 7},     {"GetPictureInfoW", 8},
    {"GetPluginInfoW", 9}, {"IsSupportedW", 10}};
#else
constexpr char kFileName[] = "zedevGRP.spi";
constexpr char kExportName[] = "zedevGRP.SPI";
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr WORD kSubsystemMajor = 4, kSubsystemMinor = 0;
// The size of this map is also the export count the test demands, so an export added to the module
// without an entry here fails it.
const std::map<std::string, WORD> kExports = {{"GetPicture", 1}, {"GetPreview", 2},
                                              {"GetPictureInfo", 3}, {"GetPluginInfo", 4},
                                              {"IsSupported", 5}};
#endif

// One loaded plug-in serves the whole suite. The tests only read its mapped image, so none of them
// disturbs the next.
class ModuleFile : public testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new host::Plugin(); }
  static void TearDownTestSuite() { delete plugin_; }

  // A module handle is the address at which Windows mapped the image, so offsets in the headers
  // can be added to it directly.
  const BYTE* base() const { return reinterpret_cast<const BYTE*>(plugin_->module()); }
  // The headers of this build's width: the test host and the plug-in match.
  const IMAGE_NT_HEADERS* nt() const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base() + dos->e_lfanew);
  }
  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    return nt()->OptionalHeader.DataDirectory[index];
  }
  // An RVA counts from the image base as mapped, not from the start of the file. That is why no
  // section table has to be consulted here.
  template <typename T>
  const T* at(DWORD rva) const { return reinterpret_cast<const T*>(base() + rva); }

  static host::Plugin* plugin_;
};
host::Plugin* ModuleFile::plugin_ = nullptr;

TEST_F(ModuleFile, IsAGuiDllForItsMachineWithRelocations) {
  ASSERT_TRUE(plugin_->loaded());
  char path[MAX_PATH];
  GetModuleFileNameA(plugin_->module(), path, MAX_PATH);
  const std::string name = path;
  // Only the part after the last separator counts. Without a separator find_last_of gives npos,
  // and npos + 1 wraps to 0, so the whole string is compared.
  EXPECT_EQ(name.substr(name.find_last_of("\\/") + 1), kFileName);
  EXPECT_EQ(nt()->FileHeader.Machine, kMachine);
  EXPECT_TRUE(nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);
  EXPECT_EQ(nt()->OptionalHeader.Magic, kOptionalMagic);
  EXPECT_EQ(nt()->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt()->OptionalHeader.MajorSubsystemVersion, kSubsystemMajor);
  EXPECT_EQ(nt()->OptionalHeader.MinorSubsystemVersion, kSubsystemMinor);
  // Without relocations the loader could not move the DLL when its preferred address is already
  // taken.
  EXPECT_NE(directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress, 0u);
  EXPECT_NE(directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
}

TEST_F(ModuleFile, ExportsItsEntryPointsAtFixedOrdinals) {
  const auto& dir = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  // An RVA of 0 means the module has no such directory; reading on would take the DOS header for
  // an export table.
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  EXPECT_STREQ(at<char>(exports->Name), kExportName);
  EXPECT_EQ(exports->Base, 1u);
  // The function table spans the lowest to the highest ordinal, so with Base 1 and this count
  // there are no gaps and no ordinals beyond the expected ones.
  EXPECT_EQ(exports->NumberOfFunctions, kExports.size());
  ASSERT_EQ(exports->NumberOfNames, kExports.size());

  // The name table is sorted by name, as loaders require; each name maps to
  // the ordinal the host interface fixes.
  const std::map<std::string, WORD>& expected = kExports;
  const auto* names = at<DWORD>(exports->AddressOfNames);
  const auto* ordinals = at<WORD>(exports->AddressOfNameOrdinals);
  std::vector<std::string> listed;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const std::string name = at<char>(names[i]);
    listed.push_back(name);
    // This has to be fatal: expected.at(name) below throws for a name the map does not hold.
    ASSERT_TRUE(expected.count(name)) << name;
    // The ordinal table stores indexes into the function table, not ordinals. GetPicture has index
    // 0, and 0 + Base 1 gives its ordinal 1.
    EXPECT_EQ(ordinals[i] + exports->Base, expected.at(name)) << name;
    // Looking up by name and by ordinal must reach the same address. MAKEINTRESOURCEA packs the
    // ordinal into the pointer argument, which is how GetProcAddress tells the two apart.
    EXPECT_EQ(GetProcAddress(plugin_->module(), name.c_str()),
              GetProcAddress(plugin_->module(), MAKEINTRESOURCEA(expected.at(name))))
        << name;
  }
  // Name order is not ordinal order: GetPluginInfo (4) sorts before GetPreview (2), which is why
  // the ordinals are checked through the map and not by position.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(ModuleFile, ImportsOnlySystemDlls) {
  std::map<std::string, std::set<std::string>> imports;
  const auto& dir = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  // The descriptor array carries no count; an entry whose Name is 0 ends it.
  for (const auto* desc = at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); desc->Name; ++desc) {
    std::string dll = at<char>(desc->Name);
    // Windows ignores case in DLL names, so they are brought to capitals before the comparison.
    std::transform(dll.begin(), dll.end(), dll.begin(), ::toupper);
    // OriginalFirstThunk still leads to the names. The loader has overwritten the parallel
    // FirstThunk table with function addresses by the time the module is mapped.
    const auto* thunk = at<IMAGE_THUNK_DATA>(desc->OriginalFirstThunk);
    for (; thunk->u1.AddressOfData; ++thunk) {
      // An import by ordinal has the top bit set and holds no RVA of a name, so the test must stop
      // before the next line follows it.
      ASSERT_FALSE(IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) << dll;
      imports[dll].insert(reinterpret_cast<const char*>(
          at<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(thunk->u1.AddressOfData))->Name));
    }
  }
  std::set<std::string> dlls;
  for (const auto& [dll, functions] : imports) dlls.insert(dll);
  EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}));
  // If the DLL were missing, operator[] would add an empty set and the comparison would fail
  // without a crash. The dlls set is already built, so such an addition cannot alter it.
  EXPECT_EQ(imports["USER32.DLL"], (std::set<std::string>{"MessageBoxA"}));
  for (const char* f : {"LocalAlloc", "LocalLock", "LocalUnlock", "LocalFree"})
    EXPECT_TRUE(imports["KERNEL32.DLL"].count(f)) << f;
}

// One node of a version resource: length, value length, type, key, value
// and children, each part aligned to four bytes.
struct VersionNode {
  std::wstring key;
  // Points into the mapped resource and owns nothing, so it is valid only while the module stays
  // loaded.
  const BYTE* value;
  WORD value_length;  // in bytes for binary values, in characters for text
  WORD type;          // 1: text
  std::vector<VersionNode> children;
};

// Alignment is measured from the start of the resource, not from address 0. The root's key
// VS_VERSION_INFO has 15 characters, so it ends at 6 + 16 * 2 = 38 and its value begins at offset
// 40.
const BYTE* Align4(const BYTE* start, const BYTE* p) {
  return start + ((p - start + 3) & ~3);
}

// Parses the node at `p` and, by recursion, everything below it. `start` stays the root's address
// at each level because padding is counted from there.
VersionNode ParseNode(const BYTE* start, const BYTE* p) {
  VersionNode node;
  WORD length, value_length, type;
  std::memcpy(&length, p, 2);
  std::memcpy(&value_length, p + 2, 2);
  std::memcpy(&type, p + 4, 2);
  // The length takes in the header, key, value and all children, so it bounds the loop over the
  // children.
  const BYTE* end = p + length;
  const auto* key = reinterpret_cast<const wchar_t*>(p + 6);
  node.key = key;
  node.type = type;
  node.value_length = value_length;
  const BYTE* q = Align4(start, p + 6 + (node.key.size() + 1) * 2);
  node.value = q;
  // A value length of 4 means 8 bytes of UTF-16 text but 4 bytes of binary data.
  q += type == 1 ? value_length * 2 : value_length;
  q = Align4(start, q);
  while (q < end) {
    WORD child_length;
    std::memcpy(&child_length, q, 2);
    // A zero length would leave `q` where it is and the loop would never end.
    if (child_length == 0) break;
    node.children.push_back(ParseNode(start, q));
    // A child's length leaves out the padding that follows it, so the next sibling is found by
    // aligning again.
    q = Align4(start, q + child_length);
  }
  return node;
}

std::string Utf8(const std::wstring& w) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST_F(ModuleFile, VersionResource) {
  // Type 16 is RT_VERSION. The language is asked for explicitly: primary 0x11 with sublanguage 1
  // shifted left by 10 gives 0x0411.
  HRSRC found = FindResourceExA(plugin_->module(), MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1),
                                MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_NE(found, nullptr) << "no version resource 1 in language 0x0411";
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(plugin_->module(), found)));
  ASSERT_NE(data, nullptr);
  const VersionNode root = ParseNode(data, data);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  // Fatal, because the copy below reads this many bytes from the value.
  ASSERT_EQ(root.value_length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // The high word is the major and the low word the minor version, so 0x00020000 is 2.0, matching
  // the version texts checked below.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed.dwFileSubtype, 0u);
  EXPECT_EQ(fixed.dwFileDateMS, 0u);
  EXPECT_EQ(fixed.dwFileDateLS, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  const VersionNode& vars = root.children[1];
  EXPECT_EQ(strings.key, L"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  const VersionNode& table = strings.children[0];
  // Language 0x0411 followed by code page 0x04b0, which is 1200. The Translation pair at the end
  // must name the same two numbers.
  EXPECT_EQ(table.key, L"041104b0");

  // A vector keeps the resource's order and any duplicate keys, so the comparison of keys below
  // checks both.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const VersionNode& entry : table.children) {
    // The text is taken by its stored length, which may count terminators; the loop strips them so
    // that they do not spoil the comparisons.
    std::wstring value(reinterpret_cast<const wchar_t*>(entry.value), entry.value_length);
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    entries.emplace_back(Utf8(entry.key), Utf8(value));
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Comments", "CompanyName", "FileDescription",
                                            "FileVersion", "InternalName", "LegalCopyright",
                                            "LegalTrademarks", "OriginalFilename", "PrivateBuild",
                                            "ProductName", "ProductVersion", "SpecialBuild"}));
  const std::map<std::string, std::string> values(entries.begin(), entries.end());
  // The values are compared as UTF-8 bytes, so this source's literals must be compiled as UTF-8
  // too.
  EXPECT_EQ(values.at("FileDescription"), "SUSIE ﾌﾟﾗｸﾞｲﾝ  ZEDEV GRPﾛｰﾀﾞ");
  EXPECT_EQ(values.at("FileVersion"), "2.0");
  EXPECT_EQ(values.at("InternalName"), "zedevGRP");
  EXPECT_EQ(values.at("OriginalFilename"), kFileName);
  EXPECT_EQ(values.at("ProductName"), "zedevGRP SUSIE規格ﾌﾟﾗｸﾞｲﾝ");
  EXPECT_EQ(values.at("ProductVersion"), "2.0");
  EXPECT_FALSE(values.at("CompanyName").empty());
  EXPECT_FALSE(values.at("LegalCopyright").empty());
  // These entries must be present though empty: at() throws for a missing key.
  for (const char* empty : {"Comments", "LegalTrademarks", "PrivateBuild", "SpecialBuild"})
    EXPECT_EQ(values.at(empty), "") << empty;

  EXPECT_EQ(vars.key, L"VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, L"Translation");
  ASSERT_EQ(vars.children[0].value_length, 4u);
  WORD translation[2];
  std::memcpy(translation, vars.children[0].value, 4);
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 1200);
}

}  // namespace
