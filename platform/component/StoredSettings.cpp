// StoredSettings.cpp: parsing the stored-settings text and applying it through the published settings.
#include "platform/component/StoredSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/rtl/CleanUp.h"
#include "platform/rtl/SysUtils.h"

namespace {

// One setting line, parsed but not yet applied.
struct StoredLine {
  int lineNumber = 0;
  std::string component;              // section's component name
  std::string className;              // section's class name
  std::string name;                   // dotted setting name
  std::string rawValue;               // the value as written (for messages)
  std::optional<std::string> quoted;  // the decoded string when the value was quoted
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A dotted name: identifiers separated by single dots.
bool IsDottedName(const std::string& s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!IsNameChar(s[i])) {
      return false;
    }
  }
  return true;
}

bool IsSecretName(const std::string& name);

// A malformed line as an error may show it: not when it may hold a password (a secret setting written
// in a broken section line, say), whose value must never reach a message.
std::string ShownLine(const std::string& line) {
  return IsSecretName(line) ? std::string("a line naming a password (not shown)") : line;
}

[[noreturn]] void FailLine(int lineNumber, const std::string& what) {
  throw EStoredSettingsError(rtl::Format("Stored settings, line %d: %s", lineNumber, what.c_str()));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a complete quoted value; nullopt when it is not one (missing quote, bad escape, text after it).
std::optional<std::string> DecodeQuoted(const std::string& value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '"') return i + 1 == value.size() ? std::optional<std::string>(out) : std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= value.size()) return std::nullopt;
    const char e = value[i + 1];
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 'x': {
        if (i + 3 >= value.size()) return std::nullopt;
        const int hi = HexDigit(value[i + 2]);
        const int lo = HexDigit(value[i + 3]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 4;
        continue;
      }
      default:
        return std::nullopt;
    }
    i += 2;
  }
  return std::nullopt;  // no closing quote
}

std::vector<StoredLine> Parse(const std::string& text) {
  std::vector<StoredLine> lines;
  std::string component;
  std::string className;
  int lineNumber = 0;
  // The UTF-8 byte-order mark that editors such as Notepad write at the start is not part of line 1.
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  size_t pos = text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // [Name: Class]
      const size_t colon = line.find(':');
      if (line.back() != ']' || colon == std::string::npos) {
        FailLine(lineNumber, "a section is written [Name: Class], not " + ShownLine(line));
      }
      component = TrimBlanks(line.substr(1, colon - 1));
      className = TrimBlanks(line.substr(colon + 1, line.size() - colon - 2));
      if (!IsDottedName(component) || component.find('.') != std::string::npos || !IsDottedName(className) ||
          className.find('.') != std::string::npos) {
        FailLine(lineNumber, "a section is written [Name: Class], not " + ShownLine(line));
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) FailLine(lineNumber, "a setting is written Name = value");
    StoredLine entry;
    entry.lineNumber = lineNumber;
    entry.component = component;
    entry.className = className;
    entry.name = TrimBlanks(line.substr(0, eq));
    entry.rawValue = TrimBlanks(line.substr(eq + 1));
    if (!IsDottedName(entry.name)) FailLine(lineNumber, "a setting is written Name = value");
    if (component.empty())
      FailLine(lineNumber, "setting " + entry.name + " stands before any [Name: Class] section");
    if (entry.rawValue.empty()) FailLine(lineNumber, "setting " + entry.name + " has no value");
    if (entry.rawValue.front() == '"') {
      entry.quoted = DecodeQuoted(entry.rawValue);
      if (!entry.quoted) {
        // The value may be a secret: name the setting only.
        FailLine(lineNumber, "setting " + component + "." + entry.name +
                                 " has a string without its closing quote or with a bad escape");
      }
    }
    lines.push_back(std::move(entry));
  }
  return lines;
}

// A setting whose name holds "pass" in any case (Password, ProxySettings.Password, a passphrase) may
// hold a secret.
bool IsSecretName(const std::string& name) {
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if (rtl::SameText(name.substr(i, 4), "pass")) return true;
  }
  return false;
}

const char kHidden[] = "(hidden)";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// "<Component>.<Setting> = <value>" for messages; a secret's value is never repeated.
std::string Describe(const StoredLine& line) {
  const std::string value = IsSecretName(line.name) ? std::string(kHidden) : line.rawValue;
  return line.component + "." + line.name + " = " + value;
}

[[noreturn]] void FailSetting(const StoredLine& line, const std::string& why) {
  std::string reason = why;
  if (IsSecretName(line.name)) {
    // The reason may quote the value (a conversion error, a setting's own rule): cut it out, as written
    // and as decoded.
    ReplaceAll(reason, line.rawValue, kHidden);
    if (line.quoted) ReplaceAll(reason, *line.quoted, kHidden);
  }
  throw EStoredSettingsError(rtl::Format("Stored setting %s (line %d): %s", Describe(line).c_str(),
                                         line.lineNumber, reason.c_str()));
}

TComponent* FindSectionComponent(TComponent& root, const StoredLine& line) {
  TComponent* target =
      rtl::SameText(root.Name(), line.component) ? &root : root.FindComponent(line.component);
  if (target == nullptr) {
    FailSetting(line, "there is no component " + line.component);
  }
  if (!rtl::SameText(target->ClassName(), line.className)) {
    FailSetting(line, line.component + " is a " + target->ClassName() + ", not a " + line.className);
  }
  return target;
}

std::optional<TPropertyInfo> FindProperty(TPersistent& object, const std::string& name) {
  for (TPropertyInfo& info : object.PublishedProperties()) {
    if (rtl::SameText(info.Name, name)) return std::move(info);
  }
  return std::nullopt;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

void ApplyValue(const StoredLine& line, const TPropertyInfo& info) {
  using Kind = TPropertyInfo::Kind;
  const std::string& value = line.rawValue;
  switch (info.PropKind) {
    case Kind::String:
      if (!line.quoted) FailSetting(line, "a text is written in double quotes");
      info.SetString(*line.quoted);
      return;
    case Kind::Boolean:
      if (rtl::SameText(value, "True")) {
        info.SetOrdinal(1);
      } else if (rtl::SameText(value, "False")) {
        info.SetOrdinal(0);
      } else {
        FailSetting(line, "not a Boolean (True or False)");
      }
      return;
    case Kind::Integer: {
      int32_t number = 0;
      if (line.quoted || !rtl::TryStrToInt(value, number)) {
        FailSetting(line, "'" + value + "' is not a valid integer value");
      }
      info.SetOrdinal(number);
      return;
    }
    case Kind::Enumeration:
      for (size_t i = 0; i < info.EnumNames.size(); ++i) {
        if (!line.quoted && rtl::SameText(info.EnumNames[i], value)) {
          info.SetOrdinal(static_cast<int64_t>(i));
          return;
        }
      }
      FailSetting(line, "unknown value name (one of " + JoinNames(info.EnumNames) + ")");
    case Kind::Object:
      FailSetting(line, info.Name + " is a group of settings; set its members by dotted name");
  }
}

void Apply(TComponent& root, const StoredLine& line) {
  TPersistent* object = FindSectionComponent(root, line);
  std::string rest = line.name;
  for (;;) {
    const size_t dot = rest.find('.');
    const std::string head = rest.substr(0, dot);
    std::optional<TPropertyInfo> info = FindProperty(*object, head);
    if (!info) FailSetting(line, object->ClassName() + " has no setting " + head);
    if (dot == std::string::npos) {
      try {
        ApplyValue(line, *info);
      } catch (const EStoredSettingsError&) {
        throw;
      } catch (const rtl::Exception& e) {
        // A setting's rule refused the value: keep its own message, say which line caused it.
        FailSetting(line, e.Message());
      }
      return;
    }
    if (info->PropKind != TPropertyInfo::Kind::Object || !info->GetObject || info->GetObject() == nullptr) {
      FailSetting(line, head + " of " + object->ClassName() + " has no member settings");
    }
    object = info->GetObject();
    rest = rest.substr(dot + 1);
  }
}

}  // namespace

void LoadStoredSettings(TComponent& root, const std::string& text) {
  // Syntax first: a malformed text changes nothing.
  const std::vector<StoredLine> lines = Parse(text);
  root.BeginLoading();
  // The end-of-loading step runs whatever happened, so the components leave the loading state.
  rtl::CleanUpAfter(
      [&] {
        for (const StoredLine& line : lines) Apply(root, line);
      },
      [&] { root.EndLoading(); });
}

std::string QuoteStoredString(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (b < 32 || b == 127) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}
