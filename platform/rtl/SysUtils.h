// String, number and time helpers with the exact conversion rules and messages the client relies on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

// A blank is any character with code <= 32.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
// The lines as one text, each followed by CR LF (as a banner or a multi-line reply is handed on).
std::string LinesText(const std::vector<std::string>& lines);
// ASCII-only case mapping; other bytes unchanged.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);  // ASCII case-insensitive equality

// Integer text: optional leading spaces (code 32), optional '+'/'-', then decimal digits or a hex mark
// ('$', 'x', 'X', "0x", "0X") followed by hex digits; nothing after; value must fit the width (signed
// range, also for hex). Trailing blanks are "something after": a caller that ignores blanks around a
// number (the passive reply's port fields) trims first, so its error message names the trimmed text.
bool TryStrToInt(const std::string& s, int32_t& value);
bool TryStrToInt64(const std::string& s, int64_t& value);
// Raise EConvertError "'%s' is not a valid integer value" (the text as given).
int32_t StrToInt(const std::string& s);
int64_t StrToInt64(const std::string& s);
// Integer text for a 64-bit integer.
bool IsNumeric(const std::string& s);
std::string IntToStr(int64_t v);

// Day fraction of h:m:s.ms (TDateTime arithmetic: one hour = 1/24). Raises EConvertError
// "Invalid argument to time encode" when h >= 24, m >= 60, s >= 60 or ms >= 1000.
double EncodeTime(unsigned hour, unsigned min, unsigned sec, unsigned msec);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// An exception message as the user is shown it (error box, command-line tool): with a "." appended when
// the message is not empty and the code of its last byte (unsigned) is greater than that of "." (46).
std::string ErrorBoxText(const std::string& message);

// Splits at CR LF, LF or CR (the last line without a terminator is kept when not empty).
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace rtl
