// zedevgrp show: each protocol's output decoded back to pixels and held
// against the converter's PNG of the same picture, scaled by the whole
// factor the terminal's size calls for; and the terminal question on a pty
// that answers as kitty, as a sixel terminal, or not at all.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "png_io.h"
#include "zedevgrp_test_support.h"

namespace {

using testing_support::TempDir;
using zedevgrp_test::RunZedevgrp;
namespace fs = std::filesystem;

struct Rgb {
  int r = -1, g = -1, b = -1;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Pixels decoded from one protocol's output.
struct Shown {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  std::string error;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

Shown ParseKitty(const std::string& out) {
  Shown s;
  std::string payload;
  std::size_t at = 0;
  bool first = true, more = true;
  while (more) {
    const std::size_t start = out.find("\x1b_G", at);
    const std::size_t semi = out.find(';', start);
    const std::size_t end = out.find("\x1b\\", semi);
    if (start == std::string::npos || semi == std::string::npos || end == std::string::npos) {
      s.error = "unterminated graphics command";
      return s;
    }
    std::map<std::string, std::string> keys;
    const std::string control = out.substr(start + 3, semi - start - 3);
    for (std::size_t p = 0; p < control.size();) {
      std::size_t comma = control.find(',', p);
      if (comma == std::string::npos) comma = control.size();
      const std::string kv = control.substr(p, comma - p);
      keys[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
      p = comma + 1;
    }
    if (first) {
      if (keys["a"] != "T" || keys["f"] != "24") s.error = "not a direct RGB transmission";
      s.width = std::stoi(keys["s"]);
      s.height = std::stoi(keys["v"]);
      first = false;
    }
    if (end - semi - 1 > 4096) s.error = "a chunk longer than 4096 bytes";
    payload += out.substr(semi + 1, end - semi - 1);
    more = keys["m"] == "1";
    at = end + 2;
  }
  const std::vector<std::uint8_t> rgb = DecodeBase64(payload);
  if (rgb.size() != static_cast<std::size_t>(s.width) * s.height * 3) {
    s.error = "payload of " + std::to_string(rgb.size()) + " bytes";
    return s;
  }
  for (std::size_t i = 0; i < rgb.size(); i += 3) s.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return s;
}

// Sixel data as colours; a pixel drawn twice or never is an error.
Shown ParseSixel(const std::string& out) {
  Shown s;
  const std::size_t start = out.find("\x1bP0;1;0q\"1;1;");
  const std::size_t end = out.find("\x1b\\", start);
  if (start == std::string::npos || end == std::string::npos) {
    s.error = "no sixel image";
    return s;
  }
  const std::string body = out.substr(start + 13, end - start - 13);
  std::size_t p = 0;
  auto number = [&] {
    int v = 0;
    while (p < body.size() && std::isdigit(static_cast<unsigned char>(body[p]))) v = v * 10 + (body[p++] - '0');
    return v;
  };
  s.width = number();
  ++p;
  s.height = number();
  s.pixels.assign(static_cast<std::size_t>(s.width) * s.height, Rgb{});
  std::map<int, Rgb> registers;
  int colour = -1, x = 0, band = 0;
  while (p < body.size()) {
    const char c = body[p];
    if (c == '#') {
      ++p;
      colour = number();
      if (p < body.size() && body[p] == ';') {
        ++p;
        if (number() != 2) s.error = "not an RGB colour";
        Rgb pct;
        ++p, pct.r = number();
        ++p, pct.g = number();
        ++p, pct.b = number();
        registers[colour] = pct;
      }
    } else if (c == '$') {
      x = 0, ++p;
    } else if (c == '-') {
      x = 0, band += 6, ++p;
    } else {
      int repeat = 1;
      if (c == '!') {
        ++p;
        repeat = number();
      }
      const int bits = body[p++] - 63;
      for (int i = 0; i < repeat; ++i, ++x)
        for (int r = 0; r < 6; ++r)
          if (bits >> r & 1) {
            const int y = band + r;
            if (x >= s.width || y >= s.height) {
              s.error = "a sixel outside the picture";
              return s;
            }
            Rgb& px = s.pixels[static_cast<std::size_t>(y) * s.width + x];
            if (px.r >= 0) s.error = "a pixel drawn twice";
            px = registers[colour];
          }
    }
  }
  for (const Rgb& px : s.pixels)
    if (px.r < 0) s.error = "a pixel never drawn";
  return s;
}

// Half blocks, cell by cell: each cell is a foreground colour (the upper
// pixel), a background colour or the default one (the lower pixel, absent
// on an odd last row) and the upper half block.
Shown ParseBlocks(const std::string& out) {
  Shown s;
  std::vector<std::vector<Rgb>> rows;
  std::size_t p = 0;
  auto colour = [&](const char* lead, Rgb& c) {
    const std::size_t n = std::strlen(lead);
    if (out.compare(p, n, lead) != 0) return false;
    p += n;
    // Digits read here rather than by strtol, which would measure the whole
    // rest of the output at every call under a sanitizer's string checks.
    int* channels[3] = {&c.r, &c.g, &c.b};
    for (int* channel : channels) {
      *channel = 0;
      while (p < out.size() && std::isdigit(static_cast<unsigned char>(out[p])))
        *channel = *channel * 10 + (out[p++] - '0');
      ++p;  // past the ';' or the final 'm'
    }
    return true;
  };
  std::vector<Rgb> top, bottom;
  bool odd = false;
  while (p < out.size()) {
    if (out.compare(p, 5, "\x1b[0m\n") == 0) {
      rows.push_back(top);
      if (!odd) rows.push_back(bottom);
      if (odd && p + 5 != out.size()) s.error = "a half row before the last";
      top.clear(), bottom.clear(), odd = false;
      p += 5;
      continue;
    }
    Rgb fg, bg;
    if (!colour("\x1b[38;2;", fg)) {
      s.error = "unexpected text at " + std::to_string(p);
      return s;
    }
    if (out.compare(p, 5, "\x1b[49m") == 0) {
      p += 5;
      odd = true;
    } else if (!colour("\x1b[48;2;", bg)) {
      s.error = "no background at " + std::to_string(p);
      return s;
    }
    if (out.compare(p, 3, "\u2580") != 0) {
      s.error = "no half block at " + std::to_string(p);
      return s;
    }
    p += 3;
    top.push_back(fg);
    bottom.push_back(bg);
  }
  s.height = static_cast<int>(rows.size());
  s.width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  for (const auto& row : rows) {
    if (static_cast<int>(row.size()) != s.width) s.error = "ragged rows";
    s.pixels.insert(s.pixels.end(), row.begin(), row.end());
  }
  return s;
}

struct ShowCase {
  const char* name;
  const char* protocol;
  const char* picture;
  int columns, lines;
  int up, down;  // the scale the terminal's size calls for
  int width, height;
};

// Without a terminal to ask, a cell counts as 10 x 20 pixels; one line is
// the caption and one is kept for the prompt.
const ShowCase kShowCases[] = {
    {"kitty, grown 3 times", "kitty", "RAMP", 100, 24, 3, 1, 960, 96},
    {"kitty, the height limits growth", "kitty", "SCENE", 200, 8, 1, 1, 160, 120},
    {"kitty, the height shrinks it", "kitty", "SCENE", 200, 5, 1, 2, 80, 60},
    {"blocks, the height shrinks it", "blocks", "SCENE", 200, 12, 1, 6, 27, 20},
    {"kitty, shrunk to half", "kitty", "SCENE", 12, 24, 1, 2, 80, 60},
    {"sixel, shrunk to half", "sixel", "SCENE", 10, 24, 1, 2, 80, 60},
    {"sixel, grown twice, last band of 4 rows", "sixel", "RAMP", 64, 24, 2, 1, 640, 64},
    {"sixel, shrunk 3 times, last band of 2 rows", "sixel", "TILES", 5, 24, 1, 3, 43, 32},
    {"blocks, shrunk 3 times", "blocks", "SCENE", 60, 24, 1, 3, 54, 40},
    {"blocks, an odd last row", "blocks", "SCENE", 20, 24, 1, 8, 20, 15},
    {"blocks, grown twice", "blocks", "TILES", 300, 200, 2, 1, 256, 192},
    {"blocks, the height limits growth", "blocks", "TILES", 300, 60, 1, 1, 128, 96},
};

TEST(Show, EachProtocolShowsTheConvertersPixels) {
  TempDir dir;
  for (const char* name : {"SCENE", "RAMP", "TILES"})
    for (const char* ext : {".GRP", ".PAL"})
      fs::copy_file(fs::path(SAMPLES_DIR) / (std::string(name) + ext), dir.path() / (std::string(name) + ext));
  for (const ShowCase& c : kShowCases) {
    SCOPED_TRACE(c.name);
    const std::string grp = std::string(c.picture) + ".GRP";
    ASSERT_EQ(RunZedevgrp(dir, "to-png --quiet " + grp + " -o want.png").code, 0);
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("want.png"), png, error)) << error;
    ASSERT_TRUE(png.indexed);
    const int w = static_cast<int>(png.width), h = static_cast<int>(png.height);
    const int up = c.up, down = c.down;
    const int want_w = c.width, want_h = c.height;
    ASSERT_EQ(want_w, up > 1 ? w * up : (w + down - 1) / down);
    ASSERT_EQ(want_h, up > 1 ? h * up : (h + down - 1) / down);

    const auto r = RunZedevgrp(dir, "show --protocol " + std::string(c.protocol) + " " + grp,
                               "env COLUMNS=" + std::to_string(c.columns) +
                                   " LINES=" + std::to_string(c.lines));
    ASSERT_EQ(r.code, 0) << r.err;
    // The caption, then the picture.
    const std::size_t caption_end = r.out.find('\n');
    ASSERT_NE(caption_end, std::string::npos);
    EXPECT_EQ(r.out.substr(0, caption_end), grp);
    const std::string picture = r.out.substr(caption_end + 1);
    const Shown shown = c.protocol[0] == 'k' ? ParseKitty(picture)
                        : c.protocol[0] == 's' ? ParseSixel(picture)
                                               : ParseBlocks(picture);
    ASSERT_EQ(shown.error, "");
    ASSERT_EQ(shown.width, want_w);
    ASSERT_EQ(shown.height, want_h);
    int wrong = 0;
    for (int y = 0; y < want_h; ++y)
      for (int x = 0; x < want_w; ++x) {
        const int sx = up > 1 ? x / up : std::min(x * down + down / 2, w - 1);
        const int sy = up > 1 ? y / up : std::min(y * down + down / 2, h - 1);
        const zedevgrp::Rgba& p = png.palette[png.pixels[static_cast<std::size_t>(sy) * w + sx]];
        const Rgb got = shown.At(x, y);
        bool ok;
        if (c.protocol[0] == 's') {
          // Percentages: within half a percent of each channel.
          auto near = [](int pct, int v) { return std::abs(pct * 255 - v * 100) <= 128; };
          ok = near(got.r, p.r) && near(got.g, p.g) && near(got.b, p.b);
        } else {
          ok = got == Rgb{p.r, p.g, p.b};
        }
        if (!ok && ++wrong <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got.r << "," << got.g << ","
                        << got.b << ", not " << int{p.r} << "," << int{p.g} << "," << int{p.b};
      }
    EXPECT_EQ(wrong, 0);
  }
}

// What a program run on a pty printed, how it ended, and the pty's modes
// when it had ended.
struct PtyRun {
  std::string out;
  int status = -1;
  bool ended = false;
  termios modes{};
};

// Runs `argv` on a new pty of `ws`, reading what it prints until it ends (at
// most 20 seconds, a bound only a hang reaches). `on_output` sees the output
// so far after every read, with the pty's master side to answer through and
// the child's pid.
PtyRun RunOnPty(const std::vector<std::string>& argv, winsize ws,
                const std::function<void(const std::string&, int, pid_t)>& on_output = nullptr) {
  PtyRun run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int master = -1;
  // The child only execs: anything more may wait on a lock another thread
  // of this process held at the fork.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[65536];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) break;
    if (poll(&p, 1, 100) <= 0) {
      if (waitpid(pid, &run.status, WNOHANG) == pid) {
        run.ended = true;
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
        break;
      }
      if (on_output) on_output(run.out, master, pid);
      continue;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
    if (on_output) on_output(run.out, master, pid);
  }
  // The pty closes as the child exits, a moment before it can be reaped.
  while (!run.ended && std::chrono::steady_clock::now() < deadline) {
    run.ended = waitpid(pid, &run.status, WNOHANG) == pid;
    if (!run.ended) usleep(10000);
  }
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  tcgetattr(master, &run.modes);
  close(master);
  return run;
}

winsize Window(unsigned short columns, unsigned short rows, unsigned short x_pixels = 0,
               unsigned short y_pixels = 0) {
  winsize ws{};
  ws.ws_col = columns;
  ws.ws_row = rows;
  ws.ws_xpixel = x_pixels;
  ws.ws_ypixel = y_pixels;
  return ws;
}

struct PtyCase {
  const char* name;
  const char* answer;  // null: the terminal never answers
  const char* marker;  // what the output must hold
};

// The terminal is asked once and the question never waits on silence: a pty
// whose other side never answers still gets its picture, as half blocks.
TEST(Show, AsksThePtyAndNeverWaitsForSilence) {
  const PtyCase cases[] = {
      {"silent", nullptr, "\u2580"},
      {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", "\x1b_Ga=T,f=24"},
      {"sixel", "\x1b[?62;4;22c", "\x1bP0;1;0q"},
      {"neither", "\x1b[?62;22c", "\u2580"},
  };
  const std::string picture = std::string(SAMPLES_DIR) + "/TILES.GRP";
  unsetenv("ZEDEVGRP_SHOW");
  for (const PtyCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    const PtyRun run = RunOnPty({ZEDEVGRP_PATH, "show", picture}, Window(40, 12),
                                [&](const std::string& out, int master, pid_t) {
                                  if (c.answer == nullptr || answered ||
                                      out.find("\x1b[c") == std::string::npos)
                                    return;
                                  ASSERT_EQ(write(master, c.answer, std::strlen(c.answer)),
                                            static_cast<ssize_t>(std::strlen(c.answer)));
                                  answered = true;
                                });
    ASSERT_TRUE(run.ended) << "show was still running after 20 seconds";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_NE(run.out.find("\x1b_Gi=31,s=1,v=1,a=q"), std::string::npos)
        << "the terminal was not asked";
    EXPECT_NE(run.out.find(c.marker), std::string::npos);
  }
}

// Pictures are fitted to the screen whatever their shape or the terminal's
// claims: a 1 x 2,000,001 picture takes the screen's height, not a million
// lines, and a terminal that reports 65535 x 65535 pixels is printed on as
// on a screen of kMaxScreenPixels a side.
TEST(Show, FitsThePrintedSizeToTheScreen) {
  TempDir dir;
  testing_support::Bytes tall;
  for (int y = 0; y < 2000001; ++y) tall.insert(tall.end(), {static_cast<std::uint8_t>(y % 3), 0xFF});
  tall.push_back(0xFF);
  dir.Write("TALL.GRP", tall);
  testing_support::Bytes wide;
  for (int x = 0; x < 5000; x += 100) wide.insert(wide.end(), {static_cast<std::uint8_t>(x / 100), 0xE4});
  wide.insert(wide.end(), {0xFF, 0xFF});
  dir.Write("WIDE.GRP", wide);
  for (const char* pal : {"TALL.PAL", "WIDE.PAL"}) dir.Write(pal, testing_support::Bytes(256, 0x42));

  const auto blocks = RunZedevgrp(dir, "show --protocol blocks TALL.GRP", "env COLUMNS=80 LINES=24");
  ASSERT_EQ(blocks.code, 0) << blocks.err;
  // The caption and 22 lines of 44 half-block rows: two lines are kept.
  EXPECT_EQ(std::count(blocks.out.begin(), blocks.out.end(), '\n'), 23);

  const PtyRun kitty = RunOnPty({ZEDEVGRP_PATH, "show", "--protocol", "kitty", dir.File("WIDE.GRP")},
                                Window(80, 24, 65535, 65535));
  ASSERT_TRUE(kitty.ended);
  EXPECT_TRUE(WIFEXITED(kitty.status) && WEXITSTATUS(kitty.status) == 0);
  EXPECT_NE(kitty.out.find("s=" + std::to_string(5000 / 2) + ",v=1,"), std::string::npos)
      << kitty.out.substr(0, 200);
}

// The terminal is given back however show ends: Ctrl-C during the question
// leaves echo and line editing on; answers that come after the wait are
// read by show, not left for the shell as typed input; a background job
// prints half blocks without asking (asking would stop it).
TEST(Show, GivesTheTerminalBackAndLeavesNothingBehind) {
  const std::string picture = std::string(SAMPLES_DIR) + "/TILES.GRP";
  unsetenv("ZEDEVGRP_SHOW");
  const char* const kQuery = "\x1b_Gi=31,s=1,v=1,a=q";
  {
    SCOPED_TRACE("Ctrl-C during the question");
    bool sent = false;
    const PtyRun run = RunOnPty({ZEDEVGRP_PATH, "show", picture}, Window(40, 12),
                                [&](const std::string& out, int master, pid_t) {
                                  if (sent || out.find("\x1b[c") == std::string::npos) return;
                                  ASSERT_EQ(write(master, "\x03", 1), 1);
                                  sent = true;
                                });
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT);
    EXPECT_TRUE(run.modes.c_lflag & ECHO) << "echo left off";
    EXPECT_TRUE(run.modes.c_lflag & ICANON) << "line editing left off";
  }
  {
    SCOPED_TRACE("an answer after the wait");
    // What is left on the terminal's input when show ends, as the shell
    // after it would read it.
    const std::string script =
        "\"$0\" show \"$1\"; stty -icanon min 0 time 5; printf 'LEFT['; cat -v; printf ']'";
    std::chrono::steady_clock::time_point asked{};
    bool answered = false;
    const PtyRun run = RunOnPty(
        {"/bin/sh", "-c", script, ZEDEVGRP_PATH, picture}, Window(40, 12),
        [&](const std::string& out, int master, pid_t) {
          if (out.find("\x1b[c") == std::string::npos || answered) return;
          const auto now = std::chrono::steady_clock::now();
          if (asked == std::chrono::steady_clock::time_point{}) asked = now;
          if (now - asked < std::chrono::milliseconds(800)) return;
          const char answer[] = "\x1b[?62;4;22c";
          ASSERT_EQ(write(master, answer, sizeof answer - 1), static_cast<ssize_t>(sizeof answer - 1));
          answered = true;
        });
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(answered);
    EXPECT_NE(run.out.find("\u2580"), std::string::npos) << "half blocks, the answer being late";
    EXPECT_NE(run.out.find("LEFT[]"), std::string::npos) << run.out.substr(run.out.rfind("LEFT["));
  }
  {
    SCOPED_TRACE("a background job");
    const PtyRun run = RunOnPty(
        {"/bin/sh", "-c", "set -m; \"$0\" show \"$1\" & wait $!; echo \"status $?\"", ZEDEVGRP_PATH,
         picture},
        Window(40, 12));
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.out.find("status 0"), std::string::npos) << run.out.substr(0, 300);
    EXPECT_NE(run.out.find("\u2580"), std::string::npos);
    EXPECT_EQ(run.out.find(kQuery), std::string::npos) << "a background job asked";
  }
}

}  // namespace
