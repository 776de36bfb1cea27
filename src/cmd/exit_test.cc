/*
 * Death tests for the fatal exits: each runs an exit in a child process and checks its status and
 * its exact standard error. One test checks that output buffered for standard output survives the
 * exit. Another checks that a JOURNAL_STREAM naming standard error makes every line carry the
 * error priority. The last checks how exitWithException turns each kind of exception into its
 * cause.
 */
#include "cmd/exit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace thrum::cmd {
namespace {

using ::testing::StrEq;

TEST(ExitWithErrorDeathTest, WritesTheTextAloneAndKeepsEarlierOutput) {
  // The child writes this file and ends, and the parent reads it after EXPECT_EXIT returns, so it
  // sees only what the exit wrote out before _exit.
  const std::string stdout_path = ::testing::TempDir() + "thrum_exit_with_error_stdout";
  EXPECT_EXIT(
      {
        // A file makes standard output fully buffered, as a pipe would.
        if (std::freopen(stdout_path.c_str(), "w", stdout) == nullptr) std::abort();
        std::printf("Using config file: /tmp/thrum.toml\n");
        std::cout << "written through iostream\n";
        exitWithError("Invalid mem threshold: 2XB. bad unit\nsecond line");
      },
      ::testing::ExitedWithCode(1), StrEq("Invalid mem threshold: 2XB. bad unit\nsecond line"));
  // Both lines arriving shows that the exit wrote out stdio's buffer and the iostream output,
  // which _exit alone would drop.
  std::ifstream written(stdout_path);
  std::stringstream content;
  content << written.rdbuf();
  EXPECT_EQ(content.str(), "Using config file: /tmp/thrum.toml\nwritten through iostream\n");
  std::remove(stdout_path.c_str());
}

// When standard error is the journal, every line of the text carries the error
// priority, which the journal strips from each line it stores.
TEST(ExitWithErrorDeathTest, EachLineGetsTheErrorPriorityInTheJournal) {
  // JOURNAL_STREAM is set to standard error's own device and inode, and that match is what makes
  // the exit treat standard error as the journal.
  EXPECT_EXIT(
      {
        struct stat st {};
        if (fstat(STDERR_FILENO, &st) != 0) std::abort();
        const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        setenv("JOURNAL_STREAM", stream.c_str(), 1);
        exitWithError("Invalid mem threshold: 2XB. bad unit\nsecond line");
      },
      ::testing::ExitedWithCode(1),
      StrEq("<3>Invalid mem threshold: 2XB. bad unit\n<3>second line"));
}

// The four causes are bad_alloc's fixed text, what() for system_error and runtime_error, and for a
// thrown int, which has no what(), the text "unknown exception".
TEST(ExitWithErrorDeathTest, AnExceptionGivesItsCauseAfterTheContext) {
  struct Case {
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "Cannot start the x: out of memory"},
      {std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())),
       "Cannot start the x: Resource temporarily unavailable"},
      {std::make_exception_ptr(std::runtime_error("odd")), "Cannot start the x: odd"},
      {std::make_exception_ptr(42), "Cannot start the x: unknown exception"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(exitWithException("Cannot start the x", c.error), ::testing::ExitedWithCode(1),
                StrEq(c.text));
  }
}

}  // namespace
}  // namespace thrum::cmd
