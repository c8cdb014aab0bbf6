// The preview handler object, for Explorer's preview pane and other hosts
// of IPreviewHandler: IInitializeWithFile or IInitializeWithItem takes the
// picture's path (never a stream: the palette is found beside the name),
// DoPreview opens the picture through the codec and shows it in a child
// window of the host's: pixel for pixel, enlarged by the largest whole
// number that fits, when it fits the pane; shrunk by the codec's thumbnail
// rule when it does not; centred on the pane's background. A picture that
// cannot be shown shows why, in Japanese for a Japanese user interface and
// in English otherwise; the window's text holds the same words.
#include <windows.h>
#include <ocidl.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "com_object.h"
#include "grp_thumbnail.h"
#include "handler.h"
#include "handler_path.h"
#include "preview_layout.h"

namespace zedev_shell {
namespace {

constexpr wchar_t kWindowClass[] = L"zedevGRPPreview";

// Palette names as long as the path: the handler's buffers are its own.
constexpr grp::PaletteNames kPaletteNames = grp::PaletteNames::AnyLength;

// The reasons beyond the codec's refusals.
enum class Reason : std::uint8_t { Refused, NoEndMark };

// The words shown for a picture that cannot be shown, in `out`.
void ReasonWords(Reason reason, grp::Refusal refusal, wchar_t* out, std::size_t capacity) {
  const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  const wchar_t* lead = japanese ? L"この画像は表示できません: " : L"This picture cannot be shown: ";
  const wchar_t* words = nullptr;
  wchar_t english[128];
  if (reason == Reason::NoEndMark) {
    words = japanese ? L"ファイルが終わりの印 FF FF で終わっていません (コピーの途中かもしれません)"
                     : L"the file does not end in the end mark FF FF (it may still be being copied)";
  } else if (japanese) {
    switch (refusal) {
      case grp::Refusal::PictureDoesNotOpen: words = L"画像ファイルを開けません"; break;
      case grp::Refusal::PictureSizeFailed: words = L"ファイルの大きさを測れないか、読むには大きすぎます"; break;
      case grp::Refusal::PictureShortRead: words = L"ファイルが測った大きさより前に終わりました"; break;
      case grp::Refusal::NoMemory: words = L"メモリが足りません"; break;
      case grp::Refusal::NotGrp: words = L"GRP 画像ではありません"; break;
      case grp::Refusal::TooLarge: words = L"画像が大きすぎます"; break;
      case grp::Refusal::NoPaletteName: words = L"パスからパレットの名前を作れません"; break;
      case grp::Refusal::NoPalette: words = L"パレットファイル (.PAL) が見つかりません"; break;
      case grp::Refusal::PaletteTooShort: words = L"パレットの色が 128 色に足りません"; break;
      case grp::Refusal::NameIsPalette: words = L"名前が \"pal\" で終わっています (パレットの名前です)"; break;
      case grp::Refusal::None:
      case grp::Refusal::NoThumbnailSize: words = L"開けません"; break;
    }
  }
  if (!words) {
    const char* text = grp::RefusalText(refusal);
    std::size_t i = 0;
    for (; text[i] && i + 1 < sizeof english / sizeof english[0]; ++i)
      english[i] = static_cast<unsigned char>(text[i]);
    english[i] = L'\0';
    words = english;
  }
  std::wcsncpy(out, lead, capacity);
  out[capacity - 1] = L'\0';
  std::wcsncat(out, words, capacity - std::wcslen(out) - 1);
}

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

class PreviewHandler final
    : public ComObject<PreviewHandler, IPreviewHandler, IPreviewHandlerVisuals, IOleWindow,
                       IObjectWithSite, IInitializeWithFile, IInitializeWithItem> {
 public:
  // IInitializeWithFile, IInitializeWithItem: the path is taken once.
  STDMETHODIMP Initialize(LPCWSTR pszFilePath, DWORD) override { return path_.Set(pszFilePath); }
  STDMETHODIMP Initialize(IShellItem* psi, DWORD) override { return path_.SetFromItem(psi); }

  // IObjectWithSite
  STDMETHODIMP SetSite(IUnknown* site) override {
    if (site_) site_->Release();
    site_ = site;
    if (site_) site_->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return site_ ? site_->QueryInterface(riid, ppv) : E_FAIL;
  }

  // IOleWindow
  STDMETHODIMP GetWindow(HWND* phwnd) override {
    if (!phwnd) return E_INVALIDARG;
    *phwnd = parent_;
    return parent_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IPreviewHandlerVisuals: the host's colours; the font stays the system's.
  STDMETHODIMP SetBackgroundColor(COLORREF color) override {
    background_ = color;
    Repaint();
    return S_OK;
  }
  STDMETHODIMP SetFont(const LOGFONTW*) override { return S_OK; }
  STDMETHODIMP SetTextColor(COLORREF color) override {
    text_color_ = color;
    Repaint();
    return S_OK;
  }

  // IPreviewHandler
  STDMETHODIMP SetWindow(HWND hwnd, const RECT* prc) override {
    if (!hwnd || !prc) return E_INVALIDARG;
    parent_ = hwnd;
    rect_ = *prc;
    if (window_) {
      SetParent(window_, parent_);
      Place();
    }
    return S_OK;
  }
  STDMETHODIMP SetRect(const RECT* prc) override {
    if (!prc) return E_INVALIDARG;
    rect_ = *prc;
    if (window_) Place();
    return S_OK;
  }
  // Reads and decodes the picture, then shows it; the decoded picture is
  // kept until Unload, the file is not.
  STDMETHODIMP DoPreview() override {
    const wchar_t* path = path_.get();
    if (!path || !parent_) return E_UNEXPECTED;
    if (window_) return S_OK;
    Load(path);
    if (!RegisterWindowClass()) return HRESULT_FROM_WIN32(GetLastError());
    window_ = CreateWindowExW(0, kWindowClass, reason_, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                              rect_.left, rect_.top, rect_.right - rect_.left,
                              rect_.bottom - rect_.top, parent_, nullptr, Module(), this);
    if (!window_) return HRESULT_FROM_WIN32(GetLastError());
    Place();
    return S_OK;
  }
  STDMETHODIMP Unload() override {
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    picture_ = grp::Picture{};
    frame_.reset();
    frame_size_ = {};
    reason_[0] = L'\0';
    return S_OK;
  }
  STDMETHODIMP SetFocus() override {
    if (window_) ::SetFocus(window_);
    return S_OK;
  }
  STDMETHODIMP QueryFocus(HWND* phwnd) override {
    if (!phwnd) return E_INVALIDARG;
    *phwnd = ::GetFocus();
    return *phwnd ? S_OK : S_FALSE;
  }
  // Keys go to the host's frame, which may act on them.
  STDMETHODIMP TranslateAccelerator(MSG* pmsg) override {
    if (!site_) return S_FALSE;
    IPreviewHandlerFrame* frame = nullptr;
    if (FAILED(site_->QueryInterface(__uuidof(IPreviewHandlerFrame),
                                     reinterpret_cast<void**>(&frame))))
      return S_FALSE;
    const HRESULT hr = frame->TranslateAccelerator(pmsg);
    frame->Release();
    return hr;
  }

 private:
  template <typename T>
  friend void zedev_shell::DestroyObject(T*);
  ~PreviewHandler() {
    Unload();
    if (site_) site_->Release();
  }

  static bool RegisterWindowClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (GetClassInfoExW(Module(), kWindowClass, &wc)) return true;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PreviewHandler::WindowProc;
    wc.hInstance = Module();
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PreviewHandler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
      case WM_PAINT:
        if (self) {
          self->Paint(hwnd);
          return 0;
        }
        break;
      case WM_NCDESTROY: SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0); break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // The picture, or the reason it cannot be shown.
  void Load(const wchar_t* path) {
    const std::size_t length = std::wcslen(path);
    grp::Refusal refusal = grp::Refusal::None;
    if (grp::EndsInPal(path, length))
      refusal = grp::Refusal::NameIsPalette;
    else
      refusal = grp::OpenPictureWith<kPaletteNames>(path, length, grp::ReadOnlyOpener{},
                                                    grp::kThumbnailBlockLimit, picture_);
    if (refusal != grp::Refusal::None) {
      ReasonWords(Reason::Refused, refusal, reason_, kReasonCapacity);
    } else if (!picture_.end_mark) {
      // What the plug-in would not list is not shown either.
      picture_ = grp::Picture{};
      ReasonWords(Reason::NoEndMark, refusal, reason_, kReasonCapacity);
    }
  }

  void Repaint() {
    if (window_) InvalidateRect(window_, nullptr, FALSE);
  }

  // Moves the window to the host's rectangle and makes the frame its size
  // calls for.
  void Place() {
    const LONG width = rect_.right - rect_.left, height = rect_.bottom - rect_.top;
    SetWindowPos(window_, nullptr, rect_.left, rect_.top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    MakeFrame(width > 0 ? static_cast<std::uint32_t>(width) : 0,
              height > 0 ? static_cast<std::uint32_t>(height) : 0);
    Repaint();
  }

  void MakeFrame(std::uint32_t pane_width, std::uint32_t pane_height) {
    frame_.reset();
    frame_size_ = {};
    if (!picture_.indices) return;
    const auto w = static_cast<std::uint32_t>(picture_.dims.width);
    const auto h = static_cast<std::uint32_t>(picture_.dims.height);
    const PreviewPlacement place = PlacePreview(w, h, pane_width, pane_height);
    if (place.size.width == 0) return;
    if (place.zoom == 0) {
      grp::Thumbnail thumb;
      if (grp::MakeThumbnail(picture_, place.longer_side, thumb) != grp::Refusal::None) return;
      frame_size_ = thumb.size;
      frame_.reset(thumb.bgra.release());
      return;
    }
    const std::size_t bytes = std::size_t{place.size.width} * place.size.height * 4;
    frame_.reset(static_cast<std::uint8_t*>(std::malloc(bytes)));
    if (!frame_) return;
    frame_size_ = place.size;
    std::uint8_t* out = frame_.get();
    for (std::uint32_t y = 0; y < place.size.height; ++y) {
      const std::uint8_t* row = picture_.indices.get() + std::size_t{y / place.zoom} * w;
      for (std::uint32_t x = 0; x < place.size.width; ++x, out += 4) {
        const grp::RgbQuad& c = picture_.table[row[x / place.zoom]];
        out[0] = c.rgbBlue;
        out[1] = c.rgbGreen;
        out[2] = c.rgbRed;
        out[3] = 255;
      }
    }
  }

  void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH brush = CreateSolidBrush(background_);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    if (frame_) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = static_cast<LONG>(frame_size_.width);
      info.bmiHeader.biHeight = -static_cast<LONG>(frame_size_.height);
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      const int left = (client.right - static_cast<int>(frame_size_.width)) / 2;
      const int top = (client.bottom - static_cast<int>(frame_size_.height)) / 2;
      SetDIBitsToDevice(dc, left, top, frame_size_.width, frame_size_.height, 0, 0, 0,
                        frame_size_.height, frame_.get(), &info, DIB_RGB_COLORS);
    } else if (reason_[0]) {
      RECT text = client;
      InflateRect(&text, -8, -8);
      SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, text_color_);
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      DrawTextW(dc, reason_, -1, &text, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
    }
    EndPaint(hwnd, &ps);
  }

  static constexpr std::size_t kReasonCapacity = 256;

  HandlerPath path_;
  IUnknown* site_ = nullptr;
  HWND parent_ = nullptr;
  HWND window_ = nullptr;
  RECT rect_{};
  COLORREF background_ = GetSysColor(COLOR_WINDOW);
  COLORREF text_color_ = GetSysColor(COLOR_WINDOWTEXT);
  grp::Picture picture_;
  std::unique_ptr<std::uint8_t, FreeBytes> frame_;  // top row first, BGRA
  grp::ThumbnailSize frame_size_{};
  wchar_t reason_[kReasonCapacity] = {};
};

}  // namespace

HRESULT CreatePreviewHandler(REFIID riid, void** ppv) {
  return CreateObject<PreviewHandler>(riid, ppv);
}

}  // namespace zedev_shell
