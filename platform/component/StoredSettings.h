// Stored settings of a window and the components it owns: a small text format and its loader.
//
// Encoding: UTF-8 (ASCII is a part of it); a UTF-8 byte-order mark at the very start is skipped. The
// loader works on bytes: names and value names are ASCII, a string's bytes are passed on unchanged.
// Lines end in LF or CR LF.
//
// Format (one setting per line):
//
//   # comment (a line whose first non-blank character is '#')
//   [Form1: TForm1]                       a section: component name and its class name
//   Caption = "Quarvel Update"            String: in double quotes, escapes below
//   Left = 100                            Integer: rtl::StrToInt's text ("100", "-11", "$FF")
//   Passive = True                        Boolean: True or False
//   Position = poDesigned                 Enumeration: the value's name
//   ProxySettings.ProxyType = fpcmNone    nested setting objects by dotted name
//
// A section names either the root component or a component it owns (by Name()); its class must match
// ClassName(). Every setting line belongs to the section above it. Escapes inside a quoted string:
// \\ \" \t \r \n and \xHH (two hex digits, any byte); every other byte stands for itself. Blank lines and
// blanks around names, "=" and values are ignored. Names and value names are compared ASCII
// case-insensitively, as are True and False.
#pragma once

#include <string>

#include "platform/component/Component.h"
#include "platform/rtl/Exception.h"

// A stored setting that cannot be applied (bad line, unknown component or setting, value that does not
// convert, change refused by the setting's rule). The message names the line, the setting and its value,
// except that the value of a setting whose name contains "pass" (any case) is never shown: it reads
// "(hidden)", also where the reason would quote it.
class EStoredSettingsError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// Applies `text` to `root` and the components it owns, in the order the lines stand. The whole load runs
// in the loading state: root.BeginLoading() first, root.EndLoading() (the end-of-loading step) last, also
// when a setting fails; the first failing setting raises EStoredSettingsError and stops the load.
void LoadStoredSettings(TComponent& root, const std::string& text);

// `value` as a quoted string of the format (for tools that write stored settings).
std::string QuoteStoredString(const std::string& value);
