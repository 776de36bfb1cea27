#include "base/memory/release_linux.h"

#include <gtest/gtest.h>

#include <string>

namespace thrum::memory {
namespace {

int NotInlined(int x) __attribute__((noinline));
int NotInlined(int x) { return x * 7 + 1; }

// The pages dropped are code and constants of the program and its libraries;
// data written at run time, relocated pointers and the code must read as before.
TEST(ReleaseLoadedCodeTest, CodeConstantsAndDataStayIntact) {
  static const char kConstant[] = "read-only data of the program";
  static std::string* written = nullptr;
  written = new std::string("written after start");
  static int counter = 0;
  counter = 41;

  ASSERT_FALSE(ReleaseLoadedCode());
  ASSERT_FALSE(ReleaseLoadedCode());  // again, over pages mapped back meanwhile

  EXPECT_EQ(NotInlined(6), 43);
  EXPECT_STREQ(kConstant, "read-only data of the program");
  EXPECT_EQ(*written, "written after start");
  EXPECT_EQ(++counter, 42);
  EXPECT_EQ(std::to_string(counter), "42");  // through the C++ library's relocations
  delete written;
}

}  // namespace
}  // namespace thrum::memory
