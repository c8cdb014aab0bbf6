// The module's COM entry points apart from registration: the class object
// and whether the module may unload.
#include <windows.h>

#include "com_object.h"
#include "handler.h"

namespace zedev_shell {
namespace {
HMODULE g_module = nullptr;
// Changed and read only through interlocked calls, so threads making and releasing objects at once
// lose no count.
LONG g_references = 0;

// Makes the objects of one class; a lock keeps the module loaded.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(Creator create) : create_(create) {}

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The objects' IUnknown methods answer for themselves and forward to no outer object, so
    // aggregation is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(riid, ppv);
  }
  // Locks share the count that ComObject's constructor and destructor move: a held factory plus
  // one lock makes 2. Each TRUE needs its own FALSE, or the count stays above 0.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      AddReference();
    else
      ReleaseReference();
    return S_OK;
  }

 private:
  template <typename T>
  friend void zedev_shell::DestroyObject(T*);
  ~ClassFactory() = default;

  Creator create_;
};
}  // namespace

HMODULE Module() { return g_module; }
void AddReference() { InterlockedIncrement(&g_references); }
void ReleaseReference() { InterlockedDecrement(&g_references); }
// Swapping 0 for 0 changes nothing; it serves as an atomic read.
LONG References() { return InterlockedCompareExchange(&g_references, 0, 0); }

}  // namespace zedev_shell

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    zedev_shell::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  zedev_shell::Creator create = nullptr;
  if (IsEqualCLSID(rclsid, zedev_shell::kHandlerClsid))
    create = zedev_shell::CreateThumbnailHandler;
  else if (IsEqualCLSID(rclsid, zedev_shell::kPreviewClsid))
    create = zedev_shell::CreatePreviewHandler;
  else if (IsEqualCLSID(rclsid, zedev_shell::kWicDecoderClsid))
    create = zedev_shell::CreateWicDecoder;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  // The factory starts at one reference, QueryInterface makes it two, and CreateObject's Release
  // leaves the caller's one. An unsupported `riid` leaves none, so the factory is destroyed.
  return zedev_shell::CreateObject<zedev_shell::ClassFactory>(riid, ppv, create);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
  return zedev_shell::References() == 0 ? S_OK : S_FALSE;
}
