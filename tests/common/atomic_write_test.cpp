#include "common/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace kwart {
namespace {

int file_count(const std::string& folder) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  return files;
}

// Files this thread writes may grow to `bytes` only, and a longer write fails (EFBIG) instead
// of ending the program: a full disk without a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST(AtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("status.log", "old content\n");
  bool written = true;
  int error = 0;
  {
    FileSizeLimit limit(16);
    written = write_file_atomic(dir.fd(), "status.log", std::string(4096, 'x'), true);
    error = errno;
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EFBIG);  // the cause reaches the caller, not the clean-up's errno
  EXPECT_EQ(temp.read("status.log"), "old content\n");
  EXPECT_EQ(file_count(temp.path()), 1);

  ASSERT_TRUE(write_file_atomic(dir.fd(), "status.log", "new content\n", false));
  EXPECT_EQ(temp.read("status.log"), "new content\n");
  EXPECT_EQ(file_count(temp.path()), 1);
}

TEST(AtomicWrite, ATemporaryFileGoesUnlessRenamedAndIsNamedForItsWriter) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  std::string name;
  {
    std::optional<TempFile> file = TempFile::create(dir.fd(), "~kwcp", 0600);
    ASSERT_TRUE(file);
    name = file->name();
    EXPECT_EQ(temp_file_owner(name), static_cast<int>(::getpid())) << name;
    EXPECT_TRUE(temp.exists(name));
  }
  EXPECT_FALSE(temp.exists(name));  // dropped without a rename: removed

  std::filesystem::create_directory(temp.file("sub"));
  std::optional<TempFile> file = TempFile::create(dir.fd(), "~kw", 0666, "sub/");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->name().starts_with("sub/~kw")) << file->name();
  ASSERT_TRUE(write_all(file->fd(), "joined"));
  ASSERT_TRUE(file->close(false));
  ASSERT_TRUE(file->rename_over("sub/T1.0$$"));
  file.reset();
  EXPECT_EQ(temp.read("sub/T1.0$$"), "joined");
  EXPECT_EQ(file_count(temp.file("sub")), 1);
}

}  // namespace
}  // namespace kwart
