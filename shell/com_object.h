// What every COM object of the module shares: its reference count, its
// QueryInterface over the interfaces it implements, its part in the count of
// live objects that DllCanUnloadNow answers from, and its making.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "handler.h"

namespace zedev_shell {

// The base of a class `Derived` implementing `Interfaces`: it is born with
// one reference, counts in References() while it lives, and is destroyed
// (DestroyObject) by the Release that drops its last reference. Derived
// keeps its destructor private and befriends DestroyObject. QueryInterface
// answers each of `Interfaces`, IUnknown as the first of them, and what
// Derived's own Ancestor(riid) gives: an interface one of them derives from.
template <typename Derived, typename First, typename... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, __uuidof(IUnknown)))
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    else if (!(Answer<First>(riid, ppv) || (Answer<Rest>(riid, ppv) || ...)))
      *ppv = static_cast<Derived*>(this)->Ancestor(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) DestroyObject(static_cast<Derived*>(this));
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() { AddReference(); }
  ~ComObject() { ReleaseReference(); }

  // No interfaces beyond the listed ones; Derived hides this to add some.
  void* Ancestor(REFIID) { return nullptr; }

 private:
  template <typename Interface>
  bool Answer(REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, __uuidof(Interface))) return false;
    *ppv = static_cast<Interface*>(this);
    return true;
  }

  LONG count_ = 1;
};

// Makes a T from `args` and asks it for `riid`: *ppv holds the caller's
// reference, or null with the failure (E_OUTOFMEMORY, E_NOINTERFACE).
template <typename T, typename... Args>
HRESULT CreateObject(REFIID riid, void** ppv, Args... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  T* object = NewObject<T>(args...);
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();  // the caller's reference, if any, keeps it
  return hr;
}

}  // namespace zedev_shell
