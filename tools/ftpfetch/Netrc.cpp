// The netrc parse: a tokenizer and a walk over its tokens that keeps the entries in file order.
#include "Netrc.h"

#include <vector>

namespace ftpfetch {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameHost(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

class Tokenizer {
 public:
  explicit Tokenizer(const std::string& text) : text_(text) {}

  // The next token; false at the end.
  bool Next(std::string& token) {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    if (at_ >= text_.size()) return false;
    token.clear();
    if (text_[at_] != '"') {
      while (at_ < text_.size() && !IsBlank(text_[at_])) token += text_[at_++];
      return true;
    }
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\' && at_ + 1 < text_.size()) ++at_;
      token += text_[at_];
    }
    throw NetrcError("a quoted token is not closed");
  }

  // The value after `keyword`.
  std::string Value(const std::string& keyword) {
    std::string value;
    if (!Next(value)) throw NetrcError("\"" + keyword + "\" at the end without its value");
    return value;
  }

  // Skips a macro's lines: the rest of the line of its name, then up to and including the next empty
  // line (a line holding nothing but a carriage return counts as empty: files written on Windows).
  void SkipMacro() {
    size_t lineEnd = text_.find('\n', at_);
    while (lineEnd != std::string::npos) {
      const size_t next = lineEnd + 1;
      if (next >= text_.size() || text_[next] == '\n' ||
          (text_[next] == '\r' && next + 1 < text_.size() && text_[next + 1] == '\n')) {
        at_ = next;
        return;
      }
      lineEnd = text_.find('\n', next);
    }
    at_ = text_.size();
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

struct Entry {
  bool isDefault = false;
  std::string machine;
  NetrcLogin login;
};

std::vector<Entry> ParseEntries(const std::string& text) {
  std::vector<Entry> entries;
  Tokenizer tokens(text);
  std::string token;
  // Values before the first machine or default belong to no entry.
  bool inEntry = false;
  while (tokens.Next(token)) {
    if (token == "machine") {
      entries.push_back(Entry{false, tokens.Value(token), {}});
      inEntry = true;
    } else if (token == "default") {
      entries.push_back(Entry{true, std::string(), {}});
      inEntry = true;
    } else if (token == "login") {
      std::string value = tokens.Value(token);
      if (inEntry) entries.back().login.login = std::move(value);
    } else if (token == "password") {
      std::string value = tokens.Value(token);
      if (inEntry) entries.back().login.password = std::move(value);
    } else if (token == "account") {
      tokens.Value(token);
    } else if (token == "macdef") {
      tokens.Value(token);
      tokens.SkipMacro();
    }
  }
  return entries;
}

}  // namespace

std::optional<NetrcLogin> FindNetrcLogin(const std::string& text, const std::string& host,
                                         const std::string& user) {
  const std::vector<Entry> entries = ParseEntries(text);
  const auto applies = [&user](const Entry& e) {
    return user.empty() || !e.login.login || *e.login.login == user;
  };
  for (const Entry& e : entries) {
    if (!e.isDefault && SameHost(e.machine, host) && applies(e)) return e.login;
  }
  for (const Entry& e : entries) {
    if (e.isDefault && applies(e)) return e.login;
  }
  return std::nullopt;
}

}  // namespace ftpfetch
