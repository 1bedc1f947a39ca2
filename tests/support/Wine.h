// Whether the tests run under Wine, for the few checks where Wine's Windows differs from Windows (each
// such test says what it cannot check there).
#pragma once

namespace quarvel::test {

// False on POSIX systems and on Windows itself.
bool RunningUnderWine();

}  // namespace quarvel::test
