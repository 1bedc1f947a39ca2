// GoogleTest's name for a row of a parameterised table.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quarvel::test {

// The row's `what` text, every character other than a letter or digit as '_':
//   INSTANTIATE_TEST_SUITE_P(TIdFTP, LogInTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
      name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

}  // namespace quarvel::test
