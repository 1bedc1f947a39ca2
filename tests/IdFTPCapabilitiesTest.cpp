// TIdFTP server capabilities: "FEAT" and what follows from it (extended data ports, "CLNT", machine
// listings, languages), "EPSV ALL", the zone-reporting server test and "SITE ZONE"; as conversations of a
// whole session opening, plus the feature lookups on their own.
#include <gtest/gtest.h>

#include <memory>

#include "ftp/IdFTP.h"
#include "support/FtpClientWire.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"

namespace {

using quarvel::test::ClientLines;
using quarvel::test::DescribeOutcome;
using quarvel::test::RaisedMessage;

// A session opening: greeting, "USER" 230, FEAT with `featReply`, `beforeType` (CLNT), "TYPE I", `beforeSyst`
// (EPSV ALL), "SYST", then `tail` (SITE ZONE, QUIT).
std::string Session(const std::string& greeting, const std::string& featReply, const std::string& beforeType,
                    const std::string& beforeSyst, const std::string& tail) {
  // The greeting comes bare and gets its "S: " and line end here. The other parts must be empty or
  // complete "S: "/"C: " lines that each end with a line feed, or they would run into the fixed
  // line that follows. An empty part states that the client sends nothing at that point: with
  // beforeSyst empty, "SYST" must follow the reply to "TYPE I" directly.
  return "S: " + greeting + "\nC: USER u\nS: 230 ok\nC: FEAT\n" + featReply + beforeType +
         "C: TYPE I\nS: 200 ok\n" + beforeSyst + "C: SYST\nS: 215 UNIX Type: L8\n" + tail;
}

// Gives a login without any feature, so in the rows that still expect "SITE ZONE" the greeting
// alone must have caused the question.
constexpr const char* kFeat500 = "S: 500 FEAT not understood\n";
// Lists neither CLNT, LANG, SITE nor a machine listing command, so a session with this reply may
// only differ in its use of EPRT and EPSV.
constexpr const char* kFeat4 =
    "S: 211-Extensions supported:\nS:  EPRT\nS:  EPSV\nS:  MDTM\nS:  SIZE\nS: 211 END\n";
// Needed only where OpenSession itself fails after the login and says goodbye. The test closes the
// other sessions without "QUIT".
constexpr const char* kQuit = "C: QUIT\nS: 221 Goodbye\n";

// One session opening. configure is called without a test and must therefore hold a function, even
// an empty lambda, while check may be null when the conversation already proves the point.
struct CapabilityRow {
  const char* what;
  std::function<void(TIdFTP&)> configure;
  std::string conversation;
  const char* error;  // nullptr: OpenSession returns
  std::function<void(TIdFTP&)> check;
};

// Raises the client's switches for extended ports, machine listings and CLNT. Where a row using it
// expects one of them unused, the server's feature list is the reason and not a setting.
// TryNATFastTrack stays untouched, so no "EPSV ALL" is expected in these rows.
void Everything(TIdFTP& ftp) {
  ftp.SetUseExtensionDataPort(true);
  ftp.SetUseMLIS(true);
  ftp.ClientInfo().SetClientName("Mirror");
}

using Lines = std::vector<std::string>;

// Each conversation is both the server's script and the full list of expected commands, so a row
// also proves what is not sent. A row with "SYST" as its last client line fails if the client asks
// "SITE ZONE" after it.
const CapabilityRow kRows[] = {
    {"FEAT refused with one line: nothing learned, no CLNT", Everything,
     Session("220 Ready", kFeat500, "", "", ""), nullptr,
     [](TIdFTP& ftp) {
       EXPECT_TRUE(ftp.ServerFeatures().empty());
       // False although the setting was raised before the session: the opening lowers it when the
       // server does not list the commands.
       EXPECT_FALSE(ftp.ExtendedDataPortInUse());
       EXPECT_FALSE(ftp.MachineListingsUsable());
       EXPECT_TRUE(ftp.ServerLanguages().empty());
     }},
    {"a 211 reply keeps exactly the lines between its first and last", Everything,
     Session("220 Ready", kFeat4, "", "", ""), nullptr,
     [](TIdFTP& ftp) {
       // The blank that starts each feature line is gone, and the texts of the first and last
       // line, "Extensions supported:" and "END", are not kept.
       EXPECT_EQ(ftp.ServerFeatures(), (Lines{"EPRT", "EPSV", "MDTM", "SIZE"}));
       EXPECT_TRUE(ftp.ExtendedDataPortInUse());
     }},
    {"a two-line FEAT reply leaves no features", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features:\nS: 211 End\n", "", "", ""), nullptr,
     [](TIdFTP& ftp) { EXPECT_TRUE(ftp.ServerFeatures().empty()); }},
    {"EPSV without EPRT lowers the extended data port", Everything,
     Session("220 Ready", "S: 211-Features\nS:  EPSV\nS: 211 End\n", "", "", ""), nullptr,
     [](TIdFTP& ftp) { EXPECT_FALSE(ftp.ExtendedDataPortInUse()); }},
    {"features in lower case and with arguments are found", Everything,
     Session("220 Ready", "S: 211-Features\nS:  eprt\nS:  EPSV 1 2\nS:  mlst type*;size*;\nS: 211 End\n", "",
             "", ""),
     nullptr,
     [](TIdFTP& ftp) {
       // Arguments do not hide the entry: "EPSV 1 2" counts as EPSV here, whereas "EPSV ALL" as an
       // entry does not trigger the NAT fast track below.
       EXPECT_TRUE(ftp.ExtendedDataPortInUse());
       // An MLST entry is enough; this server does not list MLSD.
       EXPECT_TRUE(ftp.MachineListingsUsable());
     }},
    {"MLSD makes machine listings usable only with UseMLIS", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features\nS:  MLSD\nS: 211 End\n", "", "", ""), nullptr,
     [](TIdFTP& ftp) { EXPECT_FALSE(ftp.MachineListingsUsable()); }},
    {"CLNT is sent with the identification when listed",
     [](TIdFTP& ftp) {
       // The three parts go out in this order, parted by blanks, as "CLNT Mirror 2.1 Win32". The
       // 500 reply in this row does not fail the session.
       ftp.ClientInfo().SetClientName("Mirror");
       ftp.ClientInfo().SetClientVersion("2.1");
       ftp.ClientInfo().SetPlatformDescription("Win32");
     },
     Session("220 Ready", "S: 211-Features\nS:  CLNT\nS: 211 End\n",
             "C: CLNT Mirror 2.1 Win32\nS: 500 whatever\n", "", ""),
     nullptr, nullptr},
    {"no CLNT without a client name", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features\nS:  CLNT\nS: 211 End\n", "", "", ""), nullptr, nullptr},
    {"LANG arguments become the server's languages", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features\nS:  LANG EN*;FR\nS:  UTF8\nS: 211 End\n", "", "", ""), nullptr,
     [](TIdFTP& ftp) {
       // The argument is split at ";" and the "*" stays part of the entry, so a caller comparing
       // names has to allow for it.
       EXPECT_EQ(ftp.ServerLanguages(), (Lines{"EN*", "FR"}));
     }},

    // ---- NAT fast track ----
    {"EPSV ALL answered 229 is followed by ABOR", [](TIdFTP& ftp) { ftp.SetTryNATFastTrack(true); },
     Session("220 Ready", kFeat4, "",
             "C: EPSV ALL\nS: 229 Entering Extended Passive Mode (|||5000|)\nC: ABOR\nS: 226 ok\n", ""),
     nullptr, nullptr},
    {"EPSV ALL answered 200 is followed by nothing", [](TIdFTP& ftp) { ftp.SetTryNATFastTrack(true); },
     Session("220 Ready", kFeat4, "", "C: EPSV ALL\nS: 200 EPSV ALL ok\n", ""), nullptr, nullptr},
    {"an EPSV entry with arguments does not trigger EPSV ALL",
     [](TIdFTP& ftp) { ftp.SetTryNATFastTrack(true); },
     Session("220 Ready", "S: 211-Features\nS:  EPRT\nS:  EPSV ALL\nS: 211 End\n", "", "", ""), nullptr,
     [](TIdFTP& ftp) { EXPECT_TRUE(ftp.HasFeature("EPSV")); }},

    // ---- Time zone ----
    {"a SITE entry listing ZONE asks SITE ZONE", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features\nS:  SITE PSWD;ZONE;CHMOD\nS: 211 End\n", "", "",
             "C: SITE ZONE\nS: 210 UTC0\n"),
     nullptr,
     [](TIdFTP& ftp) {
       // An offset of 0 is a valid answer, so the flag must tell it from an unknown zone. The
       // reply counts minutes with the opposite sign and the offset is in days: "UTC-300" gives
       // 300/1440 = 5/24, and "UTC90" gives -90/1440.
       EXPECT_TRUE(ftp.ServerTimeZone().GMTOffsetAvailable());
       EXPECT_DOUBLE_EQ(ftp.ServerTimeZone().GMTOffset(), 0.0);
     }},
    {"a blank before ZONE in the SITE entry does not count", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features\nS:  SITE PSWD; ZONE\nS: 211 End\n", "", "", ""), nullptr,
     nullptr},
    {"only the first SITE entry is looked at", [](TIdFTP&) {},
     Session("220 Ready", "S: 211-Features\nS:  SITE CHMOD\nS:  SITE ZONE\nS: 211 End\n", "", "", ""),
     nullptr, nullptr},
    {"a Serv-U greeting asks SITE ZONE whatever the features", [](TIdFTP&) {},
     Session("220 Serv-U FTP Server v15 ready", kFeat500, "", "", "C: SITE ZONE\nS: 210 UTC-300\n"), nullptr,
     [](TIdFTP& ftp) { EXPECT_DOUBLE_EQ(ftp.ServerTimeZone().GMTOffset(), 5.0 / 24); }},
    {"the other zone-reporting greetings ask too", [](TIdFTP&) {},
     Session("220 Titan FTP Server 10 ready", kFeat500, "", "", "C: SITE ZONE\nS: 210 UTC90\n"), nullptr,
     [](TIdFTP& ftp) { EXPECT_DOUBLE_EQ(ftp.ServerTimeZone().GMTOffset(), -(1.0 / 24 + 30.0 / 1440)); }},
    {"a greeting prefix in another letter case is not a zone-reporting server", [](TIdFTP&) {},
     Session("220 SERV-U FTP Server ready", kFeat500, "", "", ""), nullptr, nullptr},
    {"with usable machine listings SITE ZONE is not sent, also to Serv-U",
     [](TIdFTP& ftp) { ftp.SetUseMLIS(true); },
     Session("220 Serv-U FTP Server ready", "S: 211-Features\nS:  MLSD\nS: 211 End\n", "", "", ""), nullptr,
     [](TIdFTP& ftp) { EXPECT_FALSE(ftp.ServerTimeZone().GMTOffsetAvailable()); }},
    {"SITE ZONE answered other than 210 changes nothing", [](TIdFTP&) {},
     Session("220 BPFTP Server ready", kFeat500, "", "", "C: SITE ZONE\nS: 500 Unknown SITE command\n"),
     nullptr, [](TIdFTP& ftp) { EXPECT_FALSE(ftp.ServerTimeZone().GMTOffsetAvailable()); }},
    {"SITE ZONE with three characters only fails the session", [](TIdFTP&) {},
     Session("220 TitanFTP server ready", kFeat500, "", "",
             std::string("C: SITE ZONE\nS: 210 UTC\n") + kQuit),
     "'' is not a valid integer value", nullptr},
    {"SITE ZONE with a whole day of offset is ignored and the login stands", [](TIdFTP&) {},
     Session("220 Serv-U FTP Server ready", kFeat500, "", "", "C: SITE ZONE\nS: 210 UTC1440\n"), nullptr,
     [](TIdFTP& ftp) {
       // 1440 minutes are exactly one day, which is already too much. Unlike the reply without a
       // number, which ends the session with an error, this one only leaves the zone unknown.
       EXPECT_FALSE(ftp.ServerTimeZone().GMTOffsetAvailable());
       EXPECT_TRUE(ftp.IsConnected());
     }},
    {"SITE ZONE more than a day east is ignored too", [](TIdFTP&) {},
     Session("220 Serv-U FTP Server ready", kFeat500, "", "", "C: SITE ZONE\nS: 210 UTC-1500\n"), nullptr,
     [](TIdFTP& ftp) { EXPECT_FALSE(ftp.ServerTimeZone().GMTOffsetAvailable()); }},
};

// GoogleTest finds this overload by argument type and prints the row's description on a failure;
// without it the row would appear as raw bytes.
void PrintTo(const CapabilityRow& row, std::ostream* os) { *os << row.what; }

class CapabilitiesTable : public ::testing::TestWithParam<CapabilityRow> {};

// Plays one row against a scripted server: the client is configured, opens the session, is checked
// while still connected, and is then closed. The server's own failures and the exact order of
// commands are compared last.
TEST_P(CapabilitiesTable, Conversation) {
  const CapabilityRow& row = GetParam();
  ftptest::ScriptedFtpServer server(ftptest::Conversation(row.conversation));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  // Must match the "USER u" line that Session writes.
  ftp.SetUsername("u");
  // Has to come before OpenSession, because these settings decide which commands the opening
  // sends.
  row.configure(ftp);

  const auto raised = RaisedMessage([&] { ftp.OpenSession(); });

  // Both sides pass through DescribeOutcome, so a null error, meaning that the call returns,
  // compares in the same form as a message.
  EXPECT_EQ(DescribeOutcome(raised), DescribeOutcome(row.error));
  // Runs before the close because a row may test that the client is still connected.
  if (row.check) row.check(ftp);
  // Passing false keeps "QUIT" out of the recorded commands, which would otherwise exceed the
  // conversation.
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), ClientLines(row.conversation));
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, CapabilitiesTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

// The lookups on a given feature list.
TEST(TIdFTPFeatures, LookupsOnAFeatureList) {
  // The entries go into the list as written, without the trimming a FEAT reply gets, so leading
  // blanks can be tested.
  struct Case {
    Lines features;
    const char* word;
    bool has;
    Lines arguments;
  };
  const Case cases[] = {
      {{"  \tMDTM"}, "MDTM", true, {}},     // leading blanks removed for HasFeature
      {{" LANG EN;FR"}, "LANG", true, {}},  // ... but not for FeatureArguments
      {{"LANG EN"}, "LANG", true, {"EN"}},
      {{"LANG  EN* ; FR ;"}, "LANG", true, {"EN*", "FR"}},  // a trailing ";" adds nothing
      {{"LANG a;;b"}, "LANG", true, {"a", "", "b"}},        // two in a row add an empty entry
      {{"LANG"}, "LANG", true, {}},
      {{"lang de", "LANG fr"}, "LANG", true, {"de"}},  // the first match
      {{"MDTMX"}, "MDTM", false, {}},
      {{}, "SIZE", false, {}},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined, and the last case has no features.
    SCOPED_TRACE(c.features.empty() ? std::string("(none)") : c.features.front());
    TIdFTP ftp;
    ftp.ServerFeatures() = c.features;
    EXPECT_EQ(ftp.HasFeature(c.word), c.has);
    // The old entry shows that the result is replaced and not appended to, also when the word has
    // no arguments or is not found.
    Lines args{"stale"};
    ftp.FeatureArguments(c.word, args);
    EXPECT_EQ(args, c.arguments);
  }
}

// Tests the decision from the feature list alone: no session is opened, so no greeting can ask for
// the zone.
TEST(TIdFTPFeatures, ZoneQueryWantedFromTheFirstSiteEntry) {
  struct Case {
    Lines features;
    bool wanted;
  };
  // ZONE must stand directly after "SITE " or a ";", in either letter case. The first SITE entry
  // may follow other features, as in the last case, but a later SITE entry is not consulted.
  const Case cases[] = {
      {{"SITE PSWD;ZONE;CHMOD"}, true},
      {{"site zone"}, true},
      {{"SITE PSWD; ZONE"}, false},
      {{"SITE ZONE;"}, true},
      {{"SITE"}, false},
      {{" SITE ZONE"}, false},  // leading blank: not a SITE entry for this test
      {{"SITE CHMOD", "SITE ZONE"}, false},
      {{"MDTM", "SITE UTIME;ZONE"}, true},
  };
  for (const auto& c : cases) {
    // back() needs at least one entry, so a case with an empty list cannot be added here without a
    // guard like the one above.
    SCOPED_TRACE(c.features.back());
    TIdFTP ftp;
    ftp.ServerFeatures() = c.features;
    EXPECT_EQ(ftp.ZoneQueryWanted(), c.wanted);
  }
}

}  // namespace
