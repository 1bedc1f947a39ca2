// A POSIX test program never runs under Wine.
#include "support/Wine.h"

namespace quarvel::test {

bool RunningUnderWine() { return false; }

}  // namespace quarvel::test
