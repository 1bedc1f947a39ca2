// Fuzz target: the ftpfetch command line and the ftp:// URLs it takes (the file's URL and --proxy).
//
// Input: the arguments after the program name, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/ftpfetch/CommandLine.h"
#include "tools/ftpfetch/FtpUrl.h"

namespace {

constexpr size_t kMaxArguments = 64;

void CheckUrl(const std::string& text) {
  ftpfetch::FtpUrl url;
  try {
    url = ftpfetch::ParseFtpUrl(text);
  } catch (const ftpfetch::UrlError&) {
    return;
  }
  FUZZ_CHECK(!url.host.empty());
  FUZZ_CHECK(url.port >= 1 && url.port <= 65535);
  // Everything of the URL that can end up in a command line is a single line.
  FUZZ_CHECK(ftpfetch::IsSafeCommandArgument(url.user));
  FUZZ_CHECK(ftpfetch::IsSafeCommandArgument(url.path));
  FUZZ_CHECK(ftpfetch::IsSafeCommandArgument(url.host));
  FUZZ_CHECK(url.host.find('/') == std::string::npos);
  FUZZ_CHECK(url.implicitTls == ftpfetch::IsImplicitTlsUrl(text));
  try {
    const std::string name = ftpfetch::LocalNameFor(url.path);
    FUZZ_CHECK(!name.empty() && name != "." && name != "..");
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
  } catch (const ftpfetch::UrlError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments{"ftpfetch"};
  size_t start = 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  while (start <= input.size() && arguments.size() <= kMaxArguments) {
    const size_t end = input.find('\0', start);
    arguments.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());

  std::ostringstream out;
  std::ostringstream err;
  int exitCode = -1;
  const std::optional<ftpfetch::Options> options =
      ftpfetch::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, exitCode);
  if (!options) {
    FUZZ_CHECK(exitCode == 0 || exitCode == 2);
    return 0;
  }
  CheckUrl(options->url);
  if (!options->proxy.empty()) CheckUrl(options->proxy);
  if (options->dataPort != 0) FUZZ_CHECK(options->dataPort >= 1 && options->dataPort <= 65535);
  if (options->readTimeout) FUZZ_CHECK(*options->readTimeout >= 0);
  if (options->transferTimeout) FUZZ_CHECK(*options->transferTimeout >= 0);
  // The TLS options that exclude each other never come through together.
  FUZZ_CHECK(!(options->tls && options->tlsIfAvailable));
  FUZZ_CHECK(!(options->insecure && (!options->caFile.empty() || !options->pinSha256.empty())));
  return 0;
}
