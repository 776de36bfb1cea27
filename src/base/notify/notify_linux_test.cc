#include "base/notify/notify_linux.h"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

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
  } cases[] = {
      {"20000000", nullptr, microseconds(20000000)},
      {"20000000", "", microseconds(20000000)},
      {"20000000", "77", microseconds(20000000)},
      {"20000000", "78", std::nullopt},  // another process's
      {"20000000", "x", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
      {"0", nullptr, std::nullopt},
      {"-5", nullptr, std::nullopt},
      {"20s", nullptr, std::nullopt},
      {"99999999999999999999999", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WatchdogInterval(c.usec, c.pid, 77), c.want)
        << (c.usec ? c.usec : "(unset)") << " pid " << (c.pid ? c.pid : "(unset)");
  }
}

}  // namespace
}  // namespace thrum::notify
