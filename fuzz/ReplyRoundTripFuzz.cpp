// Fuzz target: reply parse, format and copy round trips, for the RFC and the FTP reply rules.
//
// Input: one control byte (0x01 FTP rules; when formatting, 0x02 indented middle
// lines, 0x04 normal ones, neither: the format the parse chose), then the reply
// lines separated by LF, as the reader hands them over.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdReplyFTP.h"
#include "ftp/IdTCPConnection.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::vector<std::string> SplitAtLF(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

std::unique_ptr<TIdReplyRFC> MakeReply(bool ftpRules) {
  if (ftpRules) return std::make_unique<TIdReplyFTP>();
  return std::make_unique<TIdReplyRFC>();
}

void CheckSameReply(const TIdReply& a, const TIdReply& b) {
  FUZZ_CHECK(a.CodeNumber() == b.CodeNumber());
  FUZZ_CHECK(a.Text() == b.Text());
}

// Copies into every reply class and back; the code number and text survive each copy.
void CheckCopies(TIdReplyRFC& source, bool ftpRules) {
  TIdReply base;
  TIdReplyRFC rfc;
  TIdReplyFTP ftp;
  base.Assign(source);
  rfc.Assign(source);
  ftp.CopyReplyFrom(source);
  CheckSameReply(base, source);
  CheckSameReply(rfc, source);
  CheckSameReply(ftp, source);
  if (ftpRules) {
    FUZZ_CHECK(ftp.ReplyFormat() == static_cast<TIdReplyFTP&>(source).ReplyFormat());
  }
  auto back = MakeReply(ftpRules);
  back->CopyReplyFrom(base);
  CheckSameReply(*back, source);
  source.CopyReplyFrom(source);  // into itself: nothing changes
  CheckSameReply(rfc, source);
}

// The formatted lines, sent as a server sends them, read back by the reply reader into the same reply.
// The reader trims the first line, so the first text line loses its trailing blanks.
void CheckWireRoundTrip(const std::vector<std::string>& formatted, const TIdReply& reply, bool ftpRules) {
  std::string stream;
  for (const std::string& line : formatted) stream += line + "\r\n";
  quarvel::fuzz::MemoryIOHandler handler(stream, static_cast<uint32_t>(stream.size()));
  std::unique_ptr<TIdTCPConnection> connection;
  if (ftpRules) {
    connection = std::make_unique<TIdFTP>();
  } else {
    connection = std::make_unique<TIdTCPConnection>();
  }
  connection->SetIOHandler(&handler);
  connection->ReceiveReply();
  std::vector<std::string> expected = reply.Text();
  if (expected.empty()) expected.push_back("");
  expected.front() = rtl::TrimRight(expected.front());
  FUZZ_CHECK(connection->LastReply().CodeNumber() == reply.CodeNumber());
  FUZZ_CHECK(connection->LastReply().Text() == expected);
  FUZZ_CHECK(handler.ReceiveBufferSize() == 0);
  connection->SetIOHandler(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool ftpRules = (data[0] & 0x01) != 0;
  const bool indent = (data[0] & 0x02) != 0;
  const bool normal = (data[0] & 0x04) != 0;
  const std::vector<std::string> lines =
      SplitAtLF(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  auto reply = MakeReply(ftpRules);
  try {
    reply->ParseReplyLines(lines);
  } catch (const rtl::Exception&) {
    // An invalid code leaves the reply empty.
    FUZZ_CHECK(reply->Code().empty());
    FUZZ_CHECK(reply->Text().empty());
    return 0;
  }
  const int code = reply->CodeNumber();
  FUZZ_CHECK(code == 0 || (code >= 100 && code <= 999));
  FUZZ_CHECK(reply->Text().size() == lines.size());
  CheckCopies(*reply, ftpRules);

  // The parse itself chooses indented middle lines when it met one.
  if (ftpRules && (indent || normal)) {
    static_cast<TIdReplyFTP&>(*reply).SetReplyFormat(indent ? rfIndentMidLines : rfNormal);
  }
  const bool indented = ftpRules && static_cast<TIdReplyFTP&>(*reply).ReplyFormat() == rfIndentMidLines;
  const std::vector<std::string> formatted = reply->FormatReplyLines();
  if (code < 1) {
    FUZZ_CHECK(formatted == reply->Text());
    return 0;
  }
  FUZZ_CHECK(formatted.size() == std::max<size_t>(reply->Text().size(), 1));

  // Formatted lines parse back into the same reply. Indented middle lines lose their leading blanks:
  // an indented line is read with its indent trimmed.
  auto again = MakeReply(ftpRules);
  again->ParseReplyLines(formatted);
  FUZZ_CHECK(again->CodeNumber() == code);
  std::vector<std::string> expected = reply->Text();
  if (expected.empty()) expected.push_back("");
  if (indented) {
    for (size_t i = 1; i + 1 < expected.size(); ++i) expected[i] = rtl::TrimLeft(expected[i]);
  }
  FUZZ_CHECK(again->Text() == expected);

  // Indented middle lines are for display: a middle line such as " 12 x" reads as a last line.
  if (!indented) CheckWireRoundTrip(formatted, *reply, ftpRules);
  return 0;
}
