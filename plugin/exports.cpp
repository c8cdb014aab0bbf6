// The five byte-path entry points: thin shells over the requests and the
// shared texts. A path with a long form is passed on in that form (UTF-16),
// so that its palette is found beside the picture's long name (Windows
// only: elsewhere there are no short names).
#if defined(_WIN32)
#include "long_name.h"
#endif
#include "requests.h"
#include "plugin_module.h"

extern "C" int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return zedev::CopyInfoText(infono, buf, buflen);
}

extern "C" int WINAPI IsSupported(LPCSTR filename, DWORD_PTR) {
#if defined(_WIN32)
  const zedev::LongName long_name(filename);
  if (long_name) return zedev::IsSupportedImpl(long_name.get());
  if (long_name.form() == grp::LongForm::TooLong) return 0;
#endif
  return zedev::IsSupportedImpl(filename);
}

extern "C" int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR, UINT flag, PictureInfo* lpInfo) {
  return zedev::GetPictureInfoImpl(buf, flag, lpInfo);
}

extern "C" int WINAPI GetPicture(LPCSTR buf, LONG_PTR, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                                 ProgressCallback lpProgressCallback, LONG_PTR lData) {
#if defined(_WIN32)
  // Bytes held in memory are no path.
  const zedev::LongName long_name(flag & kInputFromMemory ? nullptr : buf);
  if (long_name)
    return zedev::GetPictureImpl(long_name.get(), flag, pHBInfo, pHBm, lpProgressCallback, lData);
  if (long_name.form() == grp::LongForm::TooLong) return StatusFileReadError;
#endif
  return zedev::GetPictureImpl(buf, flag, pHBInfo, pHBm, lpProgressCallback, lData);
}

extern "C" int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
                                 LONG_PTR) {
  return StatusNotImplemented;
}
