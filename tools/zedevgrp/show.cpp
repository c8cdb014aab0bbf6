#include "show.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "printable.h"
#include "sample_rows.h"

namespace zedevgrp {
namespace {

constexpr char kShowUsage[] =
    "usage: zedevgrp show [--protocol kitty|sixel|blocks] [--palette FILE] PICTURE...\n"
    "Prints each picture in the terminal under its name, fitted to its width and\n"
    "height: by the kitty graphics protocol when the terminal answers for it,\n"
    "else as sixels when it says it has them, else as half blocks in 24-bit\n"
    "colour. ZEDEVGRP_SHOW=kitty, sixel or blocks picks the protocol as\n"
    "--protocol does.\n";

// The terminal's size in cells and in pixels (0 when it does not say).
struct TerminalSize {
  std::uint32_t columns = 80, rows = 24, x_pixels = 0, y_pixels = 0;
};

// Takes the variable only when its whole text is a number from 1 to 99999; "120x" gives the
// fallback because strtol stops at the x.
std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return *end == '\0' && v > 0 && v < 100000 ? static_cast<std::uint32_t>(v) : fallback;
}

// The environment, or 80 by 24, counts only until the terminal itself answers. Columns and rows
// are above 0 on every path, and ShowMain divides by them.
TerminalSize SizeOf(int fd) {
  TerminalSize size;
  size.columns = EnvNumber("COLUMNS", size.columns);
  size.rows = EnvNumber("LINES", size.rows);
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
    size.x_pixels = ws.ws_xpixel;
    size.y_pixels = ws.ws_ypixel;
  }
  return size;
}

void Rgb(const TerminalPicture& p, std::uint32_t x, std::uint32_t y, unsigned& r, unsigned& g,
         unsigned& b) {
  const grp::RgbQuad& c = p.table[p.indices[static_cast<std::size_t>(y) * p.width + x]];
  r = c.rgbRed;
  g = c.rgbGreen;
  b = c.rgbBlue;
}

// A last group of one or two bytes is filled with zero bits and padded: the single byte 0x41 makes
// n 0x410000, digits 16 and 16, so "QQ==".
std::string Base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t n = std::uint32_t{data[i]} << 16 |
                            (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                            (i + 2 < size ? data[i + 2] : 0);
    out.push_back(kDigits[n >> 18 & 63]);
    out.push_back(kDigits[n >> 12 & 63]);
    out.push_back(i + 1 < size ? kDigits[n >> 6 & 63] : '=');
    out.push_back(i + 2 < size ? kDigits[n & 63] : '=');
  }
  return out;
}

// write may take only part of the text, so the loop sends the rest. On a failed write errno is
// left for the caller's message.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The pixels of a `dims` picture that are printed, fitted (FitScale) to
// `columns` x `block_rows` half-block cells, or to `screen_w` x `screen_h`
// pixels: a picture that shrinks has only the rows it shows sampled, one
// that grows every pixel, then `scale`.
struct ScreenFit {
  Sampling sampling;
  Scale scale;
};

ScreenFit FitForScreen(grp::GrpDimensions dims, Protocol protocol, std::uint32_t columns,
                       std::uint32_t block_rows, std::uint32_t screen_w, std::uint32_t screen_h) {
  const auto width = static_cast<std::uint32_t>(dims.width);
  const auto height = static_cast<std::uint32_t>(dims.height);
  ScreenFit fit;
  fit.scale = protocol == Protocol::Blocks ? FitScale(width, height, columns, block_rows)
                                           : FitScale(width, height, screen_w, screen_h);
  // Shrinking keeps the pixel at the centre of each down x down square, the
  // last one clamped to the picture; growing starts from every pixel.
  const std::uint32_t down = fit.scale.up > 1 ? 1 : fit.scale.down;
  auto sampled = [&](std::uint32_t side) {
    std::vector<std::uint32_t> at((side + down - 1) / down);
    for (std::uint32_t i = 0; i < at.size(); ++i)
      at[i] = std::min<std::uint64_t>(std::uint64_t{i} * down + down / 2, side - 1);
    return at;
  };
  fit.sampling = {sampled(height), sampled(width)};
  return fit;
}

}  // namespace

Scale FitScale(std::uint32_t width, std::uint32_t height, std::uint32_t columns,
               std::uint32_t rows) {
  if (width == 0 || height == 0 || columns == 0) return {};
  if (width > columns || (rows != 0 && height > rows)) {
    const std::uint32_t across = (width + columns - 1) / columns;
    const std::uint32_t down = rows == 0 ? 1 : (height + rows - 1) / rows;
    return {1, std::max(across, down)};
  }
  std::uint32_t up = columns / width;
  if (rows != 0 && rows / height < up) up = rows / height;
  return {up == 0 ? 1 : up, 1};
}

TerminalPicture Rescale(const TerminalPicture& picture, Scale scale) {
  TerminalPicture out;
  out.table = picture.table;
  if (scale.up > 1) {
    out.width = picture.width * scale.up;
    out.height = picture.height * scale.up;
  } else {
    out.width = (picture.width + scale.down - 1) / scale.down;
    out.height = (picture.height + scale.down - 1) / scale.down;
  }
  out.indices.resize(static_cast<std::size_t>(out.width) * out.height);
  // Maps an output coordinate back to the picture. With down 4, column 74 reads pixel 298; in a
  // picture 297 wide that is past the end, so 296 is read.
  auto source = [&](std::uint32_t v, std::uint32_t limit) {
    if (scale.up > 1) return v / scale.up;
    const std::uint32_t s = v * scale.down + scale.down / 2;
    return s < limit ? s : limit - 1;
  };
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint32_t sy = source(y, picture.height);
    for (std::uint32_t x = 0; x < out.width; ++x)
      out.indices[static_cast<std::size_t>(y) * out.width + x] =
          picture.indices[static_cast<std::size_t>(sy) * picture.width + source(x, picture.width)];
  }
  return out;
}

std::string KittyImage(const TerminalPicture& picture) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (std::size_t i = 0; i < picture.indices.size(); ++i) {
    const grp::RgbQuad& c = picture.table[picture.indices[i]];
    rgb[3 * i] = c.rgbRed;
    rgb[3 * i + 1] = c.rgbGreen;
    rgb[3 * i + 2] = c.rgbBlue;
  }
  const std::string payload = Base64(rgb.data(), rgb.size());
  // The protocol takes the payload in chunks of at most 4096 bytes.
  constexpr std::size_t kChunk = 4096;
  std::string out;
  // 4096 is a multiple of 4, so no chunk splits a base64 group. A 64 x 32 picture has 6144 bytes,
  // hence 8192 digits in two chunks: m=1 on the first, m=0 on the last.
  for (std::size_t at = 0; at < payload.size() || at == 0; at += kChunk) {
    const bool last = at + kChunk >= payload.size();
    out += "\x1b_G";
    // q=2 keeps the terminal from replying, since nothing here reads a reply and it would turn up
    // as typed input.
    if (at == 0)
      out += "a=T,f=24,q=2,s=" + std::to_string(picture.width) +
             ",v=" + std::to_string(picture.height) + ",";
    out += last ? "m=0;" : "m=1;";
    out.append(payload, at, kChunk);
    out += "\x1b\\";
    if (payload.empty()) break;
  }
  return out + "\n";
}

// The 1 in the introducer leaves undrawn pixels as they are, so each colour can be laid over the
// earlier ones in its band.
std::string SixelImage(const TerminalPicture& picture) {
  std::string out = "\x1bP0;1;0q\"1;1;" + std::to_string(picture.width) + ";" +
                    std::to_string(picture.height);
  bool used[256] = {};
  for (const std::uint8_t i : picture.indices) used[i] = true;
  // Registers are the picture's own indices; channels are percentages.
  for (int i = 0; i < 256; ++i) {
    if (!used[i]) continue;
    const grp::RgbQuad& c = picture.table[i];
    // Adding 127 rounds to the nearest percent: 255 gives 25627 / 255 = 100 and 128 gives 12927 /
    // 255 = 50.
    auto percent = [](unsigned v) { return std::to_string((v * 100 + 127) / 255); };
    out += "#" + std::to_string(i) + ";2;" + percent(c.rgbRed) + ";" + percent(c.rgbGreen) + ";" +
           percent(c.rgbBlue);
  }
  std::vector<std::uint8_t> bits(picture.width);
  for (std::uint32_t band = 0; band < picture.height; band += 6) {
    // With height 8 the last band has two rows, and the bits of the other four stay 0.
    const std::uint32_t rows = picture.height - band < 6 ? picture.height - band : 6;
    bool in_band[256] = {};
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t x = 0; x < picture.width; ++x)
        in_band[picture.indices[static_cast<std::size_t>(band + r) * picture.width + x]] = true;
    for (int colour = 0; colour < 256; ++colour) {
      if (!in_band[colour]) continue;
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        // Bit 0 is the top row of the band: a colour in rows 0 and 2 gives 5, sent as character
        // 68, 'D'.
        bits[x] = 0;
        for (std::uint32_t r = 0; r < rows; ++r)
          if (picture.indices[static_cast<std::size_t>(band + r) * picture.width + x] == colour)
            bits[x] |= static_cast<std::uint8_t>(1u << r);
      }
      out += "#" + std::to_string(colour);
      for (std::uint32_t x = 0; x < picture.width;) {
        std::uint32_t run = 1;
        while (x + run < picture.width && bits[x + run] == bits[x]) ++run;
        const char c = static_cast<char>(63 + bits[x]);
        // A repeat takes at least three characters, as in !4D, so runs of up to three are written
        // out.
        if (run > 3)
          out += "!" + std::to_string(run) + c;
        else
          out.append(run, c);
        x += run;
      }
      // $ goes back to the left edge of the same band for the next colour; the - after the loop
      // moves down to the next band.
      out += "$";
    }
    out += "-";
  }
  return out + "\x1b\\\n";
}

// A picture of height 5 takes three lines; the last has no lower pixels, so 49 sets the default
// background there instead of a colour.
std::string HalfBlocks(const TerminalPicture& picture) {
  std::string out;
  char code[48];
  for (std::uint32_t y = 0; y < picture.height; y += 2) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      unsigned r, g, b;
      Rgb(picture, x, y, r, g, b);
      std::snprintf(code, sizeof code, "\x1b[38;2;%u;%u;%um", r, g, b);
      out += code;
      if (y + 1 < picture.height) {
        Rgb(picture, x, y + 1, r, g, b);
        std::snprintf(code, sizeof code, "\x1b[48;2;%u;%u;%um", r, g, b);
        out += code;
      } else {
        out += "\x1b[49m";
      }
      out += "\u2580";  // upper half block: top pixel in front, bottom behind
    }
    // Reset before the newline, so that the colours do not run past the picture.
    out += "\x1b[0m\n";
  }
  return out;
}

// Kitty is looked for first, so it wins when a terminal has both.
Protocol ProtocolFromAnswer(std::string_view answer) {
  if (answer.find("\x1b_Gi=31;OK") != std::string_view::npos) return Protocol::Kitty;
  // Primary device attributes: ESC [ ? p1 ; p2 ; ... c, where 4 is sixel.
  const std::size_t start = answer.find("\x1b[?");
  if (start != std::string_view::npos) {
    const std::size_t end = answer.find('c', start);
    // An answer cut off before its c counts as having no parameters.
    std::string_view params = answer.substr(start + 3, end == std::string_view::npos ? 0 : end - start - 3);
    while (!params.empty()) {
      const std::size_t semi = params.find(';');
      // Whole parameters are compared: 62;4 gives sixel, 14 does not.
      if (params.substr(0, semi) == "4") return Protocol::Sixel;
      if (semi == std::string_view::npos) break;
      params.remove_prefix(semi + 1);
    }
  }
  return Protocol::Blocks;
}

namespace {

// What a signal handler needs to give the terminal back: the controlling
// terminal, its modes before the query, and whether a picture is being
// written to a terminal. Set before the handlers are installed.
int g_tty = -1;
termios g_saved_modes{};
volatile sig_atomic_t g_modes_changed = 0;
volatile sig_atomic_t g_drawing = 0;

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// tcsetattr from a background process stops it (SIGTTOU) unless that
// signal is blocked; the modes are given back all the same.
void SetModes(int tty, const termios& modes) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(tty, TCSANOW, &modes);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void GiveTerminalBack() {
  if (g_modes_changed) {
    SetModes(g_tty, g_saved_modes);
    g_modes_changed = 0;
  }
  if (g_drawing) {
    // A picture cut short: end the graphics sequence it is in, and its colours.
    static constexpr char kReset[] = "\x1b\\\x1b[0m\n";
    const ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
    g_drawing = 0;
  }
}

// Gives the terminal back, then lets the signal do what it does by default
// (end the process, or stop it: the query is then over).
void OnSignal(int signal_number) {
  const int saved_errno = errno;
  GiveTerminalBack();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// Whether this process is in the terminal's foreground: a background job
// that asked would be stopped, and its answers read by the shell instead.
bool InForeground(int tty) { return tcgetpgrp(tty) == getpgrp(); }

bool AnswersEnded(const std::string& answer) {
  // Every terminal answers the attributes request, and after the kitty
  // answer if it gives one: its end is the end of the answers.
  const std::size_t da = answer.find("\x1b[?");
  return da != std::string::npos && answer.find('c', da) != std::string::npos;
}

// Reads answers from `tty` into `answer` until they have ended or
// `deadline` has passed.
void ReadAnswers(int tty, std::chrono::steady_clock::time_point deadline, std::string& answer) {
  while (!AnswersEnded(answer)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{tty, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t n = read(tty, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

TerminalSession::TerminalSession() {
  for (const int signal_number : kCaughtSignals) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kCaughtSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

TerminalSession::~TerminalSession() {
  if (tty_ >= 0 && g_modes_changed) {
    // Answers that come after the wait are read here, not left for the shell.
    ReadAnswers(tty_, asked_ + std::chrono::milliseconds(kDrainMs), answer_);
  }
  GiveTerminalBack();
  if (tty_ >= 0) close(tty_);
  g_tty = -1;
  for (const int signal_number : kCaughtSignals) signal(signal_number, SIG_DFL);
}

void TerminalSession::Drawing(bool drawing) { g_drawing = drawing ? 1 : 0; }

Protocol TerminalSession::Ask(int timeout_ms) {
  tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0 || !InForeground(tty_)) return Protocol::Blocks;
  termios saved{};
  if (tcgetattr(tty_, &saved) != 0) return Protocol::Blocks;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // The handlers see the saved modes before the terminal leaves them.
  g_saved_modes = saved;
  g_tty = tty_;
  g_modes_changed = 1;
  if (tcsetattr(tty_, TCSANOW, &raw) != 0) {
    g_modes_changed = 0;
    return Protocol::Blocks;
  }
  asked_ = std::chrono::steady_clock::now();
  if (!WriteAll(tty_, "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c")) return Protocol::Blocks;
  ReadAnswers(tty_, asked_ + std::chrono::milliseconds(timeout_ms), answer_);
  return ProtocolFromAnswer(answer_);
}

int ShowMain(int argc, char** argv) {
  std::string protocol_name;
  if (const char* env = std::getenv("ZEDEVGRP_SHOW"); env != nullptr) protocol_name = env;
  std::string palette;
  std::vector<std::string> pictures;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kShowUsage, stdout);
      return 0;
    } else if ((a == "--protocol" || a == "--palette") && i + 1 < argc) {
      (a == "--protocol" ? protocol_name : palette) = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zedevgrp: show: unknown option %s\n%s", Printable(a).c_str(),
                   kShowUsage);
      return 2;
    } else {
      pictures.push_back(a);
    }
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "zedevgrp: show needs at least one picture\n%s", kShowUsage);
    return 2;
  }
  if (!protocol_name.empty() && protocol_name != "kitty" && protocol_name != "sixel" &&
      protocol_name != "blocks" && protocol_name != "auto") {
    std::fprintf(stderr, "zedevgrp: show: the protocol is kitty, sixel, blocks or auto, not %s\n",
                 Printable(protocol_name).c_str());
    return 2;
  }

  // Whatever ends the command, the terminal is given back as it was.
  TerminalSession session;
  Protocol protocol = Protocol::Blocks;
  if (protocol_name == "kitty") {
    protocol = Protocol::Kitty;
  } else if (protocol_name == "sixel") {
    protocol = Protocol::Sixel;
  } else if (protocol_name != "blocks" && isatty(STDOUT_FILENO)) {
    // Only a terminal on standard output is asked; its answers come back
    // through the controlling terminal.
    protocol = session.Ask(500);
  }
  const TerminalSize size = SizeOf(STDOUT_FILENO);
  // Screen pixels when the terminal gives them, else a common cell of 10 x
  // 20; a terminal that claims more than any screen has is held to
  // kMaxScreenPixels a side.
  const std::uint32_t cell_w = size.x_pixels ? size.x_pixels / size.columns : 10;
  const std::uint32_t cell_h = size.y_pixels ? size.y_pixels / size.rows : 20;
  // One line for the caption, one kept for the prompt that follows.
  const std::uint32_t rows = size.rows > 2 ? size.rows - 2 : 1;
  const std::uint32_t screen_w = std::min<std::uint64_t>(std::uint64_t{size.columns} * cell_w,
                                                         kMaxScreenPixels);
  const std::uint32_t screen_h =
      std::min<std::uint64_t>(std::uint64_t{rows} * cell_h, kMaxScreenPixels);

  int failed = 0;
  for (const std::string& path : pictures) {
    // Read in chunks, the rows it prints alone decoded: what is held is a
    // chunk, a strip and the printed picture, whatever the file's size.
    Scale scale;
    SampledFile sampled;
    TerminalPicture shown;
    std::string error;
    try {
      const ChooseSamplings choose = [&](grp::GrpDimensions dims) {
        ScreenFit fit = FitForScreen(dims, protocol, std::min(size.columns, kMaxScreenPixels),
                                     std::min(rows * 2, kMaxScreenPixels), screen_w, screen_h);
        scale = fit.scale;
        return std::vector<Sampling>{std::move(fit.sampling)};
      };
      error = SampleFile(path, palette, choose, sampled);
      if (error.empty()) {
        const grp::Picture& picture = sampled.pictures.front();
        shown.table = sampled.table;
        shown.width = static_cast<std::uint32_t>(picture.dims.width);
        shown.height = static_cast<std::uint32_t>(picture.dims.height);
        shown.indices.assign(picture.indices.get(), picture.indices.get() + picture.pixel_count());
        sampled = {};
        if (scale.up > 1) shown = Rescale(shown, scale);
      }
    } catch (const std::bad_alloc&) {
      error = "not enough memory to show it";
    }
    if (!error.empty()) {
      std::fprintf(stderr, "zedevgrp: %s\n", Printable(path + ": " + error).c_str());
      ++failed;
      continue;
    }
    const std::string text = Printable(path) + "\n" +
                             (protocol == Protocol::Kitty   ? KittyImage(shown)
                              : protocol == Protocol::Sixel ? SixelImage(shown)
                                                            : HalfBlocks(shown));
    session.Drawing(true);
    const bool written = WriteAll(STDOUT_FILENO, text);
    session.Drawing(false);
    if (!written) {
      std::fprintf(stderr, "zedevgrp: show: cannot write: %s\n", std::strerror(errno));
      return 1;
    }
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace zedevgrp
