/*
 * Opens the C library by name, binds typed function pointers from it, and checks the error texts
 * for a missing function and a missing library.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "util/shared_library.hpp"

namespace vantrel::util {
namespace {

TEST(SharedLibrary, TakesTypedFunctionsAndNamesWhatIsMissing) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.has_value()) << libc.error();
  // The slot takes its type from the real declaration, so the call through it has the right
  // signature.
  decltype(&::getpid) own_pid = nullptr;
  decltype(&::getppid) parent_pid = nullptr;
  // Has to stop the test on failure, since the slots would still be null when called below.
  ASSERT_TRUE(libc->bind(function(own_pid, "getpid"), function(parent_pid, "getppid")));
  EXPECT_EQ(own_pid(), ::getpid());
  EXPECT_EQ(parent_pid(), ::getppid());

  // One missing function fails the whole set and is named; the slots before it may be set.
  decltype(&::getpid) missing = nullptr;
  const Status lacking = libc->bind(function(own_pid, "getpid"),
                                    function(missing, "vantrel_no_such_function"));
  ASSERT_FALSE(lacking);
  // Only the start is compared, because the text in the parentheses is left open here.
  EXPECT_TRUE(lacking.error().starts_with(
      "the library libc.so.6 lacks the function vantrel_no_such_function ("))
      << lacking.error();
  EXPECT_EQ(missing, nullptr);

  auto absent = SharedLibrary::open("libvantrel-absent.so.0");
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().starts_with("the library libvantrel-absent.so.0 could not be loaded ("))
      << absent.error();
}

}  // namespace
}  // namespace vantrel::util
