// TIdFTP against real servers started on loopback by the test (vsftpd, pyftpdlib): a whole session is
// opened with the updater's settings and closed; a refused login ends the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "ftp/IdFTP.h"
#include "support/RealFtpServers.h"

namespace {

using quarvel::test::RealFtpServer;
using quarvel::test::RealFtpServerKind;

class RealServerFixture : public ::testing::Test {
 protected:
  // One server of each kind per test program, started when first needed.
  static RealFtpServer& Server(RealFtpServerKind kind) {
    auto& slot = servers_[kind];
    if (!slot) slot = std::make_unique<RealFtpServer>(kind);
    return *slot;
  }
  static void TearDownTestSuite() { servers_.clear(); }

  void Start(RealFtpServerKind kind) {
    server_ = &Server(kind);
    if (!server_->Available()) GTEST_SKIP() << server_->Name() << ": " << server_->Reason();
    ftp_.SetHost(server_->Host());
    ftp_.SetPort(server_->Port());
    ftp_.SetReadTimeout(5000);
    ftp_.SetPassive(true);
    ftp_.OnCommandTrace = [this](TObject*, bool out, const std::string& line) {
      trace_.push_back((out ? "> " : "< ") + line);
      if (out) sent_.push_back(line);
    };
    ftp_.OnStatus = [this](TObject*, TIdStatus, const std::string& text) { statuses_.push_back(text); };
  }

  static std::map<RealFtpServerKind, std::unique_ptr<RealFtpServer>> servers_;
  RealFtpServer* server_ = nullptr;
  TIdFTP ftp_;
  std::vector<std::string> trace_;
  std::vector<std::string> sent_;
  std::vector<std::string> statuses_;
};

std::map<RealFtpServerKind, std::unique_ptr<RealFtpServer>> RealServerFixture::servers_;

class RealServerTest : public RealServerFixture, public ::testing::WithParamInterface<RealFtpServerKind> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

class VsftpdTest : public RealServerFixture {
 protected:
  void SetUp() override { Start(RealFtpServerKind::Vsftpd); }
};

TEST_P(RealServerTest, OpensAndClosesAnAnonymousSession) {
  ftp_.SetUsername("anonymous");
  ftp_.SetPassword("updater@example.org");

  ftp_.OpenSession();

  // vsftpd (no_anon_password) logs anonymous in at USER; pyftpdlib asks for a password.
  std::vector<std::string> expected = {"USER anonymous", "PASS ****", "FEAT", "TYPE I", "SYST"};
  if (GetParam() == RealFtpServerKind::Vsftpd) expected.erase(expected.begin() + 1);
  EXPECT_EQ(sent_, expected);
  EXPECT_EQ(ftp_.GreetingReply().Code(), "220");
  EXPECT_EQ(ftp_.LoginReply().Code(), "230");
  EXPECT_EQ(ftp_.SystemDescription(), "UNIX Type: L8");
  EXPECT_TRUE(ftp_.HasFeature("EPSV"));
  EXPECT_TRUE(ftp_.HasFeature("SIZE"));
  EXPECT_TRUE(ftp_.HasFeature("REST"));
  // The frame lines of the multi-line reply are not features.
  for (const auto& feature : ftp_.ServerFeatures())
    EXPECT_EQ(feature.find("211"), std::string::npos) << feature;
  EXPECT_FALSE(ftp_.ServerTimeZone().GMTOffsetAvailable());
  EXPECT_EQ(statuses_.back(), "Connection established");
  EXPECT_TRUE(ftp_.IsConnected());

  statuses_.clear();
  ftp_.CloseSession();

  EXPECT_EQ(sent_.back(), "QUIT");
  EXPECT_FALSE(ftp_.IOHandler()->Opened());
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
  // The goodbye is read only when it comes at once; when it was, it is the server's 221.
  const auto quit = std::find(trace_.begin(), trace_.end(), "> QUIT");
  if (quit + 1 != trace_.end()) {
    EXPECT_EQ((quit + 1)->substr(0, 6), "< 221 ");
  }
  for (const auto& line : trace_) EXPECT_EQ(line.find("updater@example.org"), std::string::npos) << line;
}

// vsftpd refuses other users at "USER" (pyftpdlib refuses only at "PASS", after a deliberate 3 s delay, too
// slow for a unit test; the scripted tests cover a 530 to "PASS").
TEST_F(VsftpdTest, RefusedLoginEndsTheSession) {
  ftp_.SetUsername("alice");
  ftp_.SetPassword("wrong");

  int replyNumber = 0;
  try {
    ftp_.OpenSession();
  } catch (const EIdReplyRFCError& e) {
    replyNumber = e.ReplyNumber();
  }

  EXPECT_EQ(replyNumber, 530);
  EXPECT_EQ(sent_, (std::vector<std::string>{"USER alice", "QUIT"}));
  EXPECT_FALSE(ftp_.IOHandler()->Opened());
  EXPECT_EQ(ftp_.Host(), server_->Host());
  EXPECT_EQ(ftp_.Port(), server_->Port());
}

std::string KindName(const ::testing::TestParamInfo<RealFtpServerKind>& info) {
  return info.param == RealFtpServerKind::Vsftpd ? "vsftpd" : "pyftpdlib";
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, RealServerTest,
                         ::testing::Values(RealFtpServerKind::Vsftpd, RealFtpServerKind::Pyftpdlib),
                         KindName);

}  // namespace
