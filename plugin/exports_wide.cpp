// The wide-path entry points of the 64-bit module: the same requests as the
// byte-path ones, instantiated for UTF-16 paths.
#include "requests.h"

extern "C" int WINAPI IsSupportedW(LPCWSTR filename, DWORD_PTR) {
  return zedev::IsSupportedImpl(filename);
}

extern "C" int WINAPI GetPictureInfoW(LPCWSTR buf, LONG_PTR, UINT flag, PictureInfo* lpInfo) {
  return zedev::GetPictureInfoImpl(buf, flag, lpInfo);
}

extern "C" int WINAPI GetPictureW(LPCWSTR buf, LONG_PTR, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                                  ProgressCallback lpProgressCallback, LONG_PTR lData) {
  return zedev::GetPictureImpl(buf, flag, pHBInfo, pHBm, lpProgressCallback, lData);
}
