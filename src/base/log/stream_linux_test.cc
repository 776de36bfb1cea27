#include "base/log/stream_linux.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace thrum::log {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A pipe whose buffer is full and that nobody reads yet; the read end is
// non-blocking, so that the test can empty it.
class FullPipe {
 public:
  FullPipe() {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, '.');
    while (write(fds_[1], chunk.data(), chunk.size()) > 0) {
    }
    fcntl(fds_[1], F_SETFL, 0);  // blocking again, as a stream is handed over
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~FullPipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int write_fd() const { return fds_[1]; }

  // Reads what the pipe holds, without the filler, until `want` bytes came or
  // `bound` passed.
  std::string ReadLines(size_t want, milliseconds bound = milliseconds(10000)) {
    const Clock::time_point deadline = Clock::now() + bound;
    std::string got;
    char buf[65536];
    while (got.size() < want && Clock::now() < deadline) {
      pollfd p{fds_[0], POLLIN, 0};
      poll(&p, 1, 20);
      for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) got.append(buf, n);
      got.erase(0, got.find_first_not_of('.'));  // the filler, or all when only that came
    }
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::string Dropped(std::uint64_t n) { return "dropped " + std::to_string(n) + "\n"; }

TEST(StreamTest, AFullStreamNeverHoldsTheWriterAndTellsTheGapOnceItDrains) {
  FullPipe pipe;
  Stream stream({.fd = pipe.write_fd(), .max_bytes = 8, .dropped_text = Dropped});
  const Clock::time_point start = Clock::now();
  // The first line is taken out to be written and blocks the stream's thread;
  // the second fills the queue; the next three find no room.
  EXPECT_TRUE(stream.Write("1:a\n"));
  EXPECT_TRUE(stream.Write("2:b\n"));
  EXPECT_FALSE(stream.Write("3:c\n"));
  EXPECT_FALSE(stream.Write("4:d\n"));
  EXPECT_FALSE(stream.Write("5:e\n"));
  EXPECT_FALSE(stream.Drain(Clock::now() + milliseconds(50)));
  EXPECT_LT(Clock::now() - start, milliseconds(2000));  // nothing waited on the pipe
  EXPECT_EQ(stream.dropped(), 3u);

  // Once the pipe is read, the queued lines come in order and the gap is told.
  const std::string want = "1:a\n2:b\n" + Dropped(3);
  EXPECT_EQ(pipe.ReadLines(want.size()), want);
  EXPECT_TRUE(stream.Drain(Clock::now() + milliseconds(10000)));
  // Later lines follow, without a second notice.
  EXPECT_TRUE(stream.Write("6:f\n"));
  EXPECT_TRUE(stream.Drain(Clock::now() + milliseconds(10000)));
  EXPECT_EQ(pipe.ReadLines(4), "6:f\n");
}

TEST(StreamTest, LastWordsComeAfterEveryLineAndWaitOnlyUntilTheDeadline) {
  FullPipe pipe;
  Stream stream({.fd = pipe.write_fd(), .max_bytes = 4, .dropped_text = Dropped});
  EXPECT_TRUE(stream.Write("1:a\n"));
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(stream.WriteLast("the end\n", Clock::now() + milliseconds(200)));
  EXPECT_GE(Clock::now() - start, milliseconds(200));
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  EXPECT_EQ(pipe.ReadLines(12), "1:a\nthe end\n");
}

}  // namespace
}  // namespace thrum::log
