// Names as zedevgrp prints them to a terminal or a log. A file name may hold
// any byte but '/' and NUL, and some bytes act on a terminal rather than
// show: ESC starts a sequence that can clear the screen or retitle the
// window. Every name a message carries passes through Printable first.
#pragma once

#include <string>
#include <string_view>

#include "grp_examine.h"

namespace zedevgrp {

// `text` with every byte that is not printable text written as \xHH (two
// upper-case hexadecimal digits): the C0 controls 0x00-0x1F (line ends and
// tabs among them), DEL, the C1 controls U+0080-U+009F, and every byte that
// is not part of a valid UTF-8 sequence (0x80-0x9F alone among them, which
// some terminals take as C1 controls). Plain text, in any script, comes
// back as it is.
std::string Printable(std::string_view text);

// `e` with every name it holds (the picture's path, the palette names
// tried and found) made Printable, for descriptions whose own line ends
// must stay line ends.
grp::Examination WithPrintableNames(grp::Examination e);

}  // namespace zedevgrp
