// The five byte-path entry points: thin shells over the requests and the
// shared texts.
#include "requests.h"
#include "texts_and_module.h"

extern "C" int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return zedev::CopyInfoText(infono, buf, buflen);
}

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

extern "C" int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
                                 LONG_PTR) {
  return StatusNotImplemented;
}
