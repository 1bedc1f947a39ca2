// The QUARVEL_UI_TRACE record: in test builds the lines of what the user is shown, in every other build
// nothing at all, whatever the environment says. (POSIX: the test sets the variable with setenv.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/rtl/Exception.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/testing/TestUi.h"

#ifndef QUARVEL_UI_TRACE_BUILT
#error "tests/ui/CMakeLists.txt defines QUARVEL_UI_TRACE_BUILT"
#endif

namespace {

namespace fs = std::filesystem;

TEST(UiTraceTest, RecordsTheBoxesAndTheEndInTestBuildsOnly) {
  const fs::path trace =
      fs::temp_directory_path() / ("quarvel-ui-trace-" + std::to_string(getpid()) + ".txt");
  fs::remove(trace);
  ASSERT_EQ(setenv("QUARVEL_UI_TRACE", trace.c_str(), 1), 0);
  {
    ui::testing::TTestUi ui;
    ui.SetExeName("/opt/quarvel/QuarvelUpdate");
    Application->ShowException(rtl::Exception("Not\tfound in c:\\quarvel"));
    ShowMessage("Line 1\r\nLine 2");
    Application->Terminate();
  }
  unsetenv("QUARVEL_UI_TRACE");
  if (QUARVEL_UI_TRACE_BUILT) {
    std::ifstream in(trace, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "error\tQuarvelupdate\tNot\\tfound in c:\\\\quarvel.\n"
              "information\tQuarvelupdate\tLine 1\\r\\nLine 2\n"
              "terminate\t\t\n");
  } else {
    EXPECT_FALSE(fs::exists(trace));
  }
  fs::remove(trace);
}

}  // namespace
