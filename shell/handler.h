// What the handlers' files share: the classes they register, the module
// they live in, and the count of live objects and server locks that
// DllCanUnloadNow answers from.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <new>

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

// {51B23B30-19BE-4BDA-9EA0-B28265CD5DA2}: the preview handler, in the same
// module.
inline constexpr CLSID kPreviewClsid = {
    0x51b23b30, 0x19be, 0x4bda, {0x9e, 0xa0, 0xb2, 0x82, 0x65, 0xcd, 0x5d, 0xa2}};

// {F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639}: the imaging component decoder;
// registered for all users only (WIC reads no per-user classes), its class
// sorting after the system's decoders. Its container format
// {BC6735A5-F01B-42EE-A22A-DB33EFD085EA}.
inline constexpr CLSID kWicDecoderClsid = {
    0xf9e3d45c, 0x5df4, 0x42e2, {0xa3, 0xfe, 0x8c, 0x2a, 0xb1, 0x70, 0xd6, 0x39}};
inline constexpr GUID kGrpContainerFormat = {
    0xbc6735a5, 0xf01b, 0x42ee, {0xa2, 0x2a, 0xdb, 0x33, 0xef, 0xd0, 0x85, 0xea}};

// Makes a new object of one class and asks it for `riid`: *ppv holds the
// caller's reference, or null with a failure (com_object.h's CreateObject).
using Creator = HRESULT (*)(REFIID riid, void** ppv);
HRESULT CreateThumbnailHandler(REFIID riid, void** ppv);
HRESULT CreatePreviewHandler(REFIID riid, void** ppv);
HRESULT CreateWicDecoder(REFIID riid, void** ppv);

// Objects live in malloc'ed memory: operator new would bring the C++
// runtime's thread support into the module. A class that keeps its
// destructor private befriends DestroyObject.
template <typename T, typename... Args>
T* NewObject(Args... args) {
  void* memory = std::malloc(sizeof(T));
  return memory ? new (memory) T(args...) : nullptr;
}

template <typename T>
void DestroyObject(T* object) {
  object->~T();
  std::free(object);
}

}  // namespace zedev_shell
