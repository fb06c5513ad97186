// The headless server's journal lines: one per event, with the time, in words; the
// question it answers by itself for a client's delete request is reported as what it did;
// under the systemd journal each line carries its syslog priority.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <string>
#include <string_view>

#include "headless/event_journal.h"
#include "support/kwart_process.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::FrontEnd;
using test::KwartProcess;
using test::TempDir;

struct LineRow {
  std::string_view name;
  ServerEvent event;
  std::string_view line;  // at 2026-12-23 15:10:07, outside the journal
};

const std::array line_rows = {
    LineRow{"started",
            {ServerEventKind::started, "A.PLT", "anna", -1, 300, 1.5, "", "", 0},
            "kwart: 2026-12-23 15:10:07 started A.PLT for anna, estimate 0:05:00"},
    LineRow{"started_unknown",
            {ServerEventKind::started, "X.0$$", "", -1, -1, -1, "", "", 0},
            "kwart: 2026-12-23 15:10:07 started X.0$$"},
    LineRow{"plotted",
            {ServerEventKind::plotted, "A.PLT", "anna", 3725, 300, 1.5, "", "", 0},
            "kwart: 2026-12-23 15:10:07 plotted A.PLT in 1:02:05 for anna, estimate 0:05:00"},
    LineRow{"failed",
            {ServerEventKind::failed, "B.PLT", "", 4, -1, -1,
             "the plot command left error.log\r\nbehind", "", 0},
            "kwart: 2026-12-23 15:10:07 failed B.PLT after 0:00:04: the plot command left "
            "error.log  behind; kept at the head of the queue, plotting switched off"},
    LineRow{"retry",
            {ServerEventKind::retry, "", "", -1, -1, -1, "", "", 3},
            "kwart: 2026-12-23 15:10:07 retry 3: plotting switched on again"},
    LineRow{"request",
            {ServerEventKind::request, "C.PLT", "", -1, -1, -1, "",
             "client asked to delete C.PLT: deleted", 0},
            "kwart: 2026-12-23 15:10:07 client asked to delete C.PLT: deleted"},
};

TEST(JournalLine, OneLineInWordsPerEvent) {
  const LocalTime when{2026, 12, 23, 15, 10, 7, 0, 3};
  for (const LineRow& row : line_rows) {
    EXPECT_EQ(journal_line(row.event, when, false), row.line) << row.name;
  }
  EXPECT_EQ(journal_line(line_rows[3].event, when, true).substr(0, 10), "<3>kwart: ");
  EXPECT_EQ(journal_line(line_rows[0].event, when, true).substr(0, 10), "<6>kwart: ");
  EXPECT_EQ(journal_line(line_rows[4].event, when, true).substr(0, 10), "<4>kwart: ");
}

TEST(JournalLine, JournalStreamMustNameStandardError) {
  struct stat st {};
  ASSERT_EQ(::fstat(2, &st), 0);
  const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(stderr_is_journal(own.c_str()));
  EXPECT_FALSE(stderr_is_journal(other.c_str()));
  EXPECT_FALSE(stderr_is_journal(nullptr));
  EXPECT_FALSE(stderr_is_journal(""));
  EXPECT_FALSE(stderr_is_journal((own + "x").c_str()));
}

// kwartctl with XDG_RUNTIME_DIR of the test; gives its exit code.
int kwartctl(const std::vector<std::string>& args) {
  std::vector<std::string> words = {std::string(KWART_BINARY_DIR) + "/bin/kwartctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class EventJournalTest : public ::testing::Test {
 protected:
  bool logged(std::string_view part, double seconds = 30) {
    return test::wait_in_dir(
        tools.path(), [&] { return tools.read("stderr.txt").find(part) != std::string::npos; },
        seconds);
  }
  std::string log() const { return tools.read("stderr.txt"); }
  TempDir spool;
  TempDir runtime;
  TempDir tools;
  KwartProcess kwart;
};

TEST_F(EventJournalTest, JobsAndRequestsAreToldInWords) {
  spool.write("kwart.ini",
              "[KWART]\nACTIVE=0\nSETTLESECONDS=0\nPLOTTIMER=1\nCOMMAND=/bin/true %d\n"
              "PLOTBYTES=1000\nPLOTSECONDS=10\nPLOTMMETER=1000\n");  // statistics: an estimate
  spool.write("A.PLT", std::string(500, 'x'));
  spool.write("A.job", "[DATA]\nUSER=anna\n");
  spool.set_mtime_epoch("A.PLT", 1700000001);
  spool.write("B.PLT", "IN;");
  spool.set_mtime_epoch("B.PLT", 1700000002);
  ASSERT_TRUE(
      kwart.start(FrontEnd::headless, spool.path(), runtime.path(), tools.file("stderr.txt")));
  ASSERT_TRUE(test::wait_in_dir(spool.path(), [&] {
    return spool.exists("content.log") &&
           spool.read("content.log").find("B.PLT") != std::string::npos;
  })) << log();

  EXPECT_EQ(kwartctl({"-C", spool.path(), "-y", "delete", "B.PLT"}), 0);
  EXPECT_TRUE(logged("client asked to delete B.PLT: deleted")) << log();
  EXPECT_EQ(log().find("wirklich"), std::string::npos) << "a question in the log:\n" << log();
  EXPECT_EQ(kwartctl({"-C", spool.path(), "on"}), 0);
  EXPECT_TRUE(logged("client asked to switch plotting on: plotting on")) << log();
  EXPECT_TRUE(logged(" started A.PLT for anna, estimate ")) << log();
  EXPECT_TRUE(logged(" plotted A.PLT in 0:00:0")) << log();
  EXPECT_TRUE(logged(" queue empty")) << log();
  EXPECT_EQ(log().find("<6>"), std::string::npos) << "priorities outside the journal";

  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(30), 0) << log();
}

TEST_F(EventJournalTest, UnderTheJournalEachLineCarriesItsPriority) {
  spool.write("kwart.ini",
              "[KWART]\nACTIVE=1\nSETTLESECONDS=0\nPLOTTIMER=1\nCOMMAND=/bin/false %d\n"
              "[HOOKS]\nON_FAIL=/nonexistent/kwart-hook\n");
  spool.write("F.PLT", "IN;");
  // The server's standard error is this file, truncated in place: its inode stays.
  tools.write("stderr.txt", "");
  struct stat st {};
  ASSERT_EQ(::stat(tools.file("stderr.txt").c_str(), &st), 0);
  const std::string stream =
      "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  ASSERT_TRUE(kwart.start(FrontEnd::headless, spool.path(), runtime.path(),
                          tools.file("stderr.txt"), {stream}));
  EXPECT_TRUE(logged("<6>kwart: ")) << log();
  EXPECT_TRUE(logged(" started F.PLT")) << log();
  EXPECT_TRUE(logged("<3>kwart: ")) << log();
  EXPECT_TRUE(logged(" failed F.PLT after 0:00:0")) << log();
  EXPECT_NE(log().find("the plot command failed or could not start"), std::string::npos) << log();
  // Diagnostics of errors.log reach the journal as warnings.
  EXPECT_TRUE(logged("<4>hook ON_FAIL cannot start: /nonexistent/kwart-hook")) << log();
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(30), 0) << log();
}

}  // namespace
}  // namespace kwart
