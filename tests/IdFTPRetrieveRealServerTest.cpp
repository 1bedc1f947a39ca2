// Retrieval from real servers started on loopback (vsftpd, pyftpdlib): files of 0 B, 1 B, 1 MiB + 7 B
// and 64 MiB of random bytes in passive, extended-passive and active mode, compared by SHA-256; and the
// resumption of a cut file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "support/FtpTransferFixture.h"
#include "support/RandomBytes.h"
#include "support/RealFtpServers.h"
#include "support/Sha256.h"

using quarvel::test::RealFtpServer;
using quarvel::test::RealFtpServerKind;

namespace {

struct RemoteFile {
  std::string name;
  size_t size;
};

const RemoteFile kFiles[] = {
    {"empty.bin", 0}, {"one.bin", 1}, {"mib7.bin", (1u << 20) + 7}, {"big.bin", 64u << 20}};

// A file's bytes and digest, made once per process.
struct Content {
  std::string bytes;
  std::string digest;
};

const Content& ContentOf(const RemoteFile& file) {
  static std::map<std::string, Content> contents;
  Content& c = contents[file.name];
  if (c.digest.empty()) {
    c.bytes = ftptest::RandomBytes(file.size, file.size + 1);
    c.digest = ftptest::Sha256Hex(c.bytes);
  }
  return c;
}

// The server of a kind, started on first use and kept for the process (ended at its exit), serving
// the files put there so far.
RealFtpServer& ServerOf(RealFtpServerKind kind, const RemoteFile& file) {
  static std::map<RealFtpServerKind, std::unique_ptr<RealFtpServer>> servers;
  static std::map<std::pair<RealFtpServerKind, std::string>, bool> served;
  auto& server = servers[kind];
  if (!server) server = std::make_unique<RealFtpServer>(kind);
  if (server->Available() && !served[{kind, file.name}]) {
    server->PutFile(file.name, ContentOf(file).bytes);
    served[{kind, file.name}] = true;
  }
  return *server;
}

enum class Mode { Passive, ExtendedPassive, Active };

struct Case {
  RealFtpServerKind kind;
  Mode mode;
  RemoteFile file;
};

std::string KindName(RealFtpServerKind kind) {
  return kind == RealFtpServerKind::Vsftpd ? "Vsftpd" : "Pyftpdlib";
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const char* mode = info.param.mode == Mode::Passive           ? "Passive"
                     : info.param.mode == Mode::ExtendedPassive ? "ExtendedPassive"
                                                                : "Active";
  return KindName(info.param.kind) + mode + "_" + std::to_string(info.param.file.size) + "B";
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (RealFtpServerKind kind : {RealFtpServerKind::Vsftpd, RealFtpServerKind::Pyftpdlib}) {
    for (Mode mode : {Mode::Passive, Mode::ExtendedPassive, Mode::Active}) {
      for (const RemoteFile& file : kFiles) cases.push_back({kind, mode, file});
    }
  }
  return cases;
}

// Opens an anonymous session in the mode; nullptr (with the reason) when the server is not there.
std::unique_ptr<TIdFTP> OpenSession(RealFtpServer& server, Mode mode) {
  auto ftp = std::make_unique<TIdFTP>();
  ftp->SetHost(server.Host());
  ftp->SetPort(server.Port());
  ftp->SetUsername("anonymous");
  ftp->SetPassword("test@");
  ftp->SetPassive(mode != Mode::Active);
  ftp->SetUseExtensionDataPort(mode == Mode::ExtendedPassive);
  ftp->SetReadTimeout(5000);
  ftp->SetTransferTimeout(5000);
  ftp->OpenSession();
  return ftp;
}

class RealServerRetrieveTest : public ::testing::TestWithParam<Case> {};

TEST_P(RealServerRetrieveTest, FileMatchesBySha256) {
  const Case& c = GetParam();
  RealFtpServer& server = ServerOf(c.kind, c.file);
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  auto ftp = OpenSession(server, c.mode);
  EXPECT_EQ(ftp->ExtendedDataPortInUse(), c.mode == Mode::ExtendedPassive);
  ftptest::TempDir dir;
  ftp->RetrieveToFile(c.file.name, dir.File(c.file.name), true);
  EXPECT_EQ(ftptest::Sha256OfFile(dir.File(c.file.name)), ContentOf(c.file).digest);
  EXPECT_EQ(ftp->ExtendedDataPortInUse(), c.mode == Mode::ExtendedPassive);
  ftp->CloseSession();
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerRetrieveTest, ::testing::ValuesIn(AllCases()), CaseName);

// A cut local file is completed with "REST" and matches the original.
class RealServerResumeTest : public ::testing::TestWithParam<RealFtpServerKind> {};

TEST_P(RealServerResumeTest, ResumeCutFile) {
  const RemoteFile& file = kFiles[2];
  RealFtpServer& server = ServerOf(GetParam(), file);
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  auto ftp = OpenSession(server, Mode::Passive);
  ftptest::TempDir dir;
  const std::string& whole = ContentOf(file).bytes;
  ftptest::WriteFile(dir.File("mib7.bin"), whole.substr(0, 400000));
  ftp->RetrieveToFile("mib7.bin", dir.File("mib7.bin"), false, true);
  EXPECT_TRUE(ftp->RestartSupported());
  EXPECT_EQ(ftptest::Sha256OfFile(dir.File("mib7.bin")), ContentOf(file).digest);
  ftp->CloseSession();
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerResumeTest,
                         ::testing::Values(RealFtpServerKind::Vsftpd, RealFtpServerKind::Pyftpdlib),
                         [](const ::testing::TestParamInfo<RealFtpServerKind>& info) {
                           return KindName(info.param);
                         });

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(ftptest::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ftptest::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ftptest::Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
