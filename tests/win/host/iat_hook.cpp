// Import-table patching: the host puts its own functions between the
// plug-in and the system DLLs it imports from.
#include <cstring>

#include "plugin_host.h"

namespace host {
namespace {

// The import address table slot through which `module` calls `function`
// of `dll`, or null.
void** FindImportSlot(HMODULE module, const char* dll, const char* function) {
  // A module handle is the address the image is loaded at, and the offsets in its headers count
  // from there, so each is added to `base`.
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name != 0; ++desc) {
    if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk));
    // The two arrays run in parallel. The loader overwrites the slots with addresses, so names are
    // read from the first array and both pointers must step together.
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  // The slot may lie in a read-only page, where the store would fault; the old protection is put
  // back afterwards.
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

// With no module or no such import, `slot_` stays null: active() is false and the destructor
// writes nothing.
ImportHook::ImportHook(HMODULE module, const char* dll, const char* function, void* replacement) {
  if (!module) return;
  slot_ = FindImportSlot(module, dll, function);
  if (!slot_) return;
  original_ = *slot_;
  WriteSlot(slot_, replacement);
}

ImportHook::~ImportHook() {
  // This writes into the module's memory, so the module must still be loaded here.
  if (slot_) WriteSlot(slot_, original_);
}

}  // namespace host
