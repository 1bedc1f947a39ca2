// Outside text (server replies, messages holding them) made harmless for a terminal.
#pragma once

#include <string>

namespace ftpfetch {

// `text` with every control character written as a visible escape "\xHH" (two lower-case hex digits):
// bytes 0x00-0x1F and 0x7F, and the C1 controls U+0080-U+009F (their UTF-8 bytes, or a lone byte
// 0x80-0x9F that is not part of a UTF-8 sequence). Kept as they are: tab, LF, and CR directly before an
// LF (line breaks); every other byte, so UTF-8 and other 8-bit text still reads. A terminal shown the
// result only prints it: no escape sequence of the text can retitle, clear or reprogram it.
std::string TerminalSafe(const std::string& text);

}  // namespace ftpfetch
