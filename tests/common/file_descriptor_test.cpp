#include "common/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace kwart {
namespace {

TEST(FileDescriptor, ClosesWhatItOwnsAndGivesUpWhatItReleases) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    UniqueFd reader(pipe_fds[0]);
    UniqueFd moved(std::move(reader));
    EXPECT_FALSE(reader.valid());
    EXPECT_EQ(moved.get(), pipe_fds[0]);
  }
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);  // closed once, by the owner it moved to
  UniqueFd writer(pipe_fds[1]);
  const int kept = writer.release();
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);
  ::close(kept);
}

TEST(FileDescriptor, ReadAllAndWriteAllMoveMoreThanOnePipeBuffer) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  UniqueFd reader(pipe_fds[0]);
  UniqueFd writer(pipe_fds[1]);
  std::string text(300000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    reader.reset();
    ::_exit(write_all(writer.get(), text) ? 0 : 1);
  }
  writer.reset();
  const std::optional<std::string> got = read_all(reader.get());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, text);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST(FileDescriptor, ReadAllStopsAtItsLimitAndWriteAllReportsABrokenPipe) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  UniqueFd reader(pipe_fds[0]);
  UniqueFd writer(pipe_fds[1]);
  ASSERT_TRUE(write_all(writer.get(), "0123456789"));
  EXPECT_EQ(read_all(reader.get(), 4), "0123");
  reader.reset();
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(write_all(writer.get(), "more"));
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace kwart
