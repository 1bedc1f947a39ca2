// Where the test programs find the checked-in data, the test servers and the programs they run.
#pragma once

namespace quarvel::test {

// Defined in a source that CMake generates for each build tree: only that one object depends on where
// the tree is, so the compiler cache serves every other object to a checkout at another path.
const char* TestDataDir();        // tests/data
const char* TestServersDir();     // tests/support/servers
const char* TestServersScript();  // scripts/lib/tls-test-servers
const char* FtpfetchPath();       // the ftpfetch built in this tree
const char* FtpfetchManPage();    // tools/ftpfetch/ftpfetch.1
// True in a build with sanitizers (ASan+UBSan, TSan): tests whose size only costs time there may do less.
bool SanitizedBuild();

}  // namespace quarvel::test
