// Which files of the spool directory become jobs, when, and in which order: only complete
// files, never the server's own files or names that would be taken for something else, oldest
// first by their real age; and how such a job reaches the plot command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dir_list.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "queue_fixture.h"
#include "server/queue_cycle.h"
#include "support/berlin_time.h"
#include "support/env_scope.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
constexpr std::string_view stop = "--------- Stop";
constexpr std::uint32_t second = 1000;

class JobIntakeTest : public test::ServerFixture {
 protected:
  void make_sparse(std::string_view name, std::int64_t size) const {
    const int fd = ::open(spool.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
};

// One server per row of a table.
class IntakeRun : public test::ServerFixture {
 public:
  void TestBody() override {}
  // Starts a server with a poll tick every second and `settings`, a complete file waiting in
  // the spool directory; gives the tick (1, 2, ...) at which it was queued, 0 when not within
  // twelve ticks.
  int tick_taking(std::string_view settings, std::uint32_t start_tick) {
    clock.set_tick(start_tick);
    write_settings("PLOTTIMER=1\n" + std::string(settings));
    spool_file("A.PLT", "IN;");
    start();
    for (int tick = 1; tick <= 12; ++tick) {
      run_for(second);
      if (!queue().empty()) return tick;
    }
    return 0;
  }
};

TEST(JobIntakeSettle, ACompleteFileIsTakenAtTheFirstTickAfterTheSettleTime) {
  struct Row {
    std::string_view settings;
    std::uint32_t start_tick;
    int tick;
  };
  static constexpr std::array rows = {
      Row{"", 1000, 3},  // first seen at tick 1, two seconds later at tick 3
      Row{"SETTLESECONDS=1\n", 1000, 2},
      Row{"SETTLESECONDS=5\n", 1000, 6},
      Row{"SETTLESECONDS=0\n", 1000, 1},   // switched off: taken at first sight
      Row{"SETTLESECONDS=-4\n", 1000, 1},  // held at 0
      Row{"SETTLESECONDS=3600\n", 1000, 0},
      Row{"", 0xFFFFF000u, 3},  // the tick wraps around meanwhile
  };
  for (const auto& [settings, start_tick, tick] : rows) {
    IntakeRun run;
    EXPECT_EQ(run.tick_taking(settings, start_tick), tick) << settings << " from " << start_tick;
  }
}

TEST_F(JobIntakeTest, AFileStillBeingWrittenWaitsUntilItHasStoodStillForTheSettleTime) {
  write_settings("PLOTTIMER=1\n");
  start();
  spool.write("A.PLT", "IN;");
  run_for(second);  // first seen
  EXPECT_TRUE(queue().empty());

  spool.write("A.PLT", "IN;SP1;");  // grows
  run_for(second);
  EXPECT_TRUE(queue().empty());
  spool.set_mtime_epoch("A.PLT", 1700000000);  // written again, same size
  run_for(second);
  EXPECT_TRUE(queue().empty());
  run_for(second);  // unchanged for one second
  EXPECT_TRUE(queue().empty());
  run_for(second);  // and for two
  EXPECT_EQ(queue(), Items{"A.PLT"});
  EXPECT_EQ(spool.read("content.log"), "A.PLT\n");
  EXPECT_EQ(server.state.settling.size(), 0u) << "a queued file is no longer watched";
}

TEST_F(JobIntakeTest, TheWatchForgetsFilesThatWentOrAreNoJobs) {
  write_settings("PLOTTIMER=1\n");
  start();
  for (std::string_view name : {"A.PLT", "B.PLT", "C.PLT", "C.job", "notes.log"}) {
    spool.write(name, "x");
  }
  run_for(second);
  EXPECT_EQ(server.state.settling.size(), 3u) << "job and log files are never watched";
  ::unlink(spool.file("A.PLT").c_str());
  ::unlink(spool.file("B.PLT").c_str());
  run_for(second);
  EXPECT_EQ(server.state.settling.size(), 1u);
  run_for(second);
  EXPECT_EQ(queue(), Items{"C.PLT"});
  EXPECT_EQ(server.state.settling.size(), 0u);
}

TEST(JobFilter, LongNamesThatAreNeverJobs) {
  struct Row {
    std::string_view file;
    bool job;
    bool job_in_manager_mode;
  };
  static constexpr std::array rows = {
      Row{"-------x.plt", false, false},  // would be taken for a stop marker
      Row{"--------- Stop", false, false},
      Row{"-------", false, false},
      Row{"------x.plt", true, true},  // six hyphens: a plain name
      Row{"-v.plt", true, true},
      Row{"..job", false, false},  // the job file of the entry "..plt"
      Row{"...log", false, false},
      Row{"..ini", false, false},
      Row{"..JOB", false, false},
      Row{".job", false, false},
      Row{".kwart.ini", false, false},
      Row{"a..job", false, false},
      Row{"some very long name.job", false, false},
      Row{"..plt", true, true},
      Row{"...PLT", true, true},
      Row{".profile", true, true},
      Row{"X.PLT", true, true},
      Row{"Y.002", false, true},
      Row{"kwart.ini", false, false},
  };
  for (const auto& [file, job, job_in_manager_mode] : rows) {
    EXPECT_EQ(is_job_file(file, false), job) << file;
    EXPECT_EQ(is_job_file(file, true), job_in_manager_mode) << file << " (manager)";
    const ShortNameField field = short_name_field(file, false);
    EXPECT_EQ(is_job_file(file, std::string_view(field.data(), field.size()), false), job) << file;
  }
}

TEST_F(JobIntakeTest, TheScanTakesNoOwnFilesAndNoNamesOfStopMarkers) {
  write_settings("SETTLESECONDS=0\n");
  spool_file("-------x.plt", "IN;", 1700000001);
  spool_file("--------- Stop", "IN;", 1700000002);
  spool_file("..job", "[DATA]\n", 1700000003);
  spool_file("..plt", "IN;", 1700000004);
  spool_file("...log", "log", 1700000005);
  spool_file("..ini", "[KWART]\n", 1700000006);
  spool_file("-v.plt", "IN;", 1700000007);
  start();
  run_for(10 * second);
  EXPECT_EQ(queue(), (Items{"..plt", "-v.plt"}));
}

TEST_F(JobIntakeTest, TheQueueOfTheContentFileKeepsOnlyWhatTheJobFilterPasses) {
  struct Row {
    std::string_view settings;
    Items queue;
  };
  const std::array rows = {
      Row{"", {std::string(stop), "A.PLT", "Y.001", "-------x"}},
      Row{"EPN_MANAGER=1\n", {std::string(stop), "A.PLT", "Y.001", "Y.002", "-------x"}},
  };
  for (const auto& [settings, expected] : rows) {
    write_settings(std::string(settings) + "NAME=Halle 2\n[PORTS]\nLPT2=/dev/null\n");
    spool.write("kwart.log", "a line\r\n");
    spool.write("errors.log", "");
    for (std::string_view name : {"A.PLT", "Y.001", "Y.002", "..job", "status.log"}) {
      spool.write(name, "x");
    }
    content_file(
        "kwart.ini\nkwart.log\nerrors.log\n" + std::string(stop) +
        "\nA.PLT\n..job\nY.001\nY.002\nY.job\nstatus.log\ncontent.log\nframe.bat\n-------x\n");
    start();
    EXPECT_EQ(queue(), expected) << settings;
  }
}

TEST_F(JobIntakeTest, JobsQueueByTheirRealAgeAcrossTheAutumnClockChange) {
  test::BerlinTime berlin;
  write_settings("SETTLESECONDS=0\n");
  // 2026-10-25, 02:30 summer time; 40 minutes later it is 02:10 winter time.
  spool_file("LATER.PLT", "IN;", 1792888200 + 2400);
  spool_file("EARLIER.PLT", "IN;", 1792888200);
  spool_file("OLD.PLT", "IN;", 15000000);  // June 1970
  start();
  run_for(10 * second);
  EXPECT_EQ(queue(), (Items{"OLD.PLT", "EARLIER.PLT", "LATER.PLT"}));

  // Dates stay local; 1970 shows as the first moment the packed date holds.
  ListBox& list = window.list(ctl::queue_list);
  const std::array<std::string_view, 3> shown = {"01-01-1980 00:00:00", "25-10-2026 02:30:00",
                                                 "25-10-2026 02:10:00"};
  for (int k = 0; k < 3; ++k) {
    list.select(k);
    show_job_details(window, dir, server.settings);
    EXPECT_EQ(window.text(ctl::created_at), shown[static_cast<std::size_t>(k)]) << k;
  }
}

TEST_F(JobIntakeTest, ANameBeginningWithAHyphenIsGivenToTheCommandAsAPath) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(succeeds_at_once) + "\n");
  content_file("-v.plt\n");
  spool_file("-v.plt", "IN;PD;");
  plots_end_at_once = true;
  start();
  run_for(10 * second);  // started: the state is published with the plain name
  EXPECT_EQ(window.text(ctl::current_job), "-v.plt");
  EXPECT_EQ(server.job.plot_file, "-v.plt");
  EXPECT_EQ(spool.read("status.log").substr(0, 13), "    0\n-v.plt\n");
  run_for(second);
  EXPECT_EQ(received(), Items{"./-v.plt"});
  EXPECT_FALSE(spool.exists("-v.plt"));
  const std::string log = spool.read("kwart.log");
  EXPECT_NE(log.find(" -> -v.plt\t("), std::string::npos) << log;
}

TEST_F(JobIntakeTest, AFileOfFourGigabytesAndMoreIsEstimatedAndCountedWithItsRealSize) {
  constexpr std::int64_t size = (std::int64_t{4} << 30) + 5;  // the low 32 bits say 5
  write_settings("ACTIVE=1\nPLOTBYTES=1073741824\nPLOTSECONDS=1\nPLOTMMETER=1000\nCOMMAND=" +
                 plot_command(succeeds_at_once) + "\n");
  content_file("BIG.PLT\n");
  ASSERT_NO_FATAL_FAILURE(make_sparse("BIG.PLT", size));
  spool.set_mtime_epoch("BIG.PLT", 1700000000);
  spool.write("BIG.job", "[DATA]\nPAPERLENGTH=1000\n");
  plots_end_at_once = true;
  start();

  JobData data = read_job_data(dir, "BIG.PLT");
  EXPECT_EQ(data.size, size);
  show_queue_totals(window, dir, server.settings);
  EXPECT_EQ(window.text(ctl::total_time), "0:04");  // 4 GiB at 1 GiB a second

  run_for(10 * second);
  EXPECT_EQ(server.job.size, size);
  EXPECT_EQ(server.job.estimate_seconds, 4);
  EXPECT_EQ(spool.read("status.log"), "    0\nBIG.PLT\n                   4\n");
  run_for(second);
  EXPECT_FALSE(spool.exists("BIG.PLT"));
  EXPECT_GE(setting("PLOTBYTES"), std::int64_t{4} << 30);
}

}  // namespace
}  // namespace kwart
