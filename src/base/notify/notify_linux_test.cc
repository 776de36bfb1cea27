#include "base/notify/notify_linux.h"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/test_env.h"

namespace thrum::notify {
namespace {

TEST(NotifierTest, SendsToAPathAndToAnAbstractName) {
  testutil::TempDir dir;
  const std::string abstract = "@thrum-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {dir.path() + "/notify", abstract}) {
    testutil::DatagramSink manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    Result<Notifier> n = Notifier::Open(name.c_str());
    ASSERT_FALSE(n.err) << n.err.message();
    ASSERT_TRUE(n.value.enabled());
    EXPECT_FALSE(n.value.Send("READY=1"));
    EXPECT_FALSE(n.value.Send("STATUS=two words\nWATCHDOG=1"));
    EXPECT_EQ(manager.Next(), "READY=1") << name;
    EXPECT_EQ(manager.Next(), "STATUS=two words\nWATCHDOG=1") << name;
  }
}

TEST(NotifierTest, UnsetOrBadAddressSendsNothing) {
  struct Case {
    const char* address;
    std::string error;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"run/notify", "NOTIFY_SOCKET: not an absolute path or abstract name: run/notify"},
      {"vsock:2:9", "NOTIFY_SOCKET: not an absolute path or abstract name: vsock:2:9"},
  };
  for (const Case& c : cases) {
    Result<Notifier> n = Notifier::Open(c.address);
    EXPECT_EQ(n.err.message(), c.error) << (c.address ? c.address : "(unset)");
    EXPECT_FALSE(n.value.enabled());
    EXPECT_FALSE(n.value.Send("READY=1"));  // nothing to send to, and no error
  }
  const std::string long_path = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
  EXPECT_EQ(Notifier::Open(long_path.c_str()).err.message(),
            "NOTIFY_SOCKET: name too long: " + long_path);
}

TEST(NotifierTest, AManagerThatIsGoneIsAnErrorNamingTheField) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "/gone";
  Result<Notifier> n = Notifier::Open(path.c_str());
  ASSERT_TRUE(n.value.enabled());
  EXPECT_EQ(n.value.Send("READY=1\nSTATUS=x").message(),
            "Cannot notify READY=1: no such file or directory");
}

TEST(NotifierTest, FieldValueCannotAddAField) {
  EXPECT_EQ(Field("STATUS", "ok"), "STATUS=ok");
  EXPECT_EQ(Field("STATUS", "a\nREADY=1\r\tb\x7f"), "STATUS=a READY=1  b ");
  EXPECT_EQ(Field("STATUS", "caf\xc3\xa9"), "STATUS=caf\xc3\xa9");  // UTF-8 kept
}

TEST(WatchdogIntervalTest, ReadsTheIntervalMeantForThisProcess) {
  using std::chrono::microseconds;
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<microseconds> want;
    bool invalid = false;  // one warning, then no keep-alives
  } cases[] = {
      {"20000000", nullptr, microseconds(20000000)},
      {"20000000", "", microseconds(20000000)},
      {"20000000", "77", microseconds(20000000)},
      {"20000000", "78", std::nullopt},  // another process's
      {"20000000", "x", std::nullopt},
      {"1", "78", std::nullopt},  // another process's, whatever its value
      {nullptr, nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
      {"1000000", nullptr, microseconds(1000000)},                // the floor
      {"31622400000000", nullptr, microseconds(31622400000000)},  // the ceiling
      {"999999", nullptr, std::nullopt, true},
      {"1", nullptr, std::nullopt, true},
      {"100", nullptr, std::nullopt, true},
      {"31622400000001", nullptr, std::nullopt, true},
      {"9223372036854776", nullptr, std::nullopt, true},  // overflows in nanoseconds
      {"0", nullptr, std::nullopt, true},
      {"-5", nullptr, std::nullopt, true},
      {"20s", nullptr, std::nullopt, true},
      {"99999999999999999999999", nullptr, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto got = WatchdogInterval(c.usec, c.pid, 77);
    const std::string name =
        std::string(c.usec ? c.usec : "(unset)") + " pid " + (c.pid ? c.pid : "(unset)");
    EXPECT_EQ(got.value, c.want) << name;
    EXPECT_EQ(static_cast<bool>(got.err), c.invalid) << name;
  }
  EXPECT_EQ(WatchdogInterval("100", nullptr, 77).err.message(),
            "WATCHDOG_USEC: not an interval from 1s to 8784h: 100; sending no keep-alives");
}

// A manager that stops reading cannot hold the sender: once its queue is full
// a send fails at once. Run in a child that an alarm ends should a send block.
TEST(NotifierTest, ASendToAFullQueueFailsAtOnce) {
  EXPECT_EXIT(
      {
        const std::string name = "@thrum-notify-full-" + std::to_string(::getpid());
        testutil::DatagramSink manager(name);  // never read
        Result<Notifier> n = Notifier::Open(name.c_str());
        if (!manager.bound() || n.err) std::_Exit(3);
        ::alarm(10);
        for (int i = 0; i < 100000; ++i) {
          const Error err = n.value.Send("STATUS=" + std::string(1000, 'x'));
          if (err) {
            std::fprintf(stderr, "%s\n", err.message().c_str());
            std::_Exit(0);
          }
        }
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(0), "Cannot notify STATUS=x+: resource temporarily unavailable");
}

}  // namespace
}  // namespace thrum::notify
