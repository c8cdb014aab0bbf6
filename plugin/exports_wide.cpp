// The five wide-path entry points of the 64-bit module: the same requests
// and texts as the byte-path ones, for UTF-16 paths and buffers, a path with
// a long form passed on in that form.
#include "long_name.h"
#include "requests.h"
#include "plugin_module.h"

extern "C" int WINAPI GetPluginInfoW(int infono, LPWSTR buf, int buflen) {
  return zedev::CopyInfoText(infono, buf, buflen);
}

extern "C" int WINAPI IsSupportedW(LPCWSTR filename, DWORD_PTR) {
  const zedev::LongName long_name(filename);
  if (long_name.form() == grp::LongForm::TooLong) return 0;
  return zedev::IsSupportedImpl(long_name ? long_name.get() : filename);
}

extern "C" int WINAPI GetPictureInfoW(LPCWSTR buf, LONG_PTR, UINT flag, PictureInfo* lpInfo) {
  return zedev::GetPictureInfoImpl(buf, flag, lpInfo);
}

extern "C" int WINAPI GetPictureW(LPCWSTR buf, LONG_PTR, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                                  ProgressCallback lpProgressCallback, LONG_PTR lData) {
  // Bytes held in memory are no path.
  const zedev::LongName long_name(flag & kInputFromMemory ? nullptr : buf);
  if (long_name.form() == grp::LongForm::TooLong) return StatusFileReadError;
  return zedev::GetPictureImpl(long_name ? long_name.get() : buf, flag, pHBInfo, pHBm,
                               lpProgressCallback, lData);
}

extern "C" int WINAPI GetPreviewW(LPCWSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
                                  LONG_PTR) {
  return StatusNotImplemented;
}
