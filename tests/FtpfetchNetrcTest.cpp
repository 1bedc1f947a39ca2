// ftpfetch's netrc parse: which entry applies to a host and user, the token rules (any whitespace,
// quotes, macros skipped, unknown words), and the broken files that are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Netrc.h"

namespace {

using ftpfetch::FindNetrcLogin;
using ftpfetch::NetrcError;

// The entry found, as "login/password" ("-" for a missing part), or "<none>".
std::string Found(const std::string& text, const std::string& host, const std::string& user = "") {
  const std::optional<ftpfetch::NetrcLogin> found = FindNetrcLogin(text, host, user);
  if (!found) return "<none>";
  return found->login.value_or("-") + "/" + found->password.value_or("-");
}

TEST(FtpfetchNetrcTest, FindsTheEntryForHostAndUser) {
  const std::string file =
      "machine ftp.example.org login alice password a1\n"
      "machine ftp.example.org login bob password b2\n"
      "machine only-password.example.org password p3\n"
      "machine [::1] login six password v6\n"
      "default login anonymous password guest@\n";
  struct Row {
    std::string host;
    std::string user;
    std::string found;
  };
  const Row rows[] = {
      {"ftp.example.org", "", "alice/a1"},  // the first entry for the host
      {"FTP.Example.ORG", "", "alice/a1"},  // host names ignore letter case
      {"ftp.example.org", "bob", "bob/b2"},
      {"ftp.example.org", "carol", "<none>"},          // no entry for that user (the default names another)
      {"only-password.example.org", "carol", "-/p3"},  // an entry without login serves any user
      {"other.example.org", "", "anonymous/guest@"},
      {"other.example.org", "anonymous", "anonymous/guest@"},
      {"other.example.org", "dave", "<none>"},
      {"[::1]", "", "six/v6"},
      {"ftp.example", "", "anonymous/guest@"},  // names are compared whole
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Found(file, row.host, row.user), row.found) << row.host << " " << row.user;
  }
  EXPECT_EQ(Found("machine a login x\n", "b"), "<none>");
  EXPECT_EQ(Found("", "a"), "<none>");
}

TEST(FtpfetchNetrcTest, TokenRules) {
  struct Row {
    std::string text;
    std::string found;  // for host "h"
  };
  const Row rows[] = {
      // Any whitespace separates tokens; one entry may span lines.
      {"machine\th\r\nlogin\vu\fpassword  p", "u/p"},
      {"machine h\n  login u\n  password p\n", "u/p"},
      // The last value given wins within an entry; values before any entry belong to none.
      {"login x password y machine h login u login v password p", "v/p"},
      // Quotes keep whitespace; \" and \\ inside them.
      {"machine h login u password \"two words \\\"q\\\" \\\\\"", "u/two words \"q\" \\"},
      {"machine h login \"\" password \"\"", "/"},
      // A macro is skipped up to the next empty line; what follows is read again.
      {"machine h login u\nmacdef init\ncd /pub\npassword wrong\n\npassword p\n", "u/p"},
      {"machine h login u\r\nmacdef init\r\npassword wrong\r\n\r\npassword p\r\n", "u/p"},
      {"macdef init\nmachine h login wrong\n", "<none>"},  // a macro to the end of the file
      // Unknown words and "account" (with its value) are skipped.
      {"machine h port 21 login u account acct password p", "u/p"},
      {"machine h account login password p", "-/p"},
      // Keywords are lower case; a machine named like a keyword is still a name.
      {"machine h LOGIN u password p", "-/p"},
      {"machine default login u password p", "<none>"},
      {"machine other default machine h login u", "u/-"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Found(row.text, "h"), row.found) << row.text;
  }
}

TEST(FtpfetchNetrcTest, BrokenFilesAreRefused) {
  struct Row {
    std::string text;
    std::string message;
  };
  const Row rows[] = {
      {"machine", "\"machine\" at the end without its value"},
      {"machine h login", "\"login\" at the end without its value"},
      {"machine h login u password \n\t ", "\"password\" at the end without its value"},
      {"machine h account", "\"account\" at the end without its value"},
      {"machine h macdef", "\"macdef\" at the end without its value"},
      {"machine h password \"open", "a quoted token is not closed"},
      {"machine h password \"ends in a backslash\\", "a quoted token is not closed"},
  };
  for (const Row& row : rows) {
    try {
      FindNetrcLogin(row.text, "h", "");
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const NetrcError& e) {
      EXPECT_EQ(e.Message(), row.message) << row.text;
    }
  }
}

}  // namespace
