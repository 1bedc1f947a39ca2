// TIdFTP settings and state: defaults, every rule that accepts or refuses a change (with its message),
// the TLS port moves, the handler rules, the setting objects, loading from a stored window and the
// compressor's removal; as one table of (action, values read afterwards, refusal).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "ftp/IdFTP.h"
#include "platform/component/StoredSettings.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "support/FtpClientWire.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestTLSIOHandler.h"

namespace {

using quarvel::test::RaisedMessage;
using quarvel::test::TestTLSIOHandler;

// An I/O handler that is not a socket handler.
class NonSocketIOHandler : public TIdIOHandler {
 public:
  using TIdIOHandler::TIdIOHandler;
  // The name that the "IOHandler=" item of a row is compared with.
  std::string ClassName() const override { return "NonSocketIOHandler"; }
  void Open() override {}
  // Never open, so a client holding this handler has no connection through it.
  bool Opened() const override { return false; }
  void Close() override {}
  bool WaitReadable(int) override { return false; }

 protected:
  size_t ReadFromSource(net::Deadline) override { return 0; }
  void WriteDirect(const void*, size_t) override {}
};

// Spelled like the Boolean values in a stored window, so rows and stored settings read alike.
std::string YesNo(bool v) { return v ? "True" : "False"; }

// A published setting read by (dotted) name, as the stored window would hold it.
std::string PublishedValue(TPersistent& object, const std::string& name) {
  // Only the first part of the name is looked up here; the rest is left to the nested object.
  // "ProxySettings.Port" finds ProxySettings and calls this function again with "Port". Without a
  // dot, head is the whole name.
  const auto dot = name.find('.');
  const std::string head = name.substr(0, dot);
  for (auto& p : object.PublishedProperties()) {
    if (p.Name != head) continue;
    if (dot != std::string::npos) {
      // A dotted name on a plain setting gives a marker text instead of an exception, so the
      // mistake is shown in the comparison of the row.
      return p.PropKind == TPropertyInfo::Kind::Object ? PublishedValue(*p.GetObject(), name.substr(dot + 1))
                                                       : "<not an object>";
    }
    switch (p.PropKind) {
      case TPropertyInfo::Kind::Integer:
        return std::to_string(p.GetOrdinal());
      case TPropertyInfo::Kind::Boolean:
        return YesNo(p.GetOrdinal() != 0);
      case TPropertyInfo::Kind::String:
        return p.GetString();
      case TPropertyInfo::Kind::Enumeration:
        // Goes by position, so the names must be in the order of the enumeration's values. With
        // at(), an ordinal outside the list throws instead of reading past its end.
        return p.EnumNames.at(static_cast<size_t>(p.GetOrdinal()));
      case TPropertyInfo::Kind::Object:
        return "<object>";
    }
  }
  // A misspelt name in a row ends up here and makes the row fail with the name in view, rather
  // than pass unnoticed.
  return "<no setting " + name + ">";
}

// A value of the client: state and handler views first, then its published settings.
std::string ValueOf(TIdFTP& ftp, const std::string& name) {
  // The names below are compared whole, dots included, before the published settings are tried.
  // "ClientInfo.IdentificationText" is therefore answered here, while "ClientInfo.ClientName"
  // falls through to PublishedValue.
  if (name == "IPVersion") return TIdIPVersionNames().at(ftp.IPVersion());
  if (name == "ControlChannelSecured") return YesNo(ftp.ControlChannelSecured());
  if (name == "ControlChannelCleared") return YesNo(ftp.ControlChannelCleared());
  if (name == "ExtendedDataPortInUse") return YesNo(ftp.ExtendedDataPortInUse());
  if (name == "MachineListingsUsable") return YesNo(ftp.MachineListingsUsable());
  if (name == "RestartProbed") return YesNo(ftp.RestartProbed());
  if (name == "RestartSupported") return YesNo(ftp.RestartSupported());
  if (name == "TransferMode") return ftp.TransferMode() == dmStream ? "stream" : "deflate";
  if (name == "TransferAbortRequested") return YesNo(ftp.TransferAbortRequested());
  if (name == "ServerTimeZone.GMTOffsetAvailable") return YesNo(ftp.ServerTimeZone().GMTOffsetAvailable());
  // std::to_string writes six decimals, so an offset of 0.25 has to be written as 0.250000 in a
  // row.
  if (name == "ServerTimeZone.GMTOffset") return std::to_string(ftp.ServerTimeZone().GMTOffset());
  if (name == "LoginReply.Code") return ftp.LoginReply().Code();
  if (name == "ServerFeatures") return std::to_string(ftp.ServerFeatures().size());
  if (name == "ClientInfo.IdentificationText") return ftp.ClientInfo().IdentificationText();
  if (name == "RegularPort") return std::to_string(ftp.RegularPort());
  if (name == "ImplicitTLSPort") return std::to_string(ftp.ImplicitTLSPort());
  if (name == "ConnectTimeout") return std::to_string(ftp.ConnectTimeout());
  // The compressor is shown by its component name and the I/O handler by its class name; a row
  // that attaches a compressor has to name it first.
  if (name == "Compressor") return ftp.Compressor() ? ftp.Compressor()->Name() : "none";
  if (name == "IOHandler") return ftp.IOHandler() ? ftp.IOHandler()->ClassName() : "none";
  // This and the other "IOHandler." names need an attached handler. They read the handler's own
  // copy, which lets a row tell a value that was handed on from one that the client merely stored.
  if (name == "IOHandler.Host") return ftp.IOHandler()->Host();
  if (name == "IOHandler.Port") return std::to_string(ftp.IOHandler()->Port());
  if (name == "IOHandler.ReadTimeout") return std::to_string(ftp.IOHandler()->ReadTimeout());
  if (name == "IOHandler.ConnectTimeout") return std::to_string(ftp.IOHandler()->ConnectTimeout());
  return PublishedValue(ftp, name);
}

// Reads the names of "Name=Value; Name=Value" and gives the client's values in the same form.
std::string ReadBack(TIdFTP& ftp, const std::string& expected) {
  // Only the names are taken from the expected text; the values come from the client. The result
  // can therefore be compared as one string, and a failure shows expected and actual values side
  // by side.
  std::string result;
  std::stringstream in(expected);
  std::string item;
  // Splits at each semicolon, so an expected value cannot contain one. Blanks at the end of a
  // value count, because the joined string is compared whole.
  while (std::getline(in, item, ';')) {
    const auto start = item.find_first_not_of(' ');
    const auto eq = item.find('=');
    // Cuts the name out between the first non-blank and the first equals sign. In " Passive=True"
    // start is 1 and eq is 8, which gives the 7 characters of "Passive".
    const std::string name = item.substr(start, eq - start);
    if (!result.empty()) result += "; ";
    result += name + "=" + ValueOf(ftp, name);
  }
  return result;
}

// How far the client is brought before a row's action runs. The test body builds these states; an
// action can go further by itself, for example by attaching a handler to a fresh client.
enum class Setup {
  Fresh,       // a new client owned by the form
  TlsHandler,  // ... with a TLS-capable handler attached
  Connected,   // ... connected to a scripted server (greeting only, no login)
  Secured,     // ... with TLS, logged in after "AUTH TLS" was accepted (ControlChannelSecured)
};

// The form owns the client and the handlers. Members are destroyed in reverse order, so the form,
// declared after the server, takes the client down while the server object still exists.
struct Env {
  std::unique_ptr<ftptest::ScriptedFtpServer> server;
  TComponent form;
  TIdFTP* ftp = nullptr;            // owned by form
  TestTLSIOHandler* tls = nullptr;  // owned by form

  // The component name is part of the test data: the stored windows address the client as
  // "[IdFTP1: TIdFTP]", and a loading error quotes it as "IdFTP1.Passive".
  Env() {
    form.SetName("Form1");
    ftp = new TIdFTP(&form);
    ftp->SetName("IdFTP1");
  }
  // Leaves the handler to the form and keeps a plain pointer, so that rows can change or delete
  // the handler behind the client's back.
  void AttachTls() {
    tls = new TestTLSIOHandler(&form);
    ftp->SetIOHandler(tls);
  }
};

// Written for LogIn called on its own: it stops after "TYPE I", without the "SYST" that follows in
// a full OpenSession. The server takes "AUTH TLS" at the first try and answers "USER" with 230, so
// no password is sent.
constexpr const char* kSecuredLogin =
    "C: AUTH TLS\nS: 234 Go ahead\nC: USER u\nS: 230 Logged in\nC: FEAT\nS: 500 Unknown\nC: TYPE I\nS: 200 "
    "ok\n";

// The window's settings of the updater, as it stores them.
constexpr const char* kUpdaterWindow =
    "[IdFTP1: TIdFTP]\n"
    "AutoLogin = True\n"
    "Host = \"ftp.example.net\"\n"
    "Passive = True\n"
    "Password = \"s3cret\"\n"
    "Username = \"Quarvel\"\n"
    "ProxySettings.ProxyType = fpcmNone\n"
    "ProxySettings.Port = 0\n";

// One action on a client in a known state. The values are read back after a refusal too, so a
// refused row also states what the client was left with.
struct SettingRow {
  const char* what;
  Setup setup;
  // Gets the whole Env, since some actions need the form as owner or the TLS handler itself.
  std::function<void(Env&)> action;
  // Names only what the row is about; settings not listed here are not checked.
  const char* expected;   // "Name=Value; ..." read after the action
  const char* error;      // the refusal's message; nullptr when accepted
  const char* wire = "";  // Connected/Secured: the conversation after the greeting (and login)
};

const SettingRow kRows[] = {
    // ---- Defaults ----
    {"a new client has the declared defaults", Setup::Fresh, [](Env&) {},
     "Port=21; ReadTimeout=60000; TransferType=ftBinary; AutoLogin=True; Passive=False; "
     "UseTLS=utNoTLSSupport; "
     "AUTHCmd=tAuto; DataPortProtection=ftpdpsClear; UseCCC=False; TransferTimeout=0; DataPort=0; "
     "DataPortMin=0; "
     "DataPortMax=0; UseExtensionDataPort=False; TryNATFastTrack=False; UseMLIS=False; Host=; Username=; "
     "Password=; Account=; ExternalIP=; ProxySettings.ProxyType=fpcmNone; ProxySettings.Host=; "
     "ProxySettings.UserName=; ProxySettings.Password=; ProxySettings.Port=0; ClientInfo.ClientName=; "
     "ClientInfo.ClientVersion=; ClientInfo.PlatformDescription=; IPVersion=Id_IPv4; ConnectTimeout=0; "
     "ServerTimeZone.GMTOffsetAvailable=False; RegularPort=21; ImplicitTLSPort=990; IOHandler=none; "
     "Compressor=none",
     nullptr},
    {"a new client has empty session state", Setup::Fresh, [](Env&) {},
     "ControlChannelSecured=False; ControlChannelCleared=False; ExtendedDataPortInUse=False; "
     "MachineListingsUsable=False; RestartProbed=False; RestartSupported=False; TransferMode=stream; "
     "TransferAbortRequested=False; LoginReply.Code=; ServerFeatures=0",
     nullptr},

    // ---- Passive, UseExtensionDataPort, TryNATFastTrack, IPVersion ----
    {"TryNATFastTrack true sets Passive and UseExtensionDataPort", Setup::Fresh,
     [](Env& e) { e.ftp->SetTryNATFastTrack(true); },
     "TryNATFastTrack=True; Passive=True; UseExtensionDataPort=True", nullptr},
    {"Passive false is refused under NAT fast tracking", Setup::Fresh,
     [](Env& e) {
       // Turning on NAT fast tracking has already set Passive to true. The refusal has to leave it
       // so, which is why the row reads True after trying to set false.
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetPassive(false);
     },
     "Passive=True", "Can not use active transfers with NAT fastracking."},
    {"Passive true is accepted under NAT fast tracking", Setup::Fresh,
     [](Env& e) {
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetPassive(true);
     },
     "Passive=True", nullptr},
    {"UseExtensionDataPort true is accepted under NAT fast tracking", Setup::Fresh,
     [](Env& e) {
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetUseExtensionDataPort(true);
     },
     "UseExtensionDataPort=True", nullptr},
    {"UseExtensionDataPort false is refused under NAT fast tracking", Setup::Fresh,
     [](Env& e) {
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetUseExtensionDataPort(false);
     },
     "UseExtensionDataPort=True", "UseExtensionDataPort must be true for NAT fasttracking."},
    {"TryNATFastTrack false clears only itself", Setup::Fresh,
     [](Env& e) {
       // The two settings that were switched on along with fast tracking stay on: turning it off
       // does not bring back the earlier values, which were false in a new client.
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetTryNATFastTrack(false);
     },
     "TryNATFastTrack=False; Passive=True; UseExtensionDataPort=True", nullptr},
    {"Passive and UseExtensionDataPort false are accepted without NAT fast tracking", Setup::Fresh,
     [](Env& e) {
       // Starts from the state the row above ends in, with both settings true, so the two calls
       // below are real changes and not repeats of the default.
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetTryNATFastTrack(false);
       e.ftp->SetPassive(false);
       e.ftp->SetUseExtensionDataPort(false);
     },
     "Passive=False; UseExtensionDataPort=False", nullptr},
    {"IPVersion IPv6 sets UseExtensionDataPort", Setup::Fresh, [](Env& e) { e.ftp->SetIPVersion(Id_IPv6); },
     "IPVersion=Id_IPv6; UseExtensionDataPort=True", nullptr},
    {"UseExtensionDataPort false is refused for IPv6", Setup::Fresh,
     [](Env& e) {
       e.ftp->SetIPVersion(Id_IPv6);
       e.ftp->SetUseExtensionDataPort(false);
     },
     "UseExtensionDataPort=True", "UseExtensionDataPort must be true for IPv6 connections."},
    {"the IPv6 refusal is checked before the NAT one", Setup::Fresh,
     [](Env& e) {
       // Both rules now forbid turning the setting off. The expected message is the IPv6 one,
       // which fixes the order in which they are tested.
       e.ftp->SetTryNATFastTrack(true);
       e.ftp->SetIPVersion(Id_IPv6);
       e.ftp->SetUseExtensionDataPort(false);
     },
     "UseExtensionDataPort=True", "UseExtensionDataPort must be true for IPv6 connections."},
    {"IPVersion set to its current value changes nothing", Setup::Fresh,
     [](Env& e) { e.ftp->SetIPVersion(Id_IPv4); }, "IPVersion=Id_IPv4; UseExtensionDataPort=False", nullptr},
    {"IPVersion is handed to an attached socket handler", Setup::TlsHandler,
     [](Env& e) { e.ftp->SetIPVersion(Id_IPv6); }, "UseExtensionDataPort=True", nullptr},

    // ---- Settings handed to the attached handler; no range checks ----
    {"Host, Port and time-outs are handed to the attached handler", Setup::TlsHandler,
     [](Env& e) {
       // The handler is attached already, so each setter has to pass its value on at once and not
       // only at the next attach or connect.
       e.ftp->SetHost("ftp.example.net");
       e.ftp->SetPort(2121);
       e.ftp->SetReadTimeout(1234);
       e.ftp->SetConnectTimeout(500);
     },
     "IOHandler.Host=ftp.example.net; IOHandler.Port=2121; IOHandler.ReadTimeout=1234; "
     "IOHandler.ConnectTimeout=500; Host=ftp.example.net; Port=2121",
     nullptr},
    {"ReadTimeout reads the attached handler's value", Setup::TlsHandler,
     [](Env& e) { e.tls->SetReadTimeout(777); }, "ReadTimeout=777", nullptr},
    {"attaching a handler hands it the stored settings", Setup::Fresh,
     [](Env& e) {
       // Both are set while there is no handler. Attaching must then hand them over, together with
       // the read time-out, which is still at its default of 60000.
       e.ftp->SetHost("h.example");
       e.ftp->SetPort(2121);
       e.AttachTls();
     },
     "IOHandler=TestTLSIOHandler; IOHandler.Host=h.example; IOHandler.Port=2121; IOHandler.ReadTimeout=60000",
     nullptr},
    {"negative ports and time-outs are stored as given", Setup::Fresh,
     [](Env& e) {
       // No setter here has a lower limit: the negative numbers are read back unchanged and
       // nothing is raised.
       e.ftp->SetPort(-5);
       e.ftp->SetTransferTimeout(-1);
       e.ftp->SetReadTimeout(-1);
       e.ftp->SetDataPortMin(-7);
     },
     "Port=-5; TransferTimeout=-1; ReadTimeout=-1; DataPortMin=-7", nullptr},
    {"plain settings are stored as given", Setup::Fresh,
     [](Env& e) {
       e.ftp->SetUsername("Quarvel");
       e.ftp->SetPassword("pw");
       e.ftp->SetAccount("acct");
       e.ftp->SetAutoLogin(false);
       e.ftp->SetDataPort(2020);
       e.ftp->SetDataPortMax(3000);
       e.ftp->SetExternalIP("192.0.2.7");
       e.ftp->SetUseMLIS(true);
     },
     "Username=Quarvel; Password=pw; Account=acct; AutoLogin=False; DataPort=2020; DataPortMax=3000; "
     "ExternalIP=192.0.2.7; UseMLIS=True",
     nullptr},

    // ---- UseTLS and its port moves ----
    {"UseTLS implicit moves port 21 to 990", Setup::TlsHandler,
     [](Env& e) { e.ftp->SetUseTLS(utUseImplicitTLS); },
     "UseTLS=utUseImplicitTLS; Port=990; IOHandler.Port=990", nullptr},
    {"UseTLS explicit after implicit moves port 990 back to 21", Setup::TlsHandler,
     [](Env& e) {
       // This call moves the port from 21 to 990, which gives the second call a 990 to move back.
       e.ftp->SetUseTLS(utUseImplicitTLS);
       e.ftp->SetUseTLS(utUseExplicitTLS);
     },
     "UseTLS=utUseExplicitTLS; Port=21", nullptr},
    {"UseTLS implicit leaves port 2121 alone", Setup::TlsHandler,
     [](Env& e) {
       // Only the two standard ports are exchanged for each other. A port the owner chose, such as
       // 2121, is kept.
       e.ftp->SetPort(2121);
       e.ftp->SetUseTLS(utUseImplicitTLS);
     },
     "UseTLS=utUseImplicitTLS; Port=2121", nullptr},
    {"UseTLS explicit after implicit leaves port 2121 alone", Setup::TlsHandler,
     [](Env& e) {
       e.ftp->SetPort(2121);
       e.ftp->SetUseTLS(utUseImplicitTLS);
       e.ftp->SetUseTLS(utUseExplicitTLS);
     },
     "UseTLS=utUseExplicitTLS; Port=2121", nullptr},
    {"UseTLS require on port 990 moves it to 21", Setup::TlsHandler,
     [](Env& e) {
       // The port is set by hand and implicit TLS was never on. The move to 21 therefore goes by
       // the port number found, not by the mode that is being left.
       e.ftp->SetPort(990);
       e.ftp->SetUseTLS(utUseRequireTLS);
     },
     "UseTLS=utUseRequireTLS; Port=21", nullptr},
    {"UseTLS set to its current value moves no port", Setup::TlsHandler,
     [](Env& e) {
       e.ftp->SetUseTLS(utUseImplicitTLS);
       // Port 21 together with implicit TLS is just what a change of mode would turn into 990. It
       // stays 21, which shows that setting the same mode again ends before the port is looked at.
       e.ftp->SetPort(21);
       e.ftp->SetUseTLS(utUseImplicitTLS);
     },
     "UseTLS=utUseImplicitTLS; Port=21", nullptr},
    {"UseTLS explicit without a handler is refused", Setup::Fresh,
     [](Env& e) { e.ftp->SetUseTLS(utUseExplicitTLS); }, "UseTLS=utNoTLSSupport; Port=21",
     "SSL IOHandler is required for this setting"},
    {"UseTLS implicit with a plain socket handler is refused", Setup::Fresh,
     [](Env& e) {
       // The handler itself is accepted, being a socket handler; it is the TLS mode that is
       // refused, since this handler has no TLS.
       e.ftp->SetIOHandler(new TIdIOHandlerStack(&e.form));
       e.ftp->SetUseTLS(utUseImplicitTLS);
     },
     "UseTLS=utNoTLSSupport; Port=21", "SSL IOHandler is required for this setting"},
    {"UseTLS none always passes while not connected", Setup::Fresh,
     [](Env& e) { e.ftp->SetUseTLS(utNoTLSSupport); }, "UseTLS=utNoTLSSupport", nullptr},
    {"UseTLS none resets the TLS-related settings", Setup::TlsHandler,
     [](Env& e) {
       // Has to come first, because the three settings below are refused as long as there is no
       // TLS. Turning TLS off at the end then has three non-default values to reset.
       e.ftp->SetUseTLS(utUseExplicitTLS);
       e.ftp->SetDataPortProtection(ftpdpsPrivate);
       e.ftp->SetUseCCC(true);
       e.ftp->SetAUTHCmd(tAuthTLSP);
       e.ftp->SetUseTLS(utNoTLSSupport);
     },
     "UseTLS=utNoTLSSupport; DataPortProtection=ftpdpsClear; UseCCC=False; AUTHCmd=tAuto", nullptr},
    {"with TLS the TLS-related settings are accepted", Setup::TlsHandler,
     [](Env& e) {
       e.ftp->SetUseTLS(utUseExplicitTLS);
       e.ftp->SetDataPortProtection(ftpdpsPrivate);
       e.ftp->SetUseCCC(true);
       e.ftp->SetAUTHCmd(tAuthSSL);
     },
     "DataPortProtection=ftpdpsPrivate; UseCCC=True; AUTHCmd=tAuthSSL", nullptr},
    {"UseTLS is refused while connected, also its current value", Setup::Connected,
     [](Env& e) { e.ftp->SetUseTLS(utNoTLSSupport); }, "UseTLS=utNoTLSSupport",
     "This value can not be set while the client is connected."},

    // ---- AUTHCmd, DataPortProtection, UseCCC without TLS ----
    {"AUTHCmd set to its current value passes without TLS", Setup::Fresh,
     [](Env& e) { e.ftp->SetAUTHCmd(tAuto); }, "AUTHCmd=tAuto", nullptr},
    {"AUTHCmd is refused without TLS", Setup::Fresh, [](Env& e) { e.ftp->SetAUTHCmd(tAuthTLS); },
     "AUTHCmd=tAuto", "Can not set AUTH without SSL."},
    {"UseCCC false is refused without TLS", Setup::Fresh, [](Env& e) { e.ftp->SetUseCCC(false); },
     "UseCCC=False", "Can not set CCC without encyption."},
    {"DataPortProtection set to its current value passes without TLS", Setup::Fresh,
     [](Env& e) { e.ftp->SetDataPortProtection(ftpdpsClear); }, "DataPortProtection=ftpdpsClear", nullptr},
    {"DataPortProtection is refused without TLS", Setup::Fresh,
     [](Env& e) { e.ftp->SetDataPortProtection(ftpdpsPrivate); }, "DataPortProtection=ftpdpsClear",
     "Can not set DataPortProtection with unencrypted connections."},
    {"AUTHCmd is refused while the control channel is secured", Setup::Secured,
     [](Env& e) { e.ftp->SetAUTHCmd(tAuthSSL); }, "ControlChannelSecured=True; AUTHCmd=tAuto",
     "Can not set AUTH while connected."},
    {"DataPortProtection is still accepted on a secured channel before CCC", Setup::Secured,
     [](Env& e) { e.ftp->SetDataPortProtection(ftpdpsPrivate); }, "DataPortProtection=ftpdpsPrivate",
     nullptr},
    {"DataPortProtection is refused after CCC", Setup::Secured,
     [](Env& e) {
       // UseCCC must be on before SendDataProtection for "CCC" to go out after "PBSZ" and "PROT".
       // The protection is still clear at that moment, hence "PROT C" on the wire.
       e.ftp->SetUseCCC(true);
       e.ftp->SendDataProtection();
       // With the control channel cleared, the change is refused even though TLS is set. In the
       // row above, the same call passes on a channel that is still secured.
       e.ftp->SetDataPortProtection(ftpdpsPrivate);
     },
     "ControlChannelCleared=True; DataPortProtection=ftpdpsClear",
     "Can not set DataPortProtection after CCC issued.",
     "C: PBSZ 0\nS: 200 ok\nC: PROT C\nS: 200 ok\nC: CCC\nS: 200 cleared\n"},

    // ---- Attaching handlers ----
    {"a handler that is not a socket handler is refused and stays attached", Setup::Fresh,
     [](Env& e) { e.ftp->SetIOHandler(new NonSocketIOHandler(&e.form)); }, "IOHandler=NonSocketIOHandler",
     "IOHandler is of wrong type."},
    {"attaching a plain handler while implicit TLS is set falls back in full", Setup::TlsHandler,
     [](Env& e) {
       // Leaves port 990 and, with the next line, private data protection behind. Both have to go
       // when the plain handler comes in: the row expects port 21 and clear protection, as if
       // UseTLS had been set to none.
       e.ftp->SetUseTLS(utUseImplicitTLS);
       e.ftp->SetDataPortProtection(ftpdpsPrivate);
       e.ftp->SetIOHandler(new TIdIOHandlerStack(&e.form));
     },
     "IOHandler=TIdIOHandlerStack; UseTLS=utNoTLSSupport; Port=21; DataPortProtection=ftpdpsClear", nullptr},
    {"detaching the TLS handler falls back to no TLS", Setup::TlsHandler,
     [](Env& e) {
       e.ftp->SetUseTLS(utUseExplicitTLS);
       // Nothing is raised here, although explicit TLS needs a handler: detaching wins, and the
       // mode gives way.
       e.ftp->SetIOHandler(nullptr);
     },
     "IOHandler=none; UseTLS=utNoTLSSupport", nullptr},
    {"a destroyed handler is forgotten", Setup::TlsHandler, [](Env& e) { delete e.tls; }, "IOHandler=none",
     nullptr},

    // ---- TransferType outside a session ----
    {"TransferType is stored without a session", Setup::Fresh,
     [](Env& e) { e.ftp->SetTransferType(ftASCII); }, "TransferType=ftASCII", nullptr},

    // ---- Setting objects ----
    {"ClientName and ClientVersion keep their first word", Setup::Fresh,
     [](Env& e) {
       // Leading blanks are dropped and the text ends at the next blank: "  Mirror Agent " is kept
       // as "Mirror", and in the line below "1.0 beta" as "1.0".
       e.ftp->ClientInfo().SetClientName("  Mirror Agent ");
       e.ftp->ClientInfo().SetClientVersion("1.0 beta");
       // The platform is not cut: it keeps its inner blank and the blanks at both ends, which is
       // why the expected text below ends in a blank.
       e.ftp->ClientInfo().SetPlatformDescription(" Win 32 ");
     },
     "ClientInfo.ClientName=Mirror; ClientInfo.ClientVersion=1.0; ClientInfo.PlatformDescription= Win 32 ",
     nullptr},
    {"ClientName trims control characters too", Setup::Fresh,
     [](Env& e) { e.ftp->ClientInfo().SetClientName("\tMirror\r\n"); }, "ClientInfo.ClientName=Mirror",
     nullptr},
    {"IdentificationText without a version leaves out the platform", Setup::Fresh,
     [](Env& e) {
       // With no version between them, the platform is not joined to the name. The text is
       // "Mirror", not "Mirror Win32".
       e.ftp->ClientInfo().SetClientName("Mirror");
       e.ftp->ClientInfo().SetPlatformDescription("Win32");
     },
     "ClientInfo.IdentificationText=Mirror", nullptr},
    {"IdentificationText with name, version and platform", Setup::Fresh,
     [](Env& e) {
       e.ftp->ClientInfo().SetClientName("Mirror");
       e.ftp->ClientInfo().SetClientVersion("2.1");
       e.ftp->ClientInfo().SetPlatformDescription("Win32");
     },
     "ClientInfo.IdentificationText=Mirror 2.1 Win32", nullptr},
    {"IdentificationText is empty without a name", Setup::Fresh,
     [](Env& e) {
       // The name is the required part: without it, version and platform give no text at all.
       e.ftp->ClientInfo().SetClientVersion("2.1");
       e.ftp->ClientInfo().SetPlatformDescription("Win32");
     },
     "ClientInfo.IdentificationText=", nullptr},
    {"assigning ProxySettings copies the five members", Setup::Fresh,
     [](Env& e) {
       // Each of the five values differs from its default, so a member that the assignment forgets
       // would be noticed.
       TIdFtpProxySettings other;
       other.SetProxyType(fpcmOpen);
       other.SetHost("proxy.example");
       other.SetUserName("pu");
       other.SetPassword("pp");
       other.SetPort(8021);
       e.ftp->SetProxySettings(other);
       other.SetHost("changed");  // a copy, not a reference
     },
     "ProxySettings.ProxyType=fpcmOpen; ProxySettings.Host=proxy.example; ProxySettings.UserName=pu; "
     "ProxySettings.Password=pp; ProxySettings.Port=8021",
     nullptr},
    {"assigning ClientInfo copies the three members", Setup::Fresh,
     [](Env& e) {
       TIdFTPClientIdentifier other;
       other.SetClientName("Agent");
       other.SetClientVersion("3");
       other.SetPlatformDescription("Linux x86");
       e.ftp->SetClientInfo(other);
     },
     "ClientInfo.ClientName=Agent; ClientInfo.ClientVersion=3; ClientInfo.PlatformDescription=Linux x86",
     nullptr},
    {"assigning a time zone copies offset and availability", Setup::Fresh,
     [](Env& e) {
       TIdFTPTZInfo other;
       // A quarter of a day, that is 6 hours. The fraction is exact in binary, so its six-decimal
       // text is certain.
       other.SetGMTOffset(0.25);
       other.SetGMTOffsetAvailable(true);
       e.ftp->ServerTimeZone().Assign(other);
     },
     "ServerTimeZone.GMTOffset=0.250000; ServerTimeZone.GMTOffsetAvailable=True", nullptr},
    {"ProxySettings cannot take a ClientInfo", Setup::Fresh,
     [](Env& e) { e.ftp->ProxySettings().Assign(e.ftp->ClientInfo()); },
     "ProxySettings.Host=", "Cannot assign a TIdFTPClientIdentifier to a TIdFtpProxySettings"},
    {"ClientInfo cannot take ProxySettings", Setup::Fresh,
     [](Env& e) { e.ftp->ClientInfo().Assign(e.ftp->ProxySettings()); },
     "ClientInfo.ClientName=", "Cannot assign a TIdFtpProxySettings to a TIdFTPClientIdentifier"},
    {"a time zone cannot take ProxySettings", Setup::Fresh,
     [](Env& e) { e.ftp->ServerTimeZone().Assign(e.ftp->ProxySettings()); },
     "ServerTimeZone.GMTOffsetAvailable=False", "Cannot assign a TIdFtpProxySettings to a TIdFTPTZInfo"},

    // ---- Compressor ----
    {"Compressor is a plain reference", Setup::Fresh,
     [](Env& e) {
       // Owned by the form, so it outlives the action and its name can still be read afterwards.
       auto* zlib = new TIdZLibCompressorBase(&e.form);
       zlib->SetName("ZLib1");
       e.ftp->SetCompressor(zlib);
     },
     "Compressor=ZLib1", nullptr},
    {"removing the compressor while not connected clears it and sends nothing", Setup::Fresh,
     [](Env& e) {
       // Destroyed when the action returns, which is before the values are read back. The client
       // has to have dropped its pointer by then, or ValueOf would ask a destroyed object for its
       // name.
       auto zlib = std::make_unique<TIdZLibCompressorBase>();
       e.ftp->SetCompressor(zlib.get());
     },
     "Compressor=none", nullptr},

    // ---- Loading from the stored window ----
    {"the updater's window loads its settings", Setup::Fresh,
     [](Env& e) { LoadStoredSettings(e.form, kUpdaterWindow); },
     "AutoLogin=True; Host=ftp.example.net; Passive=True; Password=s3cret; Username=Quarvel; "
     "ProxySettings.ProxyType=fpcmNone; ProxySettings.Port=0; Port=21; UseTLS=utNoTLSSupport",
     nullptr},
    {"TLS settings load without their rules and fall back without a TLS handler", Setup::Fresh,
     [](Env& e) {
       // Set one by one through the setters, these would be refused on a client without a TLS
       // handler. Loading takes them without an error, and the expected defaults show that they
       // are put back together by the time it has ended.
       LoadStoredSettings(e.form,
                          "[IdFTP1: TIdFTP]\nUseTLS = utUseExplicitTLS\nDataPortProtection = ftpdpsPrivate\n"
                          "AUTHCmd = tAuthSSL\nUseCCC = True\n");
     },
     "UseTLS=utNoTLSSupport; DataPortProtection=ftpdpsClear; AUTHCmd=tAuto; UseCCC=False", nullptr},
    {"TLS settings load and stay with a TLS handler attached", Setup::TlsHandler,
     [](Env& e) {
       // The port stays 21 here, whereas SetUseTLS with the same mode would move it to 990. A
       // stored window has to name the port itself if it wants another one.
       LoadStoredSettings(e.form,
                          "[IdFTP1: TIdFTP]\nUseTLS = utUseImplicitTLS\nDataPortProtection = ftpdpsPrivate\n"
                          "AUTHCmd = tAuthTLSC\nUseCCC = True\n");
     },
     "UseTLS=utUseImplicitTLS; Port=21; DataPortProtection=ftpdpsPrivate; AUTHCmd=tAuthTLSC; UseCCC=True",
     nullptr},
    {"other rules apply while loading", Setup::Fresh,
     [](Env& e) {
       // Only the TLS rules are put off while loading. Passive is refused at once, and the message
       // counts lines from the section header: header 1, TryNATFastTrack 2, Passive 3. It also
       // hides the value.
       LoadStoredSettings(e.form, "[IdFTP1: TIdFTP]\nTryNATFastTrack = True\nPassive = False\n");
     },
     "TryNATFastTrack=True; Passive=True",
     "Stored setting IdFTP1.Passive = (hidden) (line 3): Can not use active transfers with NAT fastracking."},
    {"loading ends also after a refused setting", Setup::Fresh,
     [](Env& e) {
       // "Maybe" is no Boolean, so loading stops after the protection was taken in. The error is
       // swallowed because the row is about the client's state afterwards, and only the last
       // call's refusal is to be reported.
       try {
         LoadStoredSettings(e.form,
                            "[IdFTP1: TIdFTP]\nDataPortProtection = ftpdpsPrivate\nPassive = Maybe\n");
       } catch (const EStoredSettingsError&) {
       }
       // Setting a value that is already current would pass. The refusal thus also shows that the
       // half-loaded protection fell back to clear.
       e.ftp->SetDataPortProtection(ftpdpsPrivate);  // the rule is back in force
     },
     "DataPortProtection=ftpdpsClear", "Can not set DataPortProtection with unencrypted connections."},
    {"nested settings load by dotted name", Setup::Fresh,
     [](Env& e) {
       // The setters of the nested objects still apply: the stored " Mirror Agent" is cut to
       // "Mirror" just as it is by a direct call.
       LoadStoredSettings(e.form,
                          "[IdFTP1: TIdFTP]\nProxySettings.ProxyType = fpcmUserHostFireWallID\n"
                          "ProxySettings.Host = \"proxy\"\nClientInfo.ClientName = \" Mirror Agent\"\n");
     },
     "ProxySettings.ProxyType=fpcmUserHostFireWallID; ProxySettings.Host=proxy; ClientInfo.ClientName=Mirror",
     nullptr},
};

// Gives GoogleTest the row's title to print for a failing row, in place of its bytes.
void PrintTo(const SettingRow& row, std::ostream* os) { *os << row.what; }

class SettingsTable : public ::testing::TestWithParam<SettingRow> {};

// Brings the client into the row's state, runs the action and then compares refusal, values and,
// where there is a server, the commands. The action is the only part whose exception is caught; a
// failure during the preparation ends the test.
TEST_P(SettingsTable, ActionGivesValuesAndRefusal) {
  const SettingRow& row = GetParam();
  Env env;
  // Comes before everything else, because the Secured setup sets explicit TLS below and that needs
  // this handler.
  if (row.setup == Setup::TlsHandler || row.setup == Setup::Secured) env.AttachTls();
  std::string conversation = "S: 220 Ready\n";
  if (row.setup == Setup::Connected || row.setup == Setup::Secured) {
    if (row.setup == Setup::Secured) {
      conversation += kSecuredLogin;
      // TLS mode and user name have to be set before the connection is made: UseTLS cannot be
      // changed while the client is connected.
      env.ftp->SetUseTLS(utUseExplicitTLS);
      env.ftp->SetUsername("u");
    }
    // The script has to be complete before the server is built from it, so the commands that the
    // action will cause are added here, ahead of the action itself.
    conversation += row.wire;
    env.server = std::make_unique<ftptest::ScriptedFtpServer>(ftptest::Conversation(conversation));
    quarvel::test::AimAt(*env.ftp, *env.server);
    // Makes OpenSession stop after the greeting, which is all the Connected setup wants. The
    // Secured setup then calls LogIn itself, so that no "SYST" goes out and the wire stays as
    // scripted.
    env.ftp->SetAutoLogin(false);
    env.ftp->OpenSession();
    if (row.setup == Setup::Secured) env.ftp->LogIn();
  }

  const auto raised = RaisedMessage([&] { row.action(env); });

  EXPECT_EQ(quarvel::test::DescribeOutcome(raised), quarvel::test::DescribeOutcome(row.error));
  // Done for refused rows as well, and while a connected client is still connected, so state such
  // as ControlChannelSecured can be read.
  EXPECT_EQ(ReadBack(*env.ftp, row.expected), row.expected);
  // Fresh and TlsHandler rows have no server, and there is no wire to compare for them.
  if (env.server) {
    EXPECT_EQ(env.server->Finish(), "");
    // Compares with the complete conversation, so an action without wire text of its own must not
    // have sent anything.
    EXPECT_EQ(env.server->Commands(), quarvel::test::ClientLines(conversation));
  }
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, SettingsTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

TEST(TIdFTPEnumerations, ValueNamesAreTheStoredOnesInOrder) {
  // The order matters as much as the spelling: a value's name is found by its ordinal. Swapping
  // two names would make a stored window load a different value without any error.
  EXPECT_EQ(TIdFtpProxyTypeNames(),
            (std::vector<std::string>{"fpcmNone", "fpcmUserSite", "fpcmSite", "fpcmOpen", "fpcmUserPass",
                                      "fpcmTransparent", "fpcmUserHostFireWallID", "fpcmNovellBorder",
                                      "fpcmHttpProxyWithFtp", "fpcmCustomProxy"}));
  EXPECT_EQ(TIdFTPTransferTypeNames(), (std::vector<std::string>{"ftASCII", "ftBinary"}));
  EXPECT_EQ(TIdFTPDataPortSecurityNames(), (std::vector<std::string>{"ftpdpsClear", "ftpdpsPrivate"}));
  EXPECT_EQ(TAuthCmdNames(),
            (std::vector<std::string>{"tAuto", "tAuthTLS", "tAuthSSL", "tAuthTLSC", "tAuthTLSP"}));
  // Implicit TLS comes directly after none, ahead of the two modes that start in clear text.
  EXPECT_EQ(TIdUseTLSNames(), (std::vector<std::string>{"utNoTLSSupport", "utUseImplicitTLS",
                                                        "utUseRequireTLS", "utUseExplicitTLS"}));
  EXPECT_EQ(TIdIPVersionNames(), (std::vector<std::string>{"Id_IPv4", "Id_IPv6"}));
}

TEST(TIdFTPPublishedSettings, NamesAreTheStoredSettings) {
  TIdFTP ftp;
  std::vector<std::string> names;
  for (const auto& p : ftp.PublishedProperties()) names.push_back(p.Name);
  // The order in which the client publishes its settings is left open; only the set of names is
  // fixed. Sorting is by character code, capitals first, so "AUTHCmd" comes before "Account".
  std::sort(names.begin(), names.end());
  // A setting that is added, dropped or renamed has to be changed here too, since stored windows
  // address settings by these names. IPVersion and ConnectTimeout are not among them, so ValueOf
  // reads those two from the client directly.
  EXPECT_EQ(names, (std::vector<std::string>{"AUTHCmd",      "Account",
                                             "AutoLogin",    "ClientInfo",
                                             "DataPort",     "DataPortMax",
                                             "DataPortMin",  "DataPortProtection",
                                             "ExternalIP",   "Host",
                                             "Passive",      "Password",
                                             "Port",         "ProxySettings",
                                             "ReadTimeout",  "TransferTimeout",
                                             "TransferType", "TryNATFastTrack",
                                             "UseCCC",       "UseExtensionDataPort",
                                             "UseMLIS",      "UseTLS",
                                             "Username"}));
}

}  // namespace
