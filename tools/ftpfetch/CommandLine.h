// The ftpfetch command line: its options and their parse.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace ftpfetch {

struct Options {
  std::string url;
  std::string output;
  bool active = false;
  bool extended = false;
  bool resume = false;
  bool ascii = false;
  std::string account;
  std::string proxyType;
  std::string proxy;
  int dataPort = 0;
  std::string dataPorts;
  std::string externalIP;
  std::optional<int> readTimeout;
  std::optional<int> transferTimeout;
  std::string client;
  std::string passwordEnv = "FTP_PASSWORD";
  bool netrc = false;
  bool verbose = false;
  bool progress = false;
  bool progressGiven = false;
  // TLS: --tls requires explicit TLS, --tls-if-available uses it when offered (an ftps:// URL is
  // implicit TLS whatever these say); the checks of the server's certificate.
  bool tls = false;
  bool tlsIfAvailable = false;
  std::string caFile;
  std::string pinSha256;
  bool insecure = false;
  // Retries after transient failures (a busy server, a cut connection): how many after the first
  // attempt (0: none), and the time after which no retry starts (seconds, 0: no limit).
  int retry = 0;
  int retryMaxTime = 0;
};

// Parses argv (argv[0] is the program). Returns the options to run with; or nothing when the run ends
// here, with `exitCode` set: 0 after --help or --version (written to `out`), 2 for a usage error (its
// message written to `err`). Raises nothing else.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                        std::ostream& err, int& exitCode);

}  // namespace ftpfetch
