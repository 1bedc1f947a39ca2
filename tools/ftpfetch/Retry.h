// ftpfetch's retries (--retry, --retry-max-time): the policy from the options, the loop that runs one
// whole session per attempt, and the file that keeps a partial download from one attempt to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "CommandLine.h"
#include "ftp/IdFTP.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ReplacementFile.h"

namespace ftpfetch {

// Runs session(attempt) until it succeeds or fails finally; with --retry, a transient failure is
// followed by a wait and a new attempt while the policy allows. Before each wait `beforeWait` runs
// and a line goes to `err`: "ftpfetch: <failure text> Retrying in N s (attempt k of N)". The last
// failure is rethrown unchanged.
void RunRetried(const Options& options, std::ostream& err, const std::function<void()>& beforeWait,
                const std::function<void(int attempt)>& session);

// A download into a regular file with retries: the bytes go into a new file beside the target (an
// rtl::TReplacementFile: one handle from create to replace, nothing left behind by a killed run), kept
// from one attempt to the next, and replace the target only when complete. Removed again unless
// committed.
class TPartialFile {
 public:
  explicit TPartialFile(const std::string& target);
  ~TPartialFile();
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;

  // Before an attempt's retrieval, in its session: the offset to continue from, the bytes already
  // there when the server takes "REST" and they are not more than the file's known size; otherwise
  // 0, and the file is emptied. Retrieve into Stream() with resume when it is above 0.
  int64_t Prepare(TIdFTP& ftp);
  rtl::TStream& Stream() { return *file_; }
  // The bytes to the disk, then the target replaced.
  void Commit();

 private:
  std::unique_ptr<rtl::TReplacementFile> file_;
};

}  // namespace ftpfetch
