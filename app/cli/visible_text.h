#pragma once
// Text from outside the program (file names, device names, what a modem or
// a run said) as a terminal or a log may be given it: control characters
// shown, never obeyed. A file named with escape sequences would otherwise
// recolour the terminal, set its title or move its cursor when a line names
// it.
#include <string>
#include <string_view>

namespace vf::cli {

// `text` with every control character written out: C0 controls and DEL as
// "\x1b", C1 controls as "\u009b" when they come as UTF-8 and as "\x9b" when
// they come as a byte of their own (an 8-bit terminal obeys those too).
// Everything else, other bytes that are no valid UTF-8 included, is kept as
// it is.
std::string visibleText(std::string_view text);

} // namespace vf::cli
