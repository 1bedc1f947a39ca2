// The ftpfetch command line, parsed with CLI11.
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include "ftp/IdFTP.h"

namespace ftpfetch {

namespace {

// The project version, given by the build (the packages carry the same number).
constexpr const char* kVersion = "ftpfetch " QUARVEL_PROJECT_VERSION;
// Replaces CLI11's own exit code for each parse error, so that scripts see the single usage status
// the footer promises.
constexpr int kExitUsage = 2;

}  // namespace

// Each option is bound to a field of the local `options`, and app.parse writes the values straight
// into them. An option that is absent leaves its field at the default from the Options struct, so
// those defaults are part of the command line's behaviour.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                        std::ostream& err, int& exitCode) {
  Options options;
  CLI::App app{"Fetches one file from an FTP server.", "ftpfetch"};
  app.footer(
      "URL: ftp://[USER@]HOST[:PORT]/PATH (USER defaults to anonymous, PORT to 21; PATH is\n"
      "percent-decoded and sent as the remote name; IPv6 hosts as [::1]); ftps://... for implicit\n"
      "TLS (PORT defaults to 990).\n"
      "Password: from the environment variable named by --password-env (default FTP_PASSWORD);\n"
      "when unset, from the netrc file with --netrc, else empty for a named user and \"anonymous@\"\n"
      "for anonymous.\n"
      "Exit status: 0 retrieved, 1 failed, 2 usage error.\n"
      "\n"
      "Examples:\n"
      "  ftpfetch ftp://ftp.example.org/pub/file.tar.gz\n"
      "      anonymous download into ./file.tar.gz\n"
      "  FTP_PASSWORD=secret ftpfetch -o update.bin ftp://alice@ftp.example.org/releases/update.bin\n"
      "      a named user, the password from the environment\n"
      "  ftpfetch --netrc --resume ftp://ftp.example.org/big.iso\n"
      "      login and password from ~/.netrc; continue an interrupted download\n"
      "  ftpfetch --extended -o - ftp://[::1]:2121/logs/today.txt | less\n"
      "      over IPv6 with EPSV, to standard output\n"
      "See ftpfetch(1) for the details.");
  // app.exit calls this for real errors to build the text it writes to `err`; help and version
  // requests do not pass through it.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("ftpfetch: ") + e.what() + "\nRun 'ftpfetch --help' for more information.\n";
  });
  app.set_version_flag("--version", kVersion);
  app.add_option("URL", options.url, "ftp[s]://[USER@]HOST[:PORT]/PATH")->required();
  app.add_option("-o,--output", options.output,
                 "local path (default: last segment of PATH); - for standard output; a device or FIFO is "
                 "written as it is");
  app.add_flag("--active", options.active, "active mode: the server connects back (PORT/EPRT)");
  app.add_flag("--extended", options.extended, "extended data port commands (EPSV/EPRT)");
  app.add_flag("--resume", options.resume, "append to the existing local file (REST)");
  app.add_flag("--ascii", options.ascii, "ASCII transfer type");
  app.add_option("--account", options.account, "account (ACCT)");
  app.add_option("--proxy-type", options.proxyType, "FTP proxy type by value name")
      ->check(CLI::IsMember(TIdFtpProxyTypeNames()));
  app.add_option("--proxy", options.proxy,
                 "ftp://[USER@]HOST:PORT of the FTP proxy (password: FTP_PROXY_PASSWORD)");
  // Since 0 is refused here, a dataPort of 0 in Options can only mean that the option was not
  // given. The MIN-MAX text of --data-ports gets no such check in this parse.
  app.add_option("--data-port", options.dataPort, "local port for active mode")->check(CLI::Range(1, 65535));
  app.add_option("--data-ports", options.dataPorts, "MIN-MAX local port range for active mode");
  app.add_option("--external-ip", options.externalIP, "address announced in active mode");
  // The field is a std::optional, so an explicit 0 stays distinct from an absent option:
  // --read-timeout 0 stores 0, no option leaves it empty, and -1 is a usage error.
  app.add_option("--read-timeout", options.readTimeout, "control connection read time-out (ms)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--transfer-timeout", options.transferTimeout, "data connection read time-out (ms, 0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--client", options.client, "NAME[/VERSION] announced with CLNT");
  app.add_option("--password-env", options.passwordEnv, "environment variable holding the password");
  app.add_flag("--netrc", options.netrc,
               "login and password for the host from $NETRC or ~/.netrc (the URL's user and the password "
               "variable, when set, come first)");
  app.add_flag("-v,--verbose", options.verbose, "statuses, commands and replies on stderr");
  // The "!" makes --no-progress store false, which is also the default. The option is kept so that
  // its count can tell the two cases apart after the parse.
  CLI::Option* progress = app.add_flag("--progress,!--no-progress", options.progress,
                                       "progress line on stderr (default: on a terminal)");
  CLI::Option* tls =
      app.add_flag("--tls", options.tls, "require TLS (AUTH TLS) on the control and data connections");
  // CLI11 applies an exclusion in both directions, so giving both TLS flags is a usage error in
  // either order.
  app.add_flag("--tls-if-available", options.tlsIfAvailable,
               "TLS when the server offers it, otherwise clear text")
      ->excludes(tls);
  // The check only wants an existing file, so a missing path or a directory ends the run as a
  // usage error; the PEM content is not examined here.
  CLI::Option* caFile =
      app.add_option("--cacert", options.caFile, "also trust the CA certificates of this PEM file (TLS)")
          ->check(CLI::ExistingFile);
  CLI::Option* pin =
      app.add_option("--pin-sha256", options.pinSha256,
                     "accept only the server certificate with this SHA-256 (hex, colons allowed)");
  app.add_option(
         "--retry", options.retry,
         "retry up to N times after a transient failure (421, refused or cut connections, time-outs), "
         "waiting 1-2 s, then longer (random, up to 30 s); a download continues where it stopped")
      ->check(CLI::Range(0, 1000));
  app.add_option("--retry-max-time", options.retryMaxTime,
                 "no retry starts after S seconds from the first attempt (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  // Declared after --cacert and --pin-sha256 because it needs their option pointers. Those two may
  // be combined with each other, but neither with --insecure.
  app.add_flag("--insecure", options.insecure, "TLS without any check of the server's certificate")
      ->excludes(caFile)
      ->excludes(pin);

  // CLI11 reports help and version by exceptions that derive from ParseError. Their handlers must
  // stay ahead of the ParseError one, or --help would end with status 2 instead of 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    exitCode = app.exit(e, out, err);
    return std::nullopt;
  } catch (const CLI::CallForVersion& e) {
    exitCode = app.exit(e, out, err);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    // Called only to print the message; its return value is CLI11's own code and is dropped.
    app.exit(e, out, err);
    exitCode = kExitUsage;
    return std::nullopt;
  }
  // The count is meaningful only after the parse. With --no-progress it is 1, giving progress
  // false and progressGiven true; with neither flag both are false.
  options.progressGiven = progress->count() > 0;
  return options;
}

}  // namespace ftpfetch
