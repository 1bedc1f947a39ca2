// Logins from a netrc file, the file that ftp(1) and other downloaders read (~/.netrc).
//
// The file is a list of tokens separated by any whitespace. "machine NAME" starts the entry of a host,
// "default" the entry for every host no machine entry names; "login NAME" and "password TEXT" (and
// "account TEXT", read and not used) belong to the entry before them. "macdef NAME" starts a macro
// whose lines run up to the next empty line; they are skipped. A token in double quotes may hold
// whitespace, with \" and \\ for a quote and a backslash. Unknown tokens are skipped.
#pragma once

#include <optional>
#include <string>

#include "platform/rtl/Exception.h"

namespace ftpfetch {

// A netrc file that cannot be used: unreadable, open to other users, or broken ("login" at the end
// without its name, a quote not closed).
RTL_DECLARE_EXCEPTION(NetrcError, rtl::Exception);

struct NetrcLogin {
  std::optional<std::string> login;
  std::optional<std::string> password;
};

// The entry for `host` in the netrc text: the first machine entry naming it (letter case ignored), else
// the default entry. With a `user` (not empty), only an entry whose login is that user or that names
// no login applies. Nothing when no entry applies. NetrcError when the text is broken.
std::optional<NetrcLogin> FindNetrcLogin(const std::string& text, const std::string& host,
                                         const std::string& user);

// The netrc file to read (backends: Netrc_posix.cpp, Netrc_win32.cpp): $NETRC when set and not empty,
// else .netrc in the home directory ($HOME; on Windows %USERPROFILE% when HOME is unset, and _netrc
// when there is no .netrc). NetrcError when there is no home directory.
std::string NetrcPath();

// The file's contents. NetrcError, naming the path, when it cannot be read, or (POSIX) when users other
// than its owner may read or change it: it holds passwords.
std::string ReadNetrcFile(const std::string& path);

}  // namespace ftpfetch
