// What the entry points share that is not a file request: the information
// texts and their copying, the message box, and the module's load
// notifications.
#include "plugin_module.h"

#include <cstring>
#include <iterator>

#include "zedev_version.h"

namespace zedev {

void RefuseMemoryInput() {
  // Shift-JIS (code page 932): "decoding from memory is not supported",
  // captioned with the module name and the word for plug-in in half-width
  // katakana.
  static constexpr char kText[] =
      "\x83\x81\x83\x82\x83\x8A\x93" "W" "\x8A" "J" "\x82\xCD\x96\xA2\x91\xCE\x89\x9E\x82\xC5\x82\xB7";
  static constexpr char kCaption[] = "zedevGRP.SPI(\xCC\xDF\xD7\xB8\xDE\xB2\xDD)";
  static_assert(sizeof kText - 1 == 22 && sizeof kCaption - 1 == 21);
  MessageBoxA(nullptr, kText, kCaption, MB_OK);
}

namespace {

// The texts are ASCII, so each byte widens to the same wide character.
template <typename Char>
int CopyText(int infono, Char* buf, int buflen) {
  static constexpr char kAbout[] = "ZEDEV GRP + PAL picture import filter v" ZEDEV_VERSION_TEXT;
  static constexpr const char* kTexts[] = {
      "00IN",
      kAbout,
      "*.GRP",
      "ZEDEV GRP",
  };
  if (static_cast<unsigned>(infono) >= std::size(kTexts)) {
    if (buf && buflen >= 1) buf[0] = Char{0};
    return 0;
  }
  if (!buf || buflen <= 0) return 0;
  // strncpy semantics: the text, then zeros up to buflen; cut without a
  // terminator when it does not fit.
  const char* text = kTexts[infono];
  const int length = static_cast<int>(std::strlen(text));
  for (int i = 0; i < buflen; ++i) buf[i] = i < length ? static_cast<Char>(text[i]) : Char{0};
  return length < buflen ? length : buflen;
}

}  // namespace

int CopyInfoText(int infono, char* buf, int buflen) { return CopyText(infono, buf, buflen); }
int CopyInfoText(int infono, wchar_t* buf, int buflen) { return CopyText(infono, buf, buflen); }

}  // namespace zedev

#if defined(_WIN32)
// The C runtime's own start-up code runs before this; the plug-in itself has
// nothing to do on any notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
