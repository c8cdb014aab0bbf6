// zedev_host: a small Windows host for Susie import plug-ins. It loads a
// plug-in, prints what the plug-in says of itself, and for each picture asks
// whether it is supported, its size, and its bitmap, which it saves as a BMP
// file a person can open.
//
//   zedev_host.exe PLUGIN.spi OUTPUT_DIR PICTURE...
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, DWORD_PTR);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, void*);
using ProgressFn = int(WINAPI*)(int, int, LONG_PTR);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressFn, LONG_PTR);

// Byte-packed (26 bytes) for 32-bit plug-ins; naturally aligned (32 bytes,
// hInfo at 24) for 64-bit ones.
#if !defined(_WIN64)
#pragma pack(push, 1)
#endif
struct PictureInfo {
  LONG left, top, width, height;
  WORD x_density, y_density;
  SHORT colorDepth;
  HLOCAL hInfo;
};
#if !defined(_WIN64)
#pragma pack(pop)
#endif

int WINAPI CountRows(int, int, LONG_PTR data) {
  ++*reinterpret_cast<int*>(data);
  return 0;
}

// Writes the DIB the plug-in handed over as a BMP file: file header, then
// the BITMAPINFO block and the pixel block as they are.
bool SaveBmp(const std::string& path, HLOCAL info, HLOCAL bits) {
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(info));
  const void* pixels = LocalLock(bits);
  bool ok = false;
  if (header && pixels) {
    const DWORD colours = header->biClrUsed ? header->biClrUsed : 1u << header->biBitCount;
    const DWORD info_size = header->biSize + colours * sizeof(RGBQUAD);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + info_size;
    file.bfSize = file.bfOffBits + header->biSizeImage;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
           std::fwrite(header, info_size, 1, f) == 1 &&
           std::fwrite(pixels, header->biSizeImage, 1, f) == 1;
      ok = std::fclose(f) == 0 && ok;
    }
  }
  if (pixels) LocalUnlock(bits);
  if (header) LocalUnlock(info);
  return ok;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: zedev_host PLUGIN.spi OUTPUT_DIR PICTURE...\n");
    return 2;
  }
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (!plugin) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const auto get_info = reinterpret_cast<GetPluginInfoFn>(GetProcAddress(plugin, "GetPluginInfo"));
  const auto supported = reinterpret_cast<IsSupportedFn>(GetProcAddress(plugin, "IsSupported"));
  const auto picture_info = reinterpret_cast<GetPictureInfoFn>(GetProcAddress(plugin, "GetPictureInfo"));
  const auto get_picture = reinterpret_cast<GetPictureFn>(GetProcAddress(plugin, "GetPicture"));
  if (!get_info || !supported || !picture_info || !get_picture) {
    std::fprintf(stderr, "%s is not an import plug-in\n", argv[1]);
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    char text[256] = {};
    get_info(i, text, sizeof text - 1);
    std::printf("plug-in info %d: %s\n", i, text);
  }
  const std::string out_dir = argv[2];
  CreateDirectoryA(out_dir.c_str(), nullptr);
  int failures = 0;
  for (int i = 3; i < argc; ++i) {
    const char* path = argv[i];
    PictureInfo info{};
    const int is_supported = supported(path, 0);
    const int info_status = picture_info(path, 0, 0, &info);
    std::printf("%s: supported %d, info %d", path, is_supported, info_status);
    if (info_status == 0) std::printf(" (%ld x %ld, %d bits)", info.width, info.height, info.colorDepth);
    HLOCAL bitmap_info = nullptr, bits = nullptr;
    int rows = 0;
    const int status = get_picture(path, 0, 0, &bitmap_info, &bits, CountRows,
                                   reinterpret_cast<LONG_PTR>(&rows));
    std::printf(", picture %d", status);
    if (status == 0) {
      const std::string bmp = out_dir + "\\" + BaseName(path) + ".bmp";
      const bool saved = SaveBmp(bmp, bitmap_info, bits);
      std::printf(", %d progress calls -> %s%s", rows, bmp.c_str(), saved ? "" : " (write failed)");
      failures += !saved;
    } else {
      ++failures;
    }
    if (bitmap_info) LocalFree(bitmap_info);
    if (bits) LocalFree(bits);
    std::printf("\n");
  }
  FreeLibrary(plugin);
  return failures == 0 ? 0 : 1;
}
