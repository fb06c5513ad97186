#include "common/error_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "support/temp_dir.h"

namespace kwart {
namespace {

// A name written into the log stays one line whatever bytes it holds.
TEST(ErrorLog, LoggableTextHasNoControlCharacters) {
  struct Row {
    std::string_view text;
    std::string_view logged;
  };
  static constexpr std::array rows = {
      Row{"A.PLT", "A.PLT"},
      Row{"nl\nx.PLT", "nl\\x0Ax.PLT"},
      Row{"cr\rx\x7f", "cr\\x0Dx\\x7F"},
      Row{"back\\slash", "back\\x5Cslash"},
      Row{"\xff\xfe.PLT", "\xff\xfe.PLT"},
  };
  for (const auto& [text, logged] : rows) EXPECT_EQ(loggable(text), logged) << logged;
}

// An errors.log that is no regular file is never opened: a link would carry the log into a
// file elsewhere, and opening a pipe would block the start-up until someone read it. The log
// then lives in memory only.
TEST(ErrorLog, OpensOnlyARegularFile) {
  struct Row {
    std::string_view what;
    int (*make)(const test::TempDir&);
  };
  static constexpr std::array rows = {
      Row{"symbolic link",
          [](const test::TempDir& t) {
            return ::symlink(t.file("elsewhere.txt").c_str(), t.file("errors.log").c_str());
          }},
      Row{"pipe",
          [](const test::TempDir& t) { return ::mkfifo(t.file("errors.log").c_str(), 0644); }},
  };
  for (const auto& [what, make] : rows) {
    test::TempDir temp;
    temp.write("elsewhere.txt", "untouched\n");
    ASSERT_EQ(make(temp), 0) << what;
    // In a child, so that an open that blocks ends in the alarm rather than a hung test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(5);
      const int dir_fd = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ErrorLog log;
      const bool opened = log.open(dir_fd);
      log.write_line("a line");
      ::_exit(!opened && log.lines().size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
    EXPECT_EQ(temp.read("elsewhere.txt"), "untouched\n") << what;
  }
}

}  // namespace
}  // namespace kwart
