// Windows has no per-process file-size limit: the full-disk tests skip there.
#include "support/FileSizeLimit.h"

namespace ftptest {

FileSizeLimit::FileSizeLimit(int64_t) {}
FileSizeLimit::~FileSizeLimit() {}

}  // namespace ftptest
