// Plots that did not plot: whatever kept the output from doing its work, the job stays at the
// head of the queue with its files, nothing enters the statistics, and the retry cycle takes
// over; an output the operator aborted is a cancel. Only the file that was sent is ever
// deleted, and a plotted file that cannot be deleted is not plotted again and again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_ids.h"
#include "queue_fixture.h"
#include "server/job_completion.h"
#include "server/queue_cycle.h"
#include "support/read_only_dir.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
constexpr std::uint32_t poll_period = 10000;
// In virtual milliseconds, like poll_period. The rows below write no RETRYTIMER, so this has to
// agree with the interval the server uses without that key; the waits in the tests are worked out
// from it.
constexpr std::uint32_t retry_period = 30000;
// Expected from setting() for a key that was never written. It differs from 0, so a statistics key
// stored as 0 after a failed plot fails the check as well.
constexpr std::int64_t missing = -999999;

class FailedOutputTest : public test::ServerFixture {
 protected:
  // A.PLT (with its job file) and B.PLT queued; `settings` are the lines of [KWART] after
  // ACTIVE=1 (and may open further sections).
  void queue_a_and_b(const std::string& settings) {
    // `settings` goes last because it may open a section such as [PORTS]; a [KWART] key written
    // after that would land in the wrong section.
    write_settings("ACTIVE=1\nSETTLESECONDS=0\n" + settings);
    content_file("A.PLT\nB.PLT\n");
    // 2000 bytes are more than one output block, so an abort after the first 256 bytes can be told
    // from a complete transfer.
    spool_file("A.PLT", std::string(2000, 'x'), 1700000001);
    spool_file("A.job", "[DATA]\nPAPERLENGTH=1500\n", 1700000002);
    spool_file("B.PLT", "IN;", 1700000003);
    plots_end_at_once = true;
    // Started last, so that the settings, the queue list and the spooled files are all in place
    // when the server comes up.
    start();
  }
  // Counts line ends, not lines: text after the last CRLF is not counted, and a log that does not
  // exist yet gives 0. "a\r\nb\r\n" is found at 1, then searched from 3 and found at 4, which
  // makes 2.
  std::size_t plot_log_lines() const {
    if (!spool.exists("kwart.log")) return 0;
    const std::string all = spool.read("kwart.log");
    std::size_t lines = 0;
    for (std::size_t at = all.find("\r\n"); at != std::string::npos;
         at = all.find("\r\n", at + 2)) {
      ++lines;
    }
    return lines;
  }
  // Captions of every box since the test began, in the order shown. The list is not emptied
  // between attempts, so a second failure adds to the first one's.
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (const MessageBox& box : prompter.boxes) out.push_back(box.caption);
    return out;
  }
  // Compares whole lines, so a test that uses it has to give the complete wording of the message.
  bool logged(std::string_view line) const {
    for (const std::string& l : errors.lines()) {
      if (l == line) return true;
    }
    return false;
  }
};

// --- Every way an output can fail ----------------------------------------------------------

enum class Setup { command, missing_program, port, fifo_without_reader, default_command, printer };

struct FailureRow {
  std::string_view name;
  Setup setup;
  std::string_view script;   // the command's script body (Setup::command)
  std::string_view caption;  // the one box of the failure; "" for none
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
  // instead of a dump of the struct's bytes.
  friend void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }
};

// The names become test name suffixes, so they must be unique and use only letters, digits and
// underscores. The rows whose script starts and then fails expect no box; those where the output
// cannot be started or opened expect one.
constexpr std::array failure_rows = {
    FailureRow{"exit_status_3", Setup::command, "exit 3", ""},
    FailureRow{"missing_script", Setup::command, "exec /bin/sh /nonexistent/kwart-plot.sh", ""},
    FailureRow{"killed_by_a_signal", Setup::command, "kill -9 $$", ""},
    FailureRow{"command_that_cannot_start", Setup::missing_program, "", "Error E9"},
    FailureRow{"port_that_cannot_open", Setup::port, "", "Error E10"},
    FailureRow{"fifo_without_a_reader", Setup::fifo_without_reader, "", "Error E10"},
    FailureRow{"default_command_without_device", Setup::default_command, "", "Error E10"},
    // No printer stored and none chosen in the dialog: the spooler got no document.
    FailureRow{"no_printer_chosen", Setup::printer, "", "Error E11"},
};

class FailedOutputRows : public FailedOutputTest, public ::testing::WithParamInterface<FailureRow> {
 protected:
  // Call it once per test: the FIFO row creates its FIFO on disk, and a second mkfifo on the same
  // path would fail.
  std::string settings_for(const FailureRow& row) {
    switch (row.setup) {
      case Setup::command:
        return "COMMAND=" + plot_command(row.script) + "\n";
      case Setup::missing_program:
        return "COMMAND=" + tools.file("no-such-program") + " %d\n";
      case Setup::port:
        return "COMMAND=LPT1:\n[PORTS]\nLPT1=" + tools.file("no-such-device") + "\n";
      case Setup::fifo_without_reader: {
        const std::string fifo = tools.file("plotter.fifo");
        // Nobody opens the reading end. A plain blocking open for writing would wait for a reader
        // for ever, so this row also checks that the server comes back with an error instead of
        // hanging.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        return "COMMAND=LPT1:\n[PORTS]\nLPT1=" + fifo + "\n";
      }
      case Setup::default_command:
        // No COMMAND line at all, so the server's own default output is used. LPT2 is mapped to a
        // path that does not exist to make the opening fail.
        return "[PORTS]\nLPT2=" + tools.file("no-such-lp1") + "\n";
      case Setup::printer:
        return "COMMAND=WINSPOOL:\n";
    }
    return "";
  }
  void expect_failed(const FailureRow& row, std::string_view when) {
    const std::string what = std::string(row.name) + " " + std::string(when);
    // The order matters as much as the contents: A.PLT has to stay ahead of B.PLT and not be moved
    // behind it.
    EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT"})) << what;
    EXPECT_TRUE(spool.exists("A.PLT")) << what;
    EXPECT_TRUE(spool.exists("A.job")) << what;
    for (std::string_view key : {"PLOTBYTES", "PLOTSECONDS", "PLOTMMETER"}) {
      EXPECT_EQ(setting(key), missing) << what << ": nothing plotted, nothing counted " << key;
    }
    // The switch is checked in the stored setting and, below, in the window's check box, as the
    // two must not drift apart.
    EXPECT_EQ(setting("ACTIVE"), 0) << what;
    EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED) << what;
    EXPECT_EQ(server.state.server_state, ServerState::stopped) << what;
    EXPECT_EQ(window.state_icon(), StateIcon::error) << what;
    EXPECT_TRUE(server.state.retry_timer_running) << what;
    expect_completed_job_cleared(what);
  }
};

TEST_P(FailedOutputRows, JobStaysAtTheHeadCountsNothingAndIsRetried) {
  const FailureRow& row = GetParam();
  queue_a_and_b(settings_for(row));
  const std::vector<std::string> one_box = row.caption.empty()
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{std::string(row.caption)};

  // The poll tick at 10 s starts the job; the extra second lets its end be noticed and completed.
  run_for(poll_period + 1000);  // started, failed, completed
  expect_failed(row, "after the first attempt");
  EXPECT_EQ(captions(), one_box) << row.name;
  EXPECT_EQ(plot_log_lines(), 1u) << row.name << ": every completion is logged";

  run_for(2 * poll_period);  // poll ticks before the retry: nothing starts, no new box
  expect_failed(row, "while waiting for the retry");
  EXPECT_EQ(captions(), one_box) << row.name;
  EXPECT_EQ(plot_log_lines(), 1u) << row.name;

  // The clock goes from 31 s to 41 s. The failure came between 10 s and 11 s, so the retry falls
  // due by 41 s, while the next poll is at 50 s. That gap is where the retrying state can be seen
  // before the job starts again.
  run_for(retry_period - 2 * poll_period);  // the retry tick switches plotting on
  EXPECT_EQ(server.state.server_state, ServerState::retrying) << row.name;
  EXPECT_EQ(setting("ACTIVE"), 1) << row.name;
  run_for(poll_period);  // the head job is tried again and fails again
  expect_failed(row, "after the retry");
  EXPECT_EQ(server.state.retry_count, 1) << row.name;
  EXPECT_EQ(plot_log_lines(), 2u) << row.name;
  // The captions add up over both attempts: 2 for a row with a box, 0 for one without.
  EXPECT_EQ(captions().size(), 2 * one_box.size()) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedOutputRows, ::testing::ValuesIn(failure_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A chained job that cannot be joined ---------------------------------------------------

TEST_F(FailedOutputTest, PlotOrderFileThatCannotBeCreatedStopsTheQueueOnce) {
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(succeeds_at_once) + "\n");
  spool_file("Y.001", "PART-1;", 1700000001);
  spool_file("B.PLT", "IN;", 1700000002);
  // A directory under the joined file's name keeps that file from being created. Unlike a
  // permission bit, this works for root too.
  ASSERT_EQ(::mkdir(spool.file("Y.0$$").c_str(), 0755), 0);
  content_file("Y.001\nB.PLT\n");
  plots_end_at_once = true;
  start();

  run_for(3 * poll_period);
  EXPECT_EQ(captions(), std::vector<std::string>{"Kurvenwart E3"}) << "shown once, not every tick";
  EXPECT_EQ(queue(), (Items{"Y.001", "B.PLT"})) << "the jobs behind it wait";
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);

  ASSERT_EQ(::rmdir(spool.file("Y.0$$").c_str()), 0);
  // From 30 s to 55 s: the queue stopped at the first tick at 10 s, the retry is due about 40 s,
  // and the poll at 50 s still falls inside the wait.
  run_for(retry_period - poll_period / 2);  // retried: now it joins and plots
  EXPECT_EQ(received(), std::vector<std::string>{"Y.0$$"});
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_FALSE(spool.exists("Y.001"));
}

// --- The operator's abort ------------------------------------------------------------------

// A progress window whose "Abbruch" is pressed at the first pump of a transfer.
class AbortingUi final : public OutputUi {
 public:
  // Clears the press, so each transfer begins without an abort and gets as far as its first
  // pump_one().
  bool open_progress() override {
    pressed_ = false;
    return true;
  }
  void set_progress(int) override {}
  void close_progress() override {}
  void pump_one() override { pressed_ = true; }
  bool abort_requested() override { return pressed_; }

 private:
  bool pressed_ = false;
};

TEST_F(FailedOutputTest, AbortedPortOutputIsACancel) {
  // The file has to exist beforehand: a port mapped to a missing path fails to open, as the
  // port_that_cannot_open row expects.
  tools.write("lpt1.out", "");
  AbortingUi ui;
  server.env.output_ui = &ui;
  queue_a_and_b("COMMAND=LPT1:\n[PORTS]\nLPT1=" + tools.file("lpt1.out") + "\n");
  // Timer, flag and state are set by hand to look like a retry cycle under way. Without a running
  // timer, the later check that the cancel stopped it would prove nothing.
  ASSERT_TRUE(timers.set_timer(timer_id::retry, retry_period));  // a retry cycle was running
  server.state.retry_timer_running = true;
  set_state(server, ServerState::retrying);

  run_for(poll_period);
  EXPECT_EQ(tools.read("lpt1.out").size(), 256u) << "the block on its way when aborted";
  EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT"})) << "back at the head, not at the end";
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_TRUE(spool.exists("A.job"));
  EXPECT_EQ(setting("PLOTBYTES"), missing);
  EXPECT_EQ(setting("PLOTMMETER"), missing);
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(server.state.server_state, ServerState::retrying)
      << "a cancel leaves the state as it was";
  EXPECT_FALSE(timers.running(timer_id::retry)) << "no retry switches plotting on again";
  EXPECT_FALSE(server.state.retry_timer_running);
  EXPECT_TRUE(prompter.boxes.empty()) << "the operator's own abort is no error";
  expect_completed_job_cleared();

  // 40 s is longer than a whole retry period, so a timer that survived the cancel would fire here,
  // and a new transfer would change the file's size.
  run_for(retry_period + poll_period);
  EXPECT_EQ(tools.read("lpt1.out").size(), 256u) << "nothing starts until plotting is on";
}

// --- Only the file that was sent is deleted ------------------------------------------------

struct ChangeRow {
  std::string_view name;
  std::string_view script;
  // True if both the plot and its job file must still be there after the plot.
  bool kept;
  friend void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }
};

constexpr std::array change_rows = {
    ChangeRow{"unchanged", "exit 0", false},
    ChangeRow{"written_in_place", "printf 'IN;PA1,1;' > \"$1\"", true},
    ChangeRow{"same_size_in_place", "sleep 0.01; printf 'IN;' > \"$1\"", true},
    ChangeRow{"replaced_by_a_new_file",
              "printf 'IN;' > \"${0%/*}/new\" && mv \"${0%/*}/new\" \"$1\"", true},
};

class ChangedPlotFile : public FailedOutputTest, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(ChangedPlotFile, OnlyTheFileThatWasSentIsDeleted) {
  const ChangeRow& row = GetParam();
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(row.script) + "\n");
  content_file("A.PLT\n");
  spool_file("A.PLT", "IN;", 1700000001);
  spool_file("A.job", "[DATA]\nPAPERLENGTH=1500\n", 1700000002);
  plots_end_at_once = true;
  start();

  run_for(poll_period + 1000);
  EXPECT_EQ(received(), Items{"A.PLT"});
  EXPECT_EQ(spool.exists("A.PLT"), row.kept);
  EXPECT_EQ(spool.exists("A.job"), row.kept) << "the job file belongs to the new drawing";
  EXPECT_EQ(logged("finish_job: A.PLT changed while it was plotted; kept"), row.kept);
  EXPECT_EQ(server.state.server_state, ServerState::normal) << "what was sent was plotted";
  // The job file's 1500 is counted in the kept rows too, since the paper was used whatever became
  // of the file afterwards.
  EXPECT_EQ(setting("PLOTMMETER"), 1 + 1500);
  // One tick only, to 21 s: it puts a kept file back in the queue, and a further tick would be
  // needed to start it.
  run_for(poll_period);
  EXPECT_EQ(queue(), row.kept ? Items{"A.PLT"} : Items{}) << "a new drawing is a job of its own";
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedPlotFile, ::testing::ValuesIn(change_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A plotted file that cannot be deleted -------------------------------------------------

TEST_F(FailedOutputTest, PlottedFileThatCannotBeDeletedIsNotPlottedAgain) {
  queue_a_and_b("COMMAND=" + plot_command(succeeds_at_once) + "\n");
  // Only after queue_a_and_b(), which still has to write into the spool directory. Deleting a file
  // needs write permission on its directory, not on the file.
  test::ReadOnlyDir read_only(spool.path());
  // Root is not bound by directory modes. If the probe can be created, the plot file could be
  // deleted as well and the test would have nothing to show, so it is skipped.
  if (::mkdir(spool.file("probe").c_str(), 0755) == 0) {
    ::rmdir(spool.file("probe").c_str());
    GTEST_SKIP() << "this process may write into a directory of mode 0555";
  }

  run_for(poll_period + 1000);
  EXPECT_TRUE(spool.exists("A.PLT"));
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].caption, "KESTAL - Kurvenwart");
  EXPECT_EQ(prompter.boxes[0].text,
            "Die geplottete Datei kann nicht gelöscht werden: A.PLT\rSie wird nicht erneut "
            "geplottet. Die Ausgabe wurde angehalten.");
  EXPECT_TRUE(
      logged("finish_job: A.PLT cannot be deleted after its plot; kept out of the "
             "queue, plotting switched off"));
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(queue(), Items{"B.PLT"});

  // Plotting on again: B.PLT is plotted (and cannot be deleted either), A.PLT never again.
  window.set_check(ctl::plotting_active, BST_CHECKED);
  // Like the operator's click: the check box changes first, then the command is delivered for the
  // server to act on.
  ASSERT_TRUE(server.on_command(ctl::plotting_active));
  // More ticks than B.PLT needs, so that A.PLT, still lying in the directory, has its chance to be
  // queued wrongly.
  run_for(4 * poll_period);
  EXPECT_EQ(received(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(prompter.boxes.size(), 2u) << "one notice for each file";

  // Written anew, the file is a job again.
  read_only.restore();
  // The directory is writable again, but that alone must not bring A.PLT back; only the new
  // content and time written below do.
  run_for(poll_period);
  EXPECT_TRUE(queue().empty()) << "unchanged, it stays out";
  spool_file("A.PLT", "IN;PA5,5;", 1700000100);
  run_for(poll_period);
  EXPECT_EQ(queue(), Items{"A.PLT"});
}

}  // namespace
}  // namespace kwart
