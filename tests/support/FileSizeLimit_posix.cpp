// File-size limit through RLIMIT_FSIZE; SIGXFSZ is ignored so that an over-long write returns short
// (EFBIG) instead of ending the process.
#include <signal.h>
#include <sys/resource.h>

#include "support/FileSizeLimit.h"

namespace ftptest {

FileSizeLimit::FileSizeLimit(int64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  previous_ = limit.rlim_cur;
  previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!active_) ::signal(SIGXFSZ, previousHandler_);
}

FileSizeLimit::~FileSizeLimit() {
  if (!active_) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = static_cast<rlim_t>(previous_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::signal(SIGXFSZ, previousHandler_);
}

}  // namespace ftptest
