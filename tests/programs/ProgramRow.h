// One built program for quarvel_program_tests: its name, the path of its .exe and its file description.
#pragma once

#include <ostream>

struct TProgramRow {
  const char* name;
  const char* path;
  const char* description;
};

// Test names and failure lines show the program's name.
inline void PrintTo(const TProgramRow& row, std::ostream* os) { *os << row.name; }
