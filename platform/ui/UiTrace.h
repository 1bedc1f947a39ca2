// The record of what the user is shown, for end-to-end tests (see Application.h for the lines written).
//
// Test builds (QUARVEL_TEST_SETTINGS=ON) link UiTrace.cpp, which appends to the file named by the
// environment variable QUARVEL_UI_TRACE; every other build links UiTraceNone.cpp, which records nothing:
// a deployed program has no switch that makes it write files of its own.
#pragma once

#include <string>

namespace ui {

// One event: kind ("activate", "information", "error", "terminate"), caption and text.
void TraceUiEvent(const std::string& kind, const std::string& caption, const std::string& text);

}  // namespace ui
