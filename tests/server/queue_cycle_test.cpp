/*
 * Exercises the server's queue cycle against a spool directory on disk, in virtual time: run_for
 * lets the timers fire, while a direct poll_tick or retry_tick call runs a single tick. Most tests
 * write settings, content.log and spool files, call start, let ticks pass and then compare the
 * queue list, the window, content.log and status.log. The order matters: start loads content.log
 * into the queue list, so a queue prepared on disk must exist before it. The tests cover the scan
 * for new files, stop markers, removal of vanished entries, the overdue alarm and the retries
 * after a failed plot.
 */
#include "server/queue_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/dir_list.h"
#include "queue_fixture.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
// Queue entry that is no file: reaching it at the head while plotting is active switches plotting
// off.
constexpr std::string_view stop = "--------- Stop";
// Virtual milliseconds between poll ticks, so run_for(poll_period) lets one poll tick happen.
constexpr std::uint32_t poll_period = 10000;

class QueueCycleTest : public test::ServerFixture {
 protected:
  // A.PLT (100 bytes) plotting by a command that keeps running, with an estimate of 100 s
  // (one byte a second); `settings` are added to ACTIVE=1 and the command.
  void plot_a_for_a_hundred_seconds(std::string_view settings) {
    // ACTIVE and COMMAND are fixed here; `settings` goes between them and must end each of its
    // lines with a newline, or it would run into the COMMAND line.
    write_settings("ACTIVE=1\n" + std::string(settings) +
                   "COMMAND=" + plot_command(keeps_plotting) + "\n");
    content_file("A.PLT\n");
    spool_file("A.PLT", std::string(100, 'x'));
    start();
    run_for(poll_period);
    // A fatal assertion leaves only this helper, not the calling test, which is why callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(server.state.plot_process.has_value());
    // Set once the plot runs, because a start can discard what an earlier job left here, as the
    // test of the chained job shows. From now on the remaining time is 100 less the seconds run.
    server.job.estimate_seconds = 100;
    server.job.estimate_known = true;
  }

  // One poll tick over the files of the job filter's table, written so that their file times
  // and not their names decide the order.
  void expect_scan(std::string_view settings, const Items& expected) {
    // By time the job files come as Y.001 (10), NOTE (20), Y.002 (25), X.PLT (30); by name NOTE
    // and X.PLT would come before Y.001, so a scan sorted by name fails the comparison.
    spool_file("Z.DAT", "z", 1700000001);
    spool_file("Y.001", "y1", 1700000010);
    spool_file("Y.job", "[DATA]\n", 1700000011);
    spool_file("NOTE", "n", 1700000020);
    spool_file("Y.002", "y2", 1700000025);
    spool_file("X.PLT", "x", 1700000030);
    spool_file("X.job", "[DATA]\n", 1700000031);
    spool_file("Q.XLS", "q", 1700000040);
    spool_file("status.log", "    0\n \n                   0\n", 1700000000);
    // The files are complete: taken at the first sight (the wait for settling has its tests).
    write_settings("SETTLESECONDS=0\n" + std::string(settings));
    start();
    // Called directly instead of through the timer, so exactly one scan lies between start and the
    // checks.
    EXPECT_TRUE(poll_tick(server));
    EXPECT_EQ(queue(), expected);
    std::string lines;
    for (const auto& entry : expected) lines += entry + "\n";
    EXPECT_EQ(spool.read("content.log"), lines);
    // The same tick has saved the new queue to content.log, so no change is left pending for a
    // later one.
    EXPECT_FALSE(server.state.queue_changed);
  }
};

TEST(JobFilter, ExtensionsDecideOnTheShortNameField) {
  struct Row {
    std::string_view file;
    bool job;
    bool job_in_manager_mode;
  };
  static constexpr std::array rows = {
      Row{"X.PLT", true, true},
      Row{"X.job", false, false},
      Row{"Y.001", true, true},
      Row{"Y.002", false, true},
      Row{"Y.0$$", false, true},
      Row{"Y.100", true, true},
      Row{"Z.DAT", false, false},
      Row{"frame.bat", false, false},
      Row{"Q.XLS", false, false},
      Row{"Q.XLT", false, false},
      Row{"NOTE", true, true},
      Row{"A.B", true, true},
      Row{"A.PL", true, true},
      Row{"status.log", false, false},
      Row{"kwart.ini", false, false},
      Row{"tool.exe", false, false},
      Row{"A.ERR", false, false},
      Row{"A.BMP", false, false},
      Row{"A.URM", false, false},
      Row{"A.PIF", false, false},
      Row{"A.SYS", false, false},
      Row{"A.COM", false, false},
      Row{"A.DLL", false, false},
      Row{"A.LNK", false, false},
      Row{"PLAN.HPGL", true, true},
      // Long names are judged by their alternate name: VERYLO~1.JOB.
      Row{"verylongname.job", false, false},
  };
  for (const auto& [file, job, job_in_manager_mode] : rows) {
    // The filter sees the short-name field and not the file name, so a long name must first be
    // turned into its alternate form, as for the last row.
    ShortNameField field = short_name_field(file, false);
    std::string_view view(field.data(), field.size());
    EXPECT_EQ(passes_job_filter(view, false), job) << file;
    EXPECT_EQ(passes_job_filter(view, true), job_in_manager_mode) << file << " (manager)";
  }
  // A field cut short has blanks for the missing extension characters.
  EXPECT_TRUE(passes_job_filter("NOTE", false));
}

// Without manager mode Y.002 is left out, although it is older than X.PLT.
TEST_F(QueueCycleTest, ScanAppendsJobsOldestFirst) {
  expect_scan("", {"Y.001", "NOTE", "X.PLT"});
}

TEST_F(QueueCycleTest, ScanInManagerModeAppendsEverySubPicture) {
  expect_scan("EPN_MANAGER=1\n", {"Y.001", "NOTE", "Y.002", "X.PLT"});
}

TEST_F(QueueCycleTest, EmptyQueueWithPlottingActiveStartsNothingAndPublishesEveryTick) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(succeeds_at_once) + "\n");
  start();
  run_for(poll_period);
  EXPECT_TRUE(queue().empty());
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_FALSE(timers.running(timer_id::process_watch));
  EXPECT_TRUE(prompter.boxes.empty());
  // content.log is written only when the queue changed; an idle tick leaves it alone.
  EXPECT_FALSE(spool.exists("content.log"));
  // The layout with no job: the state in five columns, a single blank for the job name, and the
  // remaining seconds in twenty columns.
  EXPECT_EQ(spool.read("status.log"), "    0\n \n                   0\n");

  // Deleting the file proves that the next tick writes it anew although nothing has changed since
  // the last one.
  std::remove(spool.file("status.log").c_str());
  run_for(poll_period);
  EXPECT_TRUE(spool.exists("status.log"));
  EXPECT_FALSE(tools.exists("received.log"));
}

TEST_F(QueueCycleTest, StopMarkerAtTheHeadSwitchesPlottingOff) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file(std::string(stop) + "\nA.PLT\n");
  spool_file("A.PLT", "IN;");
  start();
  // Checked before any tick, so the marker's disappearance below is the work of the poll tick and
  // not of loading the queue.
  ASSERT_EQ(queue(), (Items{std::string(stop), "A.PLT"}));

  run_for(poll_period);
  // The marker is used up by the tick that meets it. A.PLT is not started in that same tick, since
  // plotting is already off.
  EXPECT_EQ(queue(), Items{"A.PLT"});
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  // The switch-off is also saved to the settings file, so it would outlast a restart.
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_EQ(window.text(ctl::current_job), "");

  // Plotting stays off, so a further tick leaves A.PLT waiting even though it is now at the head.
  run_for(poll_period);
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_EQ(queue(), Items{"A.PLT"});
}

// The first tick takes A.PLT off the queue and starts it, which brings the marker to the head. The
// second consumes the marker while the plot is still running, and only later starts are prevented.
TEST_F(QueueCycleTest, StopMarkerBehindTheRunningJobStopsTheQueueAfterIt) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file("A.PLT\n" + std::string(stop) + "\nB.PLT\n");
  spool_file("A.PLT", "IN;", 1700000001);
  spool_file("B.PLT", "IN;", 1700000002);
  start();

  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process.has_value());
  EXPECT_EQ(window.text(ctl::current_job), "A.PLT");
  EXPECT_EQ(server.job.plot_file, "A.PLT");
  // The file being plotted still lies in the spool directory but is not queued again.
  EXPECT_EQ(queue(), (Items{std::string(stop), "B.PLT"}));
  // These controls are locked while a plot runs.
  for (int id : {ctl::plot_now, ctl::edit_command, ctl::close}) {
    EXPECT_FALSE(window.enabled(id)) << id;
  }

  run_for(poll_period);
  EXPECT_EQ(queue(), Items{"B.PLT"});
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_TRUE(server.state.plot_process.has_value()) << "the running plot goes on";
  EXPECT_EQ(window.text(ctl::current_job), "A.PLT");

  end_plot();
  // This tick follows the end of the plot: the finished file is deleted from the spool, and B.PLT
  // is not started because ACTIVE is already 0.
  run_for(poll_period);
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_FALSE(spool.exists("A.PLT"));
  EXPECT_EQ(queue(), Items{"B.PLT"}) << "B.PLT waits";
}

// Once a tick found no file that could join the queue, the next ticks do not look at every
// name again; each change that can bring a file into the queue or take one out must still
// be seen at the next tick.
enum class Change {
  new_file,
  file_deleted,
  // Changes only the list; the directory looks the same as at the last scan.
  entry_taken_off,
  queue_emptied,
  // Changes neither the directory nor the list, only which names the filter lets in.
  manager_mode,
  replaced
};

// One row: the trace text, the change to make once the queue is steady, and the queue expected
// after a single further tick.
struct SteadyChange {
  std::string_view what;
  Change change;
  std::vector<std::string> expected;
};

const std::array<SteadyChange, 6> steady_changes{{
    {"a new plot file", Change::new_file, {"A.PLT", "B.PLT", "C.PLT"}},
    {"a plot file deleted", Change::file_deleted, {"A.PLT"}},
    {"an entry taken off the queue while its file stays",
     Change::entry_taken_off,
     {"B.PLT", "A.PLT"}},
    {"the queue emptied", Change::queue_emptied, {"A.PLT", "B.PLT"}},
    {"sub-pictures let in by the manager mode", Change::manager_mode, {"A.PLT", "B.PLT", "S.002"}},
    {"a file of the queue replaced under its name", Change::replaced, {"A.PLT", "B.PLT"}},
}};

// The parameter is an index into steady_changes.
class SteadyQueueTest : public QueueCycleTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // Makes the change behind the server's back, without telling it, so the next tick has to notice
  // by itself. A new Change value needs a case here and a row in the table.
  void apply(Change change) {
    switch (change) {
      case Change::new_file:
        // Its time is later than that of the three files already there, so it lands at the end.
        spool_file("C.PLT", "IN;", 1700000050);
        break;
      case Change::file_deleted:
        std::remove(spool.file("B.PLT").c_str());
        break;
      case Change::entry_taken_off:
        window.list(ctl::queue_list).remove(0);
        break;
      case Change::queue_emptied:
        window.list(ctl::queue_list).reset();
        break;
      case Change::manager_mode:
        server.settings.manager_mode = true;
        break;
      case Change::replaced:
        spool.write("B.new", "IN;PD;");
        // The rename puts a different file under a name that is already queued. B.new is gone
        // before the next tick, so the set of names is unchanged and B.PLT must be neither dropped
        // nor added twice.
        ASSERT_EQ(::rename(spool.file("B.new").c_str(), spool.file("B.PLT").c_str()), 0);
        break;
    }
  }
};

TEST_P(SteadyQueueTest, ASteadyQueueStillSeesEveryChangeThatMatters) {
  const SteadyChange& row = steady_changes[GetParam()];
  SCOPED_TRACE(row.what);
  spool_file("A.PLT", "IN;", 1700000010);
  spool_file("B.PLT", "IN;", 1700000020);
  spool_file("S.002", "IN;", 1700000030);
  write_settings("SETTLESECONDS=0\n");
  start();
  // The first tick queues A.PLT and B.PLT; the following ones find nothing to add, which is what
  // makes the scan steady.
  for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(poll_tick(server));
  ASSERT_EQ(queue(), (Items{"A.PLT", "B.PLT"}));
  // Without this check the rows could pass although the shortcut for steady queues was never in
  // use.
  ASSERT_TRUE(server.state.steady_scan.valid) << "the queue became steady";
  apply(row.change);
  ASSERT_TRUE(poll_tick(server));
  EXPECT_EQ(queue(), row.expected);
}

// The range runs over the table's size, so added rows are tested without a change here.
INSTANTIATE_TEST_SUITE_P(Changes, SteadyQueueTest,
                         ::testing::Range(std::size_t{0}, steady_changes.size()));

// Names are compared without regard to case, both against the loaded queue and within one scan:
// a.plt keeps A.PLT out, and B.PLT, the older of two files, keeps b.plt out. Entries keep the
// spelling they were first queued under.
TEST_F(QueueCycleTest, EntryHeldInAnotherCaseIsNotAddedAgain) {
  content_file("a.plt\n");
  spool_file("A.PLT", "IN;", 1700000001);
  spool_file("B.PLT", "IN;", 1700000002);
  spool_file("b.plt", "IN;", 1700000003);
  write_settings("SETTLESECONDS=0\n");
  start();
  run_for(poll_period);
  EXPECT_EQ(queue(), (Items{"a.plt", "B.PLT"}));
}

TEST_F(QueueCycleTest, VanishedEntriesAreRemovedAndStopMarkersStay) {
  content_file("A.PLT\n" + std::string(stop) + "\nGONE.PLT\n-------x\nDIR.PLT\nB.PLT\n");
  spool_file("A.PLT", "IN;", 1700000001);
  spool_file("b.plt", "IN;", 1700000002);  // B.PLT resolves without regard to case
  // A directory under a queued name does not count as its plot file, so this entry goes as
  // GONE.PLT does.
  ASSERT_EQ(::mkdir(spool.file("DIR.PLT").c_str(), 0755), 0);
  start();
  // Index 5 is B.PLT. GONE.PLT (2) and DIR.PLT (4) in front of it are removed, so the selection
  // has to move to 3.
  window.list(ctl::queue_list).select(5);

  run_for(poll_period);
  // The entry of seven dashes and an x stays too, so entries led by dashes are kept without a file
  // even when they are not the usual stop text.
  EXPECT_EQ(queue(), (Items{"A.PLT", std::string(stop), "-------x", "B.PLT"}));
  EXPECT_EQ(window.list(ctl::queue_list).selection(), 3) << "the selection stays on B.PLT";
  EXPECT_EQ(spool.read("content.log"), "A.PLT\n" + std::string(stop) + "\n-------x\nB.PLT\n");
  EXPECT_NE(window.text(ctl::total_time), "") << "totals shown after the change";

  std::remove(spool.file("A.PLT").c_str());
  run_for(poll_period);
  // The marker now stands at the head and still stays: it is consumed only while plotting is
  // active, and this test writes no settings that switch it on.
  EXPECT_EQ(queue(), (Items{std::string(stop), "-------x", "B.PLT"}));
}

TEST_F(QueueCycleTest, ManyFilesGrowTheListingRoomOnce) {
  for (int k = 0; k < 250; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d.PLT", k);
    // Times rise with the number, so the queue order is P000 to P249.
    spool_file(name, "IN;", 1700000000 + k);
  }
  start();
  server.settings.settle_seconds = 0;  // complete files; a settings file would be one more
  EXPECT_EQ(server.state.listing_capacity, 200);
  run_for(poll_period);
  // 250 files do not fit into 200 records. The room grows within the same tick, and the whole
  // listing is queued without waiting for another one.
  EXPECT_EQ(server.state.listing_capacity, 350);
  Items items = queue();
  ASSERT_EQ(items.size(), 250u);
  EXPECT_EQ(items.front(), "P000.PLT");
  // The last entry the old room could hold; together with the total and the last name it shows
  // that nothing was lost or doubled where the room ended.
  EXPECT_EQ(items[199], "P199.PLT");
  EXPECT_EQ(items.back(), "P249.PLT");

  run_for(poll_period);
  // 350 records hold the 250 files, so the second tick leaves the room as it is.
  EXPECT_EQ(server.state.listing_capacity, 350);
  EXPECT_EQ(queue().size(), 250u);
}

TEST_F(QueueCycleTest, ListingRoomThatCannotBeHadEndsTheServer) {
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  if (overcommit >> mode && mode == 1) GTEST_SKIP() << "every reservation succeeds here";
  start();
  // A normal tick must come first to create status.log; otherwise its absence at the end would
  // prove nothing.
  ASSERT_TRUE(poll_tick(server));
  ASSERT_TRUE(spool.exists("status.log")) << "published by the first tick";
  server.state.listing_capacity = INT_MAX;  // 600 GiB of records
  EXPECT_TRUE(poll_tick(server));
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].caption, "Error E2");
  EXPECT_EQ(prompter.boxes[0].text, "Speicher konnte nicht bereitgestellt werden.");
  EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error);
  EXPECT_TRUE(prompter.boxes[0].owned);
  EXPECT_TRUE(window.ended());
  EXPECT_EQ(window.end_result(), 0);
  EXPECT_FALSE(spool.exists("status.log")) << "the clients see the server stopped";
  EXPECT_FALSE(spool.exists("kwart.ini")) << "nothing saved";
}

TEST_F(QueueCycleTest, OverdueAlarmOnceThenABeepEveryMinute) {
  ASSERT_NO_FATAL_FAILURE(plot_a_for_a_hundred_seconds("TIMEOUTSEC=60\n"));

  // 160 s after the start of the plot the remaining time is 100 - 160 = -60. The overrun equals
  // the timeout but does not exceed it, so there is no alarm yet.
  run_for(160000);
  EXPECT_TRUE(prompter.beeps.empty());
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  // Once the estimate is used up the display stays at 0:00 and shows the overrun in brackets.
  EXPECT_EQ(window.text(ctl::remaining_time), "0:00  (1:00)");

  run_for(1000);  // remaining -61
  EXPECT_EQ(prompter.beeps, std::vector<Beep>{Beep::exclamation});
  EXPECT_EQ(window.raise_requests(), 1);
  EXPECT_EQ(server.state.server_state, ServerState::overdue);
  EXPECT_EQ(window.state_icon(), StateIcon::warning);
  EXPECT_EQ(spool.read("status.log").substr(0, 6), "    3\n");
  // Offset 12 skips the state line (6 characters) and "A.PLT" with its newline (6 more).
  EXPECT_EQ(spool.read("status.log").substr(12), "                 -61\n");

  // Later beeps follow the remaining time, at -120 and -180, and not the moment of the alarm: the
  // second comes 59 s after the first.
  run_for(58000);  // remaining -119
  EXPECT_EQ(prompter.beeps.size(), 1u);
  run_for(1000);  // -120
  EXPECT_EQ(prompter.beeps.size(), 2u);
  run_for(60000);  // -180
  EXPECT_EQ(prompter.beeps.size(), 3u);
  EXPECT_EQ(window.raise_requests(), 1) << "the window is raised once";
}

TEST_F(QueueCycleTest, OverdueStateEndsWhenAPlotRunsInTime) {
  ASSERT_NO_FATAL_FAILURE(plot_a_for_a_hundred_seconds("TIMEOUTSEC=60\n"));
  set_state(server, ServerState::overdue);  // left from a cancelled overdue plot
  // One second in, 99 s remain; the countdown clears the leftover state and its icon.
  run_for(1000);
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_EQ(window.state_icon(), StateIcon::program);
}

TEST_F(QueueCycleTest, NoOverdueAlarmWithoutTimeout) {
  ASSERT_NO_FATAL_FAILURE(plot_a_for_a_hundred_seconds(""));
  run_for(200000);
  EXPECT_TRUE(prompter.beeps.empty());
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  // 200 s run against an estimate of 100 s is an overrun of 100 s, shown as 1:40.
  EXPECT_EQ(window.text(ctl::remaining_time), "0:00  (1:40)");
}

TEST_F(QueueCycleTest, AChainedJobWithoutAnEstimateNeverCountsDownAnEarlierOne) {
  write_settings("ACTIVE=1\nTIMEOUTSEC=60\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file("Y.001\n");
  spool_file("Y.001", std::string(100, 'x'));
  start();
  // If these values were still used, the alarm would come after 66 s (5 - 66 = -61), well within
  // the 200 s below.
  server.job.estimate_seconds = 5;  // left from an earlier job
  server.job.estimate_known = true;
  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process.has_value());
  EXPECT_EQ(window.text(ctl::remaining_time), "?");
  run_for(200000);
  EXPECT_EQ(window.text(ctl::remaining_time), "?");
  EXPECT_TRUE(prompter.beeps.empty());
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  // An unknown remaining time is published as 0, whereas the window shows a question mark.
  EXPECT_EQ(spool.read("status.log").substr(12), "                   0\n");
}

TEST_F(QueueCycleTest, FailingJobIsRetriedTenTimesThenGivenUp) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(fails_at_once) + "\n");
  content_file("F.PLT\n");
  spool_file("F.PLT", "IN;");
  plots_end_at_once = true;
  start();

  // The failed job goes back into the queue and plotting is switched off; the retry timer is what
  // brings it back.
  run_for(poll_period + 1000);  // started by the poll tick, failed at the next watch tick
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_EQ(window.state_icon(), StateIcon::error);
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_TRUE(server.state.retry_timer_running);
  EXPECT_EQ(server.state.retry_count, 0);

  run_for(30000);  // the retry tick switches plotting on again
  EXPECT_EQ(server.state.server_state, ServerState::retrying);
  EXPECT_EQ(window.state_icon(), StateIcon::question);
  EXPECT_EQ(setting("ACTIVE"), 1);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_CHECKED);
  EXPECT_EQ(server.state.retry_count, 1);

  // The retry tick only re-activates; the next poll tick makes the actual start. A new failure
  // must not reset the count, or the limit of ten would never be reached.
  run_for(10000);  // tried again and failed again: the count goes on
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_EQ(server.state.retry_count, 1);

  // Long enough for the nine re-activations still open and for the retry tick that gives up after
  // them.
  run_for(340000);
  EXPECT_EQ(received().size(), 11u) << "the first attempt and ten re-activations";
  ASSERT_EQ(prompter.boxes.size(), 1u);
  const MessageBox& box = prompter.boxes[0];
  EXPECT_EQ(box.caption, "KESTAL - Kurvenwart");
  EXPECT_EQ(box.text,
            "Fehler beim Plotten! Der Plotvorgang wurde angehalten. Prüfen Sie den Plotter und "
            "aktivieren Sie danach die Ausgabe wieder.");
  EXPECT_EQ(box.icon, MbIcon::error);
  EXPECT_TRUE(box.system_modal);
  EXPECT_TRUE(box.owned);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  // After giving up the icon returns to the normal one although the state stays stopped, so here
  // the icon does not tell the state.
  EXPECT_EQ(window.state_icon(), StateIcon::program);
  EXPECT_FALSE(timers.running(timer_id::retry));
  EXPECT_FALSE(server.state.retry_timer_running);
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_EQ(queue(), Items{"F.PLT"});

  // With plotting off and the retry timer stopped nothing starts the job again; F.PLT waits in the
  // queue for the user.
  run_for(300000);
  EXPECT_EQ(received().size(), 11u);
  EXPECT_EQ(prompter.boxes.size(), 1u);
}

TEST_F(QueueCycleTest, EndlessRetriesNeverGiveUp) {
  write_settings("ACTIVE=1\nRETRYENDLESS=1\nCOMMAND=" + plot_command(fails_at_once) + "\n");
  content_file("F.PLT\n");
  spool_file("F.PLT", "IN;");
  plots_end_at_once = true;
  start();
  run_for(600000);
  // Eleven runs are where the limited case gives up, so more than that shows the limit is not
  // applied.
  EXPECT_GT(received().size(), 11u);
  EXPECT_TRUE(prompter.boxes.empty());
  EXPECT_TRUE(server.state.retry_timer_running);
}

TEST_F(QueueCycleTest, RetryTickWhileAPlotRunsOnlyPublishes) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file("A.PLT\n");
  spool_file("A.PLT", "IN;");
  start();
  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process.has_value());
  // With ten retries used up, a tick without a running plot would give up and show the message
  // box; the running plot must prevent that.
  server.state.retry_count = 10;
  set_state(server, ServerState::retrying);
  // Removed so that the file read below can only come from this retry tick.
  std::remove(spool.file("status.log").c_str());

  EXPECT_FALSE(retry_tick(server));
  EXPECT_EQ(server.state.retry_count, 10);
  EXPECT_EQ(server.state.server_state, ServerState::retrying);
  EXPECT_TRUE(prompter.boxes.empty());
  EXPECT_EQ(spool.read("status.log").substr(0, 12), "    2\nA.PLT\n");
}

TEST_F(QueueCycleTest, JobStartThatTakesNothingLeavesTheWindowReady) {
  ListBox& list = window.list(ctl::queue_list);
  // start is not called; the list is filled directly. Index 0 is a stop marker, so the start finds
  // no job to take.
  list.add(stop);
  list.add("A.PLT");
  window.set_text(ctl::created_at, "21-12-2026 14:05:00");
  server.state.queue_changed = false;

  start_job(server, 0, false);
  EXPECT_EQ(queue(), (Items{std::string(stop), "A.PLT"}));
  EXPECT_FALSE(server.state.runner_busy);
  EXPECT_FALSE(server.state.queue_changed);
  // The job details in the window are left as they were, since no job replaced them.
  EXPECT_EQ(window.text(ctl::created_at), "21-12-2026 14:05:00");
  for (int id : {ctl::plot_now, ctl::edit_command, ctl::close}) {
    EXPECT_TRUE(window.enabled(id)) << id;
  }

  start_job(server, 0, true);
  EXPECT_TRUE(server.state.queue_changed) << "a start from the poll tick marks the queue";
}

TEST_F(QueueCycleTest, TimerEntriesDispatchToTheirTicks) {
  EXPECT_FALSE(server.on_timer(timer_id::countdown));
  EXPECT_FALSE(server.on_timer(timer_id::process_watch));
  EXPECT_FALSE(spool.exists("status.log")) << "no tick ran without a plot process";
  EXPECT_TRUE(server.on_timer(timer_id::poll));
  EXPECT_TRUE(spool.exists("status.log"));
  // With no plot running the retry tick does its full work, which shows in the state changing to
  // retrying.
  EXPECT_FALSE(server.on_timer(timer_id::retry));
  EXPECT_EQ(server.state.server_state, ServerState::retrying);
}

}  // namespace
}  // namespace kwart
