// Escaping of control characters in text bound for a terminal.
#include "TerminalText.h"

namespace ftpfetch {

namespace {

void AppendEscape(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Length of the well-formed UTF-8 sequence at text[i] (2..4), or 0 when there is none.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t' || byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += text[i];
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscape(out, byte);
    } else if (byte < 0x80) {
      out += text[i];
    } else if (const size_t length = Utf8SequenceLength(text, i); length != 0) {
      // U+0080-U+009F is C2 80-C2 9F: a terminal in UTF-8 mode may act on it like ESC [ etc.
      const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      for (size_t k = 0; k < length; ++k) {
        if (c1) {
          AppendEscape(out, static_cast<unsigned char>(text[i + k]));
        } else {
          out += text[i + k];
        }
      }
      i += length - 1;
    } else if (byte <= 0x9F) {
      // A lone C1 byte: a terminal in an 8-bit mode takes 0x9B as ESC [.
      AppendEscape(out, byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace ftpfetch
