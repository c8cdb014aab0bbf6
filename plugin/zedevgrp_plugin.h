// zedevGRP.spi: a Susie import plug-in ("00IN") for ZEDEV GRP pictures;
// zedevGRP.sph: the same plug-in for 64-bit hosts.
//
// The five entry points the host calls, the record they fill and the status
// codes they answer. Every entry point is extern "C", WINAPI, and exported
// under its plain name at a fixed ordinal (zedevGRP.def, zedevGRP64.def).
// The 64-bit module adds five wide-character twins that take UTF-16 paths.
// Natively, the same code builds over the stand-ins of
// native/windows_standin.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// Result of GetPictureInfo, GetPicture and GetPreview.
enum PluginStatus : int {
  StatusNotImplemented = -1,
  StatusOk = 0,
  StatusAborted = 1,        // the progress callback asked to stop
  StatusUnknownFormat = 2,  // GetPictureInfo refusing input from memory
  StatusMemoryError = 5,
  StatusFileReadError = 6,
};

// The host's picture record: byte-packed, 26 bytes, in the 32-bit
// interface; naturally aligned (hInfo at 24, 32 bytes) in the 64-bit one.
#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(push, 1)
#endif
struct PictureInfo {
  std::int32_t left;
  std::int32_t top;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t x_density;
  std::uint16_t y_density;
  std::int16_t colorDepth;
  HLOCAL hInfo;
};
#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 26);
#elif defined(_WIN64)
static_assert(sizeof(PictureInfo) == 32 && offsetof(PictureInfo, hInfo) == 24);
#endif

// Host progress function: (rows done, height, the host's data word); a
// non-zero answer asks the plug-in to stop.
typedef int(WINAPI* ProgressCallback)(int nNum, int nDenom, LONG_PTR lData);

// Bit 0 of the `flag` argument: set means the picture is in memory, which
// this plug-in refuses; clear means `buf` is a path.
inline constexpr unsigned kInputFromMemory = 1;

extern "C" {

// Copies information text `infono` (0 "00IN", 1 description, 2 "*.GRP",
// 3 "ZEDEV GRP") into buf exactly as strncpy(buf, text, buflen) would and
// answers the number of text characters now at its start. An unknown number
// clears buf[0] and answers 0; a null buf or buflen <= 0 writes nothing.
int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen);

// 1 when `filename` is a picture this plug-in opens: its name does not end in
// "pal" (any case), its companion palette opens, and its last two bytes are
// FF FF. 0 otherwise. `dw` is ignored.
int WINAPI IsSupported(LPCSTR filename, DWORD_PTR dw);

// Scans the GRP file at path `buf` and fills *lpInfo with its width, height
// and depth 8. `len` is ignored. Input from memory: the message box, then 2.
// A failed scan or a null argument: 6, record untouched.
int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR len, UINT flag, PictureInfo* lpInfo);

// Decodes the GRP file at path `buf` with its palette into two movable local
// blocks (a 1068-byte BITMAPINFO and the bottom-up 8-bit rows) and stores
// their handles in *pHBInfo and *pHBm; the host owns and frees them after 0
// or 1. On any other result each slot is either untouched or null.
int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      ProgressCallback lpProgressCallback, LONG_PTR lData);

// Not implemented: always -1, touching nothing.
int WINAPI GetPreview(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      ProgressCallback lpProgressCallback, LONG_PTR lData);

#if defined(_WIN64)
// The wide-character twins of the 64-bit module. Each behaves exactly as its
// byte-path counterpart, with paths, texts and counts in UTF-16 code units:
// GetPluginInfoW copies like wcsncpy with buflen in wide characters; the path
// requests open files with _wfopen and apply the "pal" name test and the
// palette naming rule to wide characters (MAX_PATH of them, terminator
// included).
int WINAPI GetPluginInfoW(int infono, LPWSTR buf, int buflen);
int WINAPI IsSupportedW(LPCWSTR filename, DWORD_PTR dw);
int WINAPI GetPictureInfoW(LPCWSTR buf, LONG_PTR len, UINT flag, PictureInfo* lpInfo);
int WINAPI GetPictureW(LPCWSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                       ProgressCallback lpProgressCallback, LONG_PTR lData);
int WINAPI GetPreviewW(LPCWSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                       ProgressCallback lpProgressCallback, LONG_PTR lData);
#endif

}  // extern "C"
