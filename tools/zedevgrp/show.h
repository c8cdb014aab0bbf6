// zedevgrp show: pictures printed in the terminal, by the kitty graphics
// protocol where the terminal answers for it, else as sixels where it
// says it has them, else as Unicode half blocks in 24-bit colour. Pictures
// are fitted to the terminal by whole-number scaling, nearest neighbour.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grp_codec.h"

namespace zedevgrp {

enum class Protocol { Kitty, Sixel, Blocks };

// The most screen pixels a side that a picture is printed in, whatever size
// the terminal reports.
inline constexpr std::uint32_t kMaxScreenPixels = 4096;

// An indexed picture, rows top first, no padding, with its colour table.
struct TerminalPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> indices;
  grp::PaletteTable table{};
};

// How to fit a picture: each pixel becomes up x up pixels, or every down-th
// pixel is kept (one of the two is 1).
struct Scale {
  std::uint32_t up = 1, down = 1;
  friend bool operator==(const Scale&, const Scale&) = default;
};

// A picture wider than `columns` or taller than `rows` shrinks by the
// smallest whole factor that makes it fit both; a smaller one grows by the
// largest whole factor with which it still fits `columns` by `rows` (rows 0:
// no limit). Units are whatever the output draws a pixel with (screen
// pixels, or half-block cells).
Scale FitScale(std::uint32_t width, std::uint32_t height, std::uint32_t columns,
               std::uint32_t rows);

// `picture` scaled: growing repeats pixels, shrinking keeps the pixel at the
// centre of each down x down square (the last one clamped to the picture).
TerminalPicture Rescale(const TerminalPicture& picture, Scale scale);

// The picture in each protocol, ending with a newline.
std::string KittyImage(const TerminalPicture& picture);
std::string SixelImage(const TerminalPicture& picture);
std::string HalfBlocks(const TerminalPicture& picture);

// What a terminal's answers to the query (a kitty graphics query followed by
// a primary device attributes request) say it can show.
Protocol ProtocolFromAnswer(std::string_view answer);

// The terminal while show runs: from construction on, SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGTSTP give the terminal back (its modes, and the
// end of a picture cut short) before they take effect; the destructor does
// the same on every other way out.
class TerminalSession {
 public:
  // How long after the question answers are still read and dropped when
  // they came too late for it, so that the shell does not take them as
  // typed input.
  static constexpr int kDrainMs = 1000;

  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Asks the controlling terminal what it can show, with echo and line
  // editing off until the session ends, waiting at most `timeout_ms` for
  // its answers; a terminal that stays silent gets half blocks. A process
  // outside the terminal's foreground (a background job) does not ask: it
  // gets half blocks at once.
  Protocol Ask(int timeout_ms);

  // Whether a picture is being written now (a signal then ends it).
  void Drawing(bool drawing);

 private:
  int tty_ = -1;
  std::chrono::steady_clock::time_point asked_{};
  std::string answer_;
};

// The command: zedevgrp show [--protocol kitty|sixel|blocks] [--palette F] PICTURE...
// (argv[0] is "show"). ZEDEVGRP_SHOW in the environment picks the protocol
// as --protocol does.
int ShowMain(int argc, char** argv);

}  // namespace zedevgrp
