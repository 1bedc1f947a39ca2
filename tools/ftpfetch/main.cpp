// ftpfetch: fetches one file from an FTP server with the FTP client component.
//
//   ftpfetch [options] ftp://[USER@]HOST[:PORT]/PATH
//   ftpfetch [options] ftps://[USER@]HOST[:PORT]/PATH      (implicit TLS)
//
// Exit status: 0 when the file was retrieved, 1 on failure (on stderr "ftpfetch: " and the error's
// message as the updater's error box shows it), 2 for a usage error (a netrc file that cannot be used
// included), 128 + the signal's number when interrupted (Interrupt.h). The manual page is ftpfetch.1.
//
// Everything written to stderr passes TerminalSafe: server replies reach it (errors, the -v trace),
// and their control characters must not act on the user's terminal.
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DirectOutput.h"
#include "Entry.h"
#include "FtpUrl.h"
#include "Interrupt.h"
#include "Netrc.h"
#include "Progress.h"
#include "Retry.h"
#include "Terminal.h"
#include "TerminalText.h"
#include "ftp/IdFTP.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/IdSSLIOHandlerSocketTLS.h"
#include "platform/rtl/Environment.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
using ftpfetch::Options;

constexpr int kReceivePiece = 128 * 1024;

// A usage error found after the command line was parsed.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::string EnvironmentValue(const std::string& name, bool& isSet) {
  const std::optional<std::string> value = rtl::EnvironmentValue(name);
  isSet = value.has_value();
  return value.value_or(std::string());
}

void RequireSafe(const std::string& what, const std::string& value) {
  if (!ftpfetch::IsSafeCommandArgument(value)) throw UsageError(what + " holds a line break or NUL");
}

TIdFtpProxyType ProxyTypeByName(const std::string& name) {
  const auto& names = TIdFtpProxyTypeNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<TIdFtpProxyType>(i);
  }
  throw UsageError("unknown proxy type " + name);
}

void ParsePortRange(const std::string& text, int& low, int& high) {
  const size_t dash = text.find('-');
  try {
    if (dash == std::string::npos) throw std::invalid_argument(text);
    size_t used = 0;
    low = std::stoi(text.substr(0, dash), &used);
    if (used != dash) throw std::invalid_argument(text);
    const std::string second = text.substr(dash + 1);
    high = std::stoi(second, &used);
    if (used != second.size()) throw std::invalid_argument(text);
  } catch (const std::exception&) {
    throw UsageError("--data-ports needs MIN-MAX, got " + text);
  }
  if (low < 1 || high > 65535) throw UsageError("--data-ports out of range: " + text);
}

// The netrc entry for `host`, read from the netrc file; UsageError when the file cannot be used.
std::optional<ftpfetch::NetrcLogin> NetrcLoginFor(const std::string& host, const std::string& user) {
  std::string path;
  std::string text;
  try {
    path = ftpfetch::NetrcPath();
    text = ftpfetch::ReadNetrcFile(path);  // its messages name the file
  } catch (const ftpfetch::NetrcError& e) {
    throw UsageError(e.Message());
  }
  try {
    return ftpfetch::FindNetrcLogin(text, host, user);
  } catch (const ftpfetch::NetrcError& e) {
    throw UsageError(path + ": " + e.Message());
  }
}

// Whether the session needs a TLS handler: any of the TLS modes.
bool WantsTls(const Options& options) {
  return options.tls || options.tlsIfAvailable || ftpfetch::IsImplicitTlsUrl(options.url);
}

// The TLS mode and the certificate checks. Runs before the port is set: a change of UseTLS moves the
// standard ports (21 <-> 990), and the port of the URL is the one to keep.
void ConfigureTls(TIdFTP& ftp, TIdSSLIOHandlerSocketTLS* tls, const Options& options,
                  const ftpfetch::FtpUrl& url) {
  if (!tls) {
    if (!options.caFile.empty() || !options.pinSha256.empty() || options.insecure) {
      throw UsageError(
          "--cacert, --pin-sha256 and --insecure need --tls, --tls-if-available or an ftps:// URL");
    }
    return;
  }
  if (url.implicitTls) {
    ftp.SetUseTLS(utUseImplicitTLS);
  } else {
    ftp.SetUseTLS(options.tls ? utUseRequireTLS : utUseExplicitTLS);
  }
  // The file is what the user protects: the data connections get TLS too ("PROT P").
  ftp.SetDataPortProtection(ftpdpsPrivate);
  if (!options.pinSha256.empty()) {
    try {
      tls->SetPinSha256(options.pinSha256);
    } catch (const net::ETlsError& e) {
      throw UsageError(std::string("--pin-sha256: ") + e.what());
    }
  }
  if (!options.caFile.empty()) tls->SetCAFile(options.caFile);
  if (options.insecure) tls->SetVerifyPeer(false);
  // "If available": a server that answers "AUTH" with something other than a refusal of the 500
  // range is still a server without TLS for us, not a reason to give up.
  if (options.tlsIfAvailable && !url.implicitTls) {
    ftp.OnTLSCommandRefused = [](TObject*, bool& continueWithout) { continueWithout = true; };
  }
}

// Applies the options to the client; UsageError for values that cannot be used. `direct` tells whether
// the local path is written as it is (standard output, a device, a FIFO) instead of being replaced by a
// complete file. `tls` is the attached TLS handler, null without TLS.
void Configure(TIdFTP& ftp, TIdSSLIOHandlerSocketTLS* tls, const Options& options, std::string& remotePath,
               std::string& localPath, bool& direct) {
  const ftpfetch::FtpUrl url = ftpfetch::ParseFtpUrl(options.url);
  ConfigureTls(ftp, tls, options, url);
  remotePath = url.path;
  localPath = options.output.empty() ? ftpfetch::LocalNameFor(url.path) : options.output;
  if (url.path.empty()) throw UsageError("the URL names no remote file");
  // "-" means standard output only when given with -o; a remote file named "-" lands in ./-.
  if (options.output.empty() && localPath == "-") localPath = "./-";
  direct = ftpfetch::IsDirectOutput(localPath);
  if (direct && options.resume) throw UsageError("--resume needs a regular file as output");

  if (url.ipv6) ftp.SetIPVersion(Id_IPv6);
  ftp.SetHost(url.host);
  ftp.SetPort(url.port);
  // The user of the URL comes first, then the netrc's login; the password variable comes first, then
  // the netrc's password.
  std::optional<ftpfetch::NetrcLogin> netrc;
  if (options.netrc) netrc = NetrcLoginFor(url.host, url.user);
  std::string user = url.user;
  if (user.empty() && netrc && netrc->login) {
    user = *netrc->login;
    RequireSafe("the netrc login", user);
  }
  const bool anonymous = user.empty();
  ftp.SetUsername(anonymous ? "anonymous" : user);
  bool passwordSet = false;
  std::string password = EnvironmentValue(options.passwordEnv, passwordSet);
  if (!passwordSet && netrc && netrc->password) {
    password = *netrc->password;
    passwordSet = true;
  }
  if (!passwordSet) password = anonymous ? "anonymous@" : "";
  RequireSafe("the password", password);
  ftp.SetPassword(password);

  ftp.SetPassive(!options.active);
  if (options.extended) ftp.SetUseExtensionDataPort(true);
  if (options.ascii) ftp.SetTransferType(ftASCII);
  if (!options.account.empty()) {
    RequireSafe("--account", options.account);
    ftp.SetAccount(options.account);
  }
  if (!options.proxyType.empty()) ftp.ProxySettings().SetProxyType(ProxyTypeByName(options.proxyType));
  if (!options.proxy.empty()) {
    const ftpfetch::FtpUrl proxy = ftpfetch::ParseFtpUrl(options.proxy);
    if (!proxy.path.empty() || proxy.implicitTls) {
      throw UsageError("--proxy takes ftp://[USER@]HOST:PORT without a path");
    }
    ftp.ProxySettings().SetHost(proxy.host);
    ftp.ProxySettings().SetPort(proxy.port);
    ftp.ProxySettings().SetUserName(proxy.user);
    bool proxyPasswordSet = false;
    const std::string proxyPassword = EnvironmentValue("FTP_PROXY_PASSWORD", proxyPasswordSet);
    RequireSafe("FTP_PROXY_PASSWORD", proxyPassword);
    ftp.ProxySettings().SetPassword(proxyPassword);
  }
  if (options.dataPort != 0) ftp.SetDataPort(options.dataPort);
  if (!options.dataPorts.empty()) {
    int low = 0, high = 0;
    ParsePortRange(options.dataPorts, low, high);
    ftp.SetDataPortMin(low);
    ftp.SetDataPortMax(high);
  }
  if (!options.externalIP.empty()) {
    RequireSafe("--external-ip", options.externalIP);
    ftp.SetExternalIP(options.externalIP);
  }
  if (options.readTimeout) ftp.SetReadTimeout(*options.readTimeout);
  if (options.transferTimeout) ftp.SetTransferTimeout(*options.transferTimeout);
  if (!options.client.empty()) {
    RequireSafe("--client", options.client);
    const size_t slash = options.client.find('/');
    ftp.ClientInfo().SetClientName(options.client.substr(0, slash));
    if (slash != std::string::npos) ftp.ClientInfo().SetClientVersion(options.client.substr(slash + 1));
  }
}

// Binary downloads end with the size the server gave for the file, or fail: "SIZE" (any reply; only 213
// with a plain number counts), else the size in the reply to "RETR". ASCII changes sizes on the way.
void ExpectFileSize(TIdFTP& ftp, const std::string& remotePath) {
  ftp.SetCheckTransferSize(true);
  int64_t size = -1;
  if (ftp.SendCommand("SIZE " + remotePath, {}) == 213 && !ftp.LastReply().Text().empty()) {
    const std::string text = rtl::Trim(ftp.LastReply().Text().front());
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !rtl::TryStrToInt64(text, size)) size = -1;
  }
  ftp.SetKnownFileSize(size);
}

// The size of the local file, 0 when there is none.
int64_t LocalFileSize(const std::string& path) {
  if (!rtl::FileExists(path)) return 0;
  rtl::TFileStream file(path, rtl::TFileStream::Mode::Read);
  return file.Seek(0, rtl::SeekOrigin::End);
}

int Fetch(const Options& options) {
  // The data connection reads in pieces of the control handler's receive size. Pieces bigger than the
  // default mean fewer system calls per byte on a fast link, at a fixed cost in memory (whatever the
  // file's size). Declared first: the client, which closes it, goes first. A TLS data connection copies
  // the control connection's TLS handler, this size included.
  TIdSSLIOHandlerSocketTLS* tls = nullptr;
  std::unique_ptr<TIdIOHandlerStack> handler;
  if (WantsTls(options)) {
    auto tlsHandler = std::make_unique<TIdSSLIOHandlerSocketTLS>();
    tls = tlsHandler.get();
    handler = std::move(tlsHandler);
  } else {
    handler = std::make_unique<TIdIOHandlerStack>();
  }
  handler->SetRecvBufferSize(kReceivePiece);
  TIdFTP ftp;
  ftp.SetIOHandler(handler.get());
  std::string remotePath;
  std::string localPath;
  bool direct = false;
  try {
    Configure(ftp, tls, options, remotePath, localPath, direct);
  } catch (const std::invalid_argument& e) {  // UrlError, UsageError
    std::cerr << "ftpfetch: " << ftpfetch::TerminalSafe(e.what()) << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {  // a setting the client refused
    std::cerr << "ftpfetch: " << ftpfetch::TerminalSafe(rtl::ErrorBoxText(e.what())) << "\n";
    return kExitUsage;
  }

  if (options.insecure) {
    std::cerr << "ftpfetch: warning: --insecure: the server's certificate is not checked; anyone on the way "
                 "can pose as the server\n";
  }
  const bool showProgress = options.progressGiven ? options.progress : ftpfetch::StandardErrorIsTerminal();
  ftpfetch::ProgressMeter meter(std::cerr);
  if (options.verbose) {
    ftp.OnStatus = [&meter](TObject*, TIdStatus status, const std::string& text) {
      // The client reports a transfer done once the data connection has ended, before the server's final
      // reply: shown below only after that reply accepted it (the reply itself shows as it comes).
      if (status == ftpReady && text == "Transfer complete") return;
      meter.Interrupt();
      std::cerr << "* " << ftpfetch::TerminalSafe(text) << "\n";
    };
    handler->OnStatus = ftp.OnStatus;  // resolving and connecting are the handler's reports
    if (tls) {
      tls->OnTLSNegotiated = [&meter](TObject*, const net::TlsSessionInfo& info) {
        meter.Interrupt();
        std::cerr << "* TLS: " << ftpfetch::TerminalSafe(info.protocol) << ", "
                  << ftpfetch::TerminalSafe(info.cipher) << (info.resumed ? " (session resumed)" : "")
                  << "\n";
      };
      if (ftp.OnTLSCommandRefused) {
        ftp.OnTLSCommandRefused = [&meter](TObject*, bool& continueWithout) {
          meter.Interrupt();
          std::cerr << "* TLS refused by this server: going on without it\n";
          continueWithout = true;
        };
      }
    }
    ftp.OnCommandTrace = [&meter](TObject*, bool outgoing, const std::string& line) {
      meter.Interrupt();
      std::cerr << (outgoing ? "> " : "< ") << ftpfetch::TerminalSafe(line) << "\n";
    };
  }
  // Going on in clear is never silent: one line on stderr, -v or not. Implicit TLS reaches the same rule
  // (it sends no "AUTH"), so the warning is for "if available" only.
  if (tls && options.tlsIfAvailable && !ftpfetch::IsImplicitTlsUrl(options.url)) {
    ftp.OnTLSNotAvailable = [&meter](TObject*, bool&) {
      meter.Interrupt();
      std::cerr
          << "ftpfetch: warning: --tls-if-available: the server offers no TLS; the password and the file "
             "go in clear text\n";
    };
  }
  // Where the running transfer starts in the file ("REST"), for the size of what it brings.
  int64_t startOffset = 0;
  if (showProgress) {
    // The maximum is the size the server announced for the transfer, else what "SIZE" said less the
    // part already here (0: none). Many servers announce nothing in the reply to "RETR".
    ftp.OnWorkBegin = [&meter, &ftp, &startOffset](TObject*, TWorkMode, int64_t size) {
      if (size <= 0 && ftp.KnownFileSize() > startOffset) size = ftp.KnownFileSize() - startOffset;
      meter.Begin(size);
    };
    ftp.OnWork = [&meter](TObject*, TWorkMode, int64_t count) { meter.Update(count); };
    ftp.OnWorkEnd = [&meter](TObject*, TWorkMode) { meter.End(); };
  }

  try {
    // A special file is opened before the session: a FIFO without a reader waits here, not with a
    // server connection held open.
    std::unique_ptr<ftpfetch::TDirectOutputStream> output;
    if (direct) output = std::make_unique<ftpfetch::TDirectOutputStream>(localPath);
    // With retries a new file keeps what came so far from one attempt to the next.
    std::unique_ptr<ftpfetch::TPartialFile> partial;
    if (options.retry > 0 && !direct && !options.resume)
      partial = std::make_unique<ftpfetch::TPartialFile>(localPath);
    ftpfetch::RunRetried(
        options, std::cerr, [&meter] { meter.Interrupt(); },
        [&](int attempt) {
          ftp.OpenSession();  // closes the session itself when it fails
          try {
            if (!options.ascii) ExpectFileSize(ftp, remotePath);
            if (output) {
              // A retry goes on after the bytes already written, where the server allows it.
              startOffset = output->Position();
              ftp.RetrieveToStream(remotePath, *output, attempt > 1 && startOffset > 0);
              output->Flush();
            } else if (partial) {
              startOffset = partial->Prepare(ftp);
              ftp.RetrieveToStream(remotePath, partial->Stream(), startOffset > 0);
              partial->Commit();
            } else {
              startOffset = options.resume ? LocalFileSize(localPath) : 0;
              ftp.RetrieveToFile(remotePath, localPath, !options.resume, options.resume);
            }
            if (options.verbose) std::cerr << "* Transfer complete\n";
          } catch (...) {
            meter.Interrupt();
            // Say goodbye to the server; the retrieval's error is the one to report.
            try {
              ftp.CloseSession(true);
            } catch (const std::exception&) {
            }
            throw;
          }
        });
  } catch (const std::exception& e) {
    meter.Interrupt();
    const std::string text = ftpfetch::TerminalSafe(rtl::ErrorBoxText(e.what()));
    std::cerr << "ftpfetch: " << text;
    if (text.empty() || text.back() != '\n') std::cerr << "\n";
    return kExitFailure;
  }
  try {
    ftp.CloseSession(true);
  } catch (const std::exception& e) {
    // The file is complete; a failed goodbye does not change that.
    if (options.verbose) std::cerr << "* " << ftpfetch::TerminalSafe(rtl::ErrorBoxText(e.what())) << "\n";
  }
  return kExitOk;
}

}  // namespace

int ftpfetch::Run(const std::vector<std::string>& args) {
  ftpfetch::SetUpStandardStreams();
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int exitCode = kExitOk;
  const std::optional<Options> options =
      ftpfetch::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), std::cout, std::cerr, exitCode);
  if (!options) return exitCode;
  ftpfetch::EndCleanlyOnInterrupt();
  return Fetch(*options);
}
