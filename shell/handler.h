// What the thumbnail handler's files share: the class it registers, the
// module it lives in, and the count of live objects and server locks that
// DllCanUnloadNow answers from.
#pragma once

#include <windows.h>

namespace zedev_shell {

// {DD18456D-1765-42B2-B3B4-E66219F23F18}: one class for the 64-bit and the
// 32-bit module; each registers it in its own registry view.
inline constexpr CLSID kHandlerClsid = {
    0xdd18456d, 0x1765, 0x42b2, {0xb3, 0xb4, 0xe6, 0x62, 0x19, 0xf2, 0x3f, 0x18}};
inline constexpr wchar_t kHandlerClsidText[] = L"{DD18456D-1765-42B2-B3B4-E66219F23F18}";

// This module, as DllMain was given it.
HMODULE Module();

// Objects and server locks alive; the module can unload at 0.
void AddReference();
void ReleaseReference();
LONG References();

// A new class factory for kHandlerClsid, with one reference (null when out
// of memory).
IClassFactory* NewClassFactory();

}  // namespace zedev_shell
