// Fuzz target: the reply reader over a connection, with the server's bytes cut into random pieces.
//
// Input: one control byte, then what the server sends. Control bits: 0x40 the FTP client (FTP reply
// rules and the conversation trace) instead of a plain connection with RFC replies; 0x80 with 0x3f the
// server keeps sending its last line after the input ends, past the reply bound (a slow run, so only
// for one control byte in 128); the low six bits choose how the bytes are cut. Memory stays bounded by that
// endless part's limit and, once merged, by the reply bound. Replies are read until the stream ends or a read
// fails with the system's own exception.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdTCPConnection.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The endless server's bytes in all: beyond a 1 MiB reply bound, small enough for many runs a second.
constexpr size_t kEndlessBytes = (1u << 20) + (1u << 16);
// More replies than any useful conversation; each needs at least one byte.
constexpr int kMaxReplies = 256;

void CheckReply(TIdReply& reply, size_t bytesServed) {
  const int code = reply.CodeNumber();
  FUZZ_CHECK(code == 0 || (code >= 100 && code <= 999));
  FUZZ_CHECK(!reply.Code().empty() || code == 0);
  size_t textBytes = 0;
  for (const std::string& line : reply.Text()) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    textBytes += line.size();
  }
  // A reply is made of received bytes: it can never hold more than the server sent.
  FUZZ_CHECK(textBytes <= bytesServed);
  FUZZ_CHECK(reply.Text().size() <= bytesServed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const bool ftpRules = (control & 0x40) != 0;
  const bool endless = (control & 0xbf) == 0xbf;
  quarvel::fuzz::MemoryIOHandler handler(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                         control & 0x3f, endless, kEndlessBytes);

  std::unique_ptr<TIdTCPConnection> connection;
  size_t traced = 0;
  if (ftpRules) {
    auto ftp = std::make_unique<TIdFTP>();
    ftp->OnCommandTrace = [&traced](TObject*, bool outgoing, const std::string& line) {
      FUZZ_CHECK(!outgoing);
      traced += line.size();
    };
    connection = std::move(ftp);
  } else {
    connection = std::make_unique<TIdTCPConnection>();
  }
  connection->SetIOHandler(&handler);

  for (int i = 0; i < kMaxReplies; ++i) {
    try {
      if (i % 2 == 0) {
        connection->ReceiveReply();
      } else {
        // The checked form too: an unexpected code becomes the reply's own error.
        connection->ReadReply(std::vector<int16_t>{200, 226});
      }
    } catch (const EIdReplyRFCError& e) {
      FUZZ_CHECK(e.ReplyNumber() == connection->LastReply().CodeNumber());
      CheckReply(connection->LastReply(), handler.BytesServed());
      continue;
    } catch (const rtl::Exception&) {
      break;  // end of the stream, an over-long line or reply, an invalid code
    }
    CheckReply(connection->LastReply(), handler.BytesServed());
  }
  connection->SetIOHandler(nullptr);
  (void)traced;
  return 0;
}
