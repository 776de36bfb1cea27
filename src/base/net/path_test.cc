/*
 * Checks CleanPath against a table of inputs and expected results, covering empty and dot paths,
 * repeated slashes, ".." in rooted and relative paths, and names that only contain dots.
 */
#include "base/net/path.h"

#include <gtest/gtest.h>

namespace thrum::net {
namespace {

TEST(CleanPathTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"//internal//services/./usage", "/internal/services/usage"},
      {"internal/services/usage", "internal/services/usage"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"..a/.b/c..", "..a/.b/c.."},
      {"internal/services?host_name=my+host%2F1", "internal/services?host_name=my+host%2F1"},
  };
  for (const auto& [in, want] : cases) {
    // The input is streamed into the failure message to name the failing row.
    EXPECT_EQ(CleanPath(in), want) << in;
  }
}

}  // namespace
}  // namespace thrum::net
