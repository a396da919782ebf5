#pragma once
// The error text of a result, or a marker when it holds a value, for comparing in tests:
//   EXPECT_EQ(test::error_of(operation()), "Failed to ...");
#include <string>

#include "util/result.hpp"

namespace vantrel::test {

template <class T>
std::string error_of(const Result<T>& result) {
  return result.has_value() ? std::string("<no error>") : result.error();
}

}  // namespace vantrel::test
