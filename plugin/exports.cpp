// The byte-path entry points: thin shells over the requests.
#include "requests.h"

extern "C" int WINAPI IsSupported(LPCSTR filename, DWORD_PTR) {
  return zedev::IsSupportedImpl(filename);
}

extern "C" int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR, UINT flag, PictureInfo* lpInfo) {
  return zedev::GetPictureInfoImpl(buf, flag, lpInfo);
}

extern "C" int WINAPI GetPicture(LPCSTR buf, LONG_PTR, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                                 ProgressCallback lpProgressCallback, LONG_PTR lData) {
  return zedev::GetPictureImpl(buf, flag, pHBInfo, pHBm, lpProgressCallback, lData);
}
