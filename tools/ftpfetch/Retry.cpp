// ftpfetch's retry loop and the partial file kept across attempts.
#include "Retry.h"

#include <chrono>
#include <exception>

#include "TerminalText.h"
#include "ftp/IdFTPRetry.h"
#include "platform/rtl/SysUtils.h"

namespace ftpfetch {

void RunRetried(const Options& options, std::ostream& err, const std::function<void()>& beforeWait,
                const std::function<void(int attempt)>& session) {
  TIdRetryPolicy policy;
  policy.MaxRetries = options.retry;
  policy.MaxTime = std::chrono::seconds(options.retryMaxTime);
  RunWithRetries(policy, session, [&](const TIdRetryNotice& notice) {
    if (beforeWait) beforeWait();
    std::string text;
    try {
      std::rethrow_exception(notice.Failure);
    } catch (const std::exception& e) {
      text = rtl::ErrorBoxText(e.what());
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto seconds = (notice.Wait.count() + 999) / 1000;
    err << "ftpfetch: " << TerminalSafe(text) << " Retrying in " << seconds << " s (attempt "
        << notice.NextAttempt << " of " << notice.MaxAttempts << ")\n";
    err.flush();
  });
}

TPartialFile::TPartialFile(const std::string& target) {
  rtl::ProbeReplaceable(target);
  file_ = std::make_unique<rtl::TReplacementFile>(target);
}

// The replacement file removes itself unless committed.
TPartialFile::~TPartialFile() = default;

int64_t TPartialFile::Prepare(TIdFTP& ftp) {
  const int64_t have = file_->Seek(0, rtl::SeekOrigin::End);
  const int64_t known = ftp.KnownFileSize();
  // More bytes than the file has means the remote file changed: those bytes are worth nothing.
  const bool worthKeeping = have > 0 && (known < 0 || have <= known);
  if (worthKeeping && ftp.ProbeRestartSupport()) return have;
  file_->SetSize(0);
  file_->SetPosition(0);
  return 0;
}

void TPartialFile::Commit() { file_->Commit(); }

}  // namespace ftpfetch
