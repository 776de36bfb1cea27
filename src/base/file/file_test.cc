/*
 * Tests for the file helpers: ErrnoText's lower-case system texts, FileBuffer's growth, release of
 * memory and size limit, its refusal of FIFOs, devices and directories, ReadFile's bound, and
 * WriteAll and WriteAllWithin on pipes. Each FileBuffer test reuses one buffer over several reads,
 * so every read also checks that nothing from the read before it shows in content().
 */
#include "base/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_env.h"

namespace thrum::file {
namespace {

// Binary mode keeps the bytes exactly as given; the stream is a temporary, so it is flushed and
// closed at the end of the statement.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ErrnoTextTest, LowerCaseSystemText) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EFBIG), "file too large");
  // 9999 has no system text here, so the fallback form that quotes the number is expected.
  EXPECT_EQ(ErrnoText(9999), "unknown error 9999");
}

TEST(FileBufferTest, GrowsGivesTheMemoryBackAndStopsAtItsLimit) {
  testutil::TempDir dir;
  // 3 MiB is far past kInitialBytes, so the buffer must double repeatedly from 4096, and past
  // kKeptBytes, so the next read must give the memory back.
  const std::string big(3 << 20, 'x');
  WriteText(dir.path() + "/big", big);
  WriteText(dir.path() + "/small", "small");
  FileBuffer buf;
  ASSERT_FALSE(buf.Read(AT_FDCWD, (dir.path() + "/big").c_str()));
  EXPECT_EQ(buf.content(), big);
  ASSERT_FALSE(buf.Read(AT_FDCWD, (dir.path() + "/small").c_str()));
  EXPECT_EQ(buf.content(), "small");
  // Capacity back within kKeptBytes after the small read shows that the multi-megabyte buffer was
  // released.
  EXPECT_LE(buf.capacity(), FileBuffer::kKeptBytes);

  // With a limit of 100, a file of exactly 100 bytes must still read whole, while 101 bytes must
  // fail with EFBIG.
  FileBuffer limited(100);
  WriteText(dir.path() + "/at_limit", std::string(100, 'y'));
  WriteText(dir.path() + "/beyond", std::string(101, 'z'));
  ASSERT_FALSE(limited.Read(AT_FDCWD, (dir.path() + "/at_limit").c_str()));
  EXPECT_EQ(limited.content(), std::string(100, 'y'));
  const auto failure = limited.Read(AT_FDCWD, (dir.path() + "/beyond").c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Text("beyond"), "read beyond: file too large");
  // A failed read leaves content() empty, not holding the 100 bytes of the previous read.
  EXPECT_EQ(limited.content(), "");
}

TEST(FileBufferTest, OnlyRegularFilesAreRead) {
  testutil::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string held = dir.path() + "/held";
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  // Opening read-write with O_NONBLOCK attaches a writer without blocking, so a read of held gives
  // EAGAIN, whereas fifo, which has no writer, reads as nothing at all.
  const int writer = ::open(held.c_str(), O_RDWR | O_NONBLOCK);  // a writer that writes nothing
  ASSERT_GE(writer, 0);
  // The two FIFOs cover the two first-read outcomes that lead FileBuffer to check the kind; the
  // directory fails at read with EISDIR, and the missing path fails at open.
  const struct {
    std::string path, want;
  } cases[] = {
      {fifo, "open " + fifo + ": not a regular file"},  // would block without O_NONBLOCK
      {held, "open " + held + ": not a regular file"},  // EAGAIN
      {"/dev/null", "open /dev/null: not a regular file"},
      {"/dev/zero", "open /dev/zero: not a regular file"},  // never ends
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {dir.path() + "/none", "open " + dir.path() + "/none: no such file or directory"},
  };
  FileBuffer buf;
  for (const auto& c : cases) {
    const auto failure = buf.Read(AT_FDCWD, c.path.c_str());
    ASSERT_TRUE(failure) << c.path;
    EXPECT_EQ(failure->Text(c.path), c.want);
  }
  ::close(writer);
}

TEST(ReadFileTest, WholeFileOrError) {
  testutil::TempDir dir;
  WriteText(dir.path() + "/f", "a = 1\n");
  // A limit equal to the file's 6 bytes reads it; a limit of 5 gives the too-large text.
  const Result<std::string> got = ReadFile(dir.path() + "/f", 6);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, "a = 1\n");
  EXPECT_EQ(ReadFile(dir.path() + "/f", 5).err.message(),
            "read " + dir.path() + "/f: file too large");
}

TEST(WriteAllTest, WritesEverythingOrFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(WriteAll(fds[1], "line\n"));
  char got[8] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "line\n");
  ::close(fds[0]);
  ::close(fds[1]);
  // The descriptor is already closed, so the write fails and WriteAll must return false.
  EXPECT_FALSE(WriteAll(fds[1], "x"));  // closed descriptor
}

// A pipe nobody reads: the write gives up at its bound instead of blocking, and
// a pipe with room takes the whole text, in pieces larger than one.
TEST(WriteAllWithinTest, EndsAtItsBoundOnAFullPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const std::string text(10000, 'x');
  // 10000 bytes fit in a fresh pipe, so the call ends well within 100 ms, in pieces of 4096, 4096
  // and 1808 bytes.
  EXPECT_TRUE(WriteAllWithin(fds[1], text, std::chrono::milliseconds(100)));
  std::string got(text.size(), '\0');
  ASSERT_EQ(read(fds[0], got.data(), got.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(got, text);

  // The descriptor is made non-blocking only while filling, so the loop ends at EAGAIN once the
  // pipe is full; the flag is cleared again so WriteAllWithin faces an ordinary blocking
  // descriptor.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  while (write(fds[1], text.data(), text.size()) > 0) {
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  // With the pipe full and nobody reading, Writable must say no, and WriteAllWithin must give up
  // after 100 ms instead of blocking.
  EXPECT_FALSE(Writable(fds[1]));
  EXPECT_FALSE(WriteAllWithin(fds[1], text, std::chrono::milliseconds(100)));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace thrum::file
