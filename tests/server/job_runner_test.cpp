/*
 * Calls run_job directly on a queue filled by hand and checks how an entry becomes a running plot
 * command or a built-in output, and what is left when it does not. The command is a small program
 * that records its arguments, which reap() reads back once the process has ended. Between two jobs
 * complete() takes the place of the job completion, since run_job leaves the current job, the
 * process and the failure mark set. Chained jobs add a step before the output, joining numbered
 * sub-pictures into one plot order file. The last tests check the helpers for temporary copies,
 * file copies and names on their own.
 */
#include "server/job_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_ids.h"
#include "common/ini_file.h"
#include "common/job_file.h"
#include "common/plot_analysis.h"
#include "server/file_identity.h"
#include "support/env_scope.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;

// Path of the recording program, set by the build.
constexpr std::string_view fake_plot = KWART_FAKE_PLOT;
// Cannot be started on the test machine, which makes it the command for the start failure tests.
constexpr std::string_view default_command_text = "c:\\command.com /c copy %d lpt2:";

using test::EnvScope;

// Every regular file below `area`, as paths relative to it.
Items files_under(const test::TempDir& area) {
  Items found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(area.path())) {
    if (item.is_regular_file()) {
      found.push_back(std::filesystem::relative(item.path(), area.path()).string());
    }
  }
  return found;
}

// The copies are staged in one folder of this process, which no other user can enter.
void expect_private_folder_only(const test::TempDir& area, std::string_view row = "") {
  // The process number in the prefix ties the folder to this run, so a folder made by another
  // process fails the check.
  const std::string prefix = "kwart-" + std::to_string(::getpid()) + "-";
  for (const auto& item : std::filesystem::directory_iterator(area.path())) {
    // Plain files are passed over, and an area without folders passes, so callers check separately
    // with files_under that no copy is left.
    if (!item.is_directory()) continue;
    const std::string name = item.path().filename().string();
    if (name.starts_with("kwart-test-")) continue;  // another fixture's directory
    EXPECT_TRUE(name.starts_with(prefix)) << row << " " << name;
    struct stat st {};
    ASSERT_EQ(::stat(item.path().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0700 leaves access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << row << " " << name;
  }
}

// Holds a server without its poll cycle: time moves when a test advances the clock, message boxes
// are answered by the scripted prompter, and completion happens when a test calls complete(). Each
// test gets its own directories.
class JobRunnerTest : public ::testing::Test {
 protected:
  JobRunnerTest() : timers(clock), server(env()) {
    vars.set("TMP", temp_area.path());
    // The plot command inherits the environment of this process and learns from it where to write
    // its record.
    vars.set("KWART_FAKE_RECORD", record_dir.file("record.txt"));
    server.settings.check_period_ms = 2000;
    // Two placeholders on purpose: the first must become the file name and the second must reach
    // the command as the literal text "%d".
    server.settings.command_text = std::string(fake_plot) + " --in=%d %d";
  }
  // Waits for a plot command that is still running, so that no child is left over and none writes
  // its record while the directories are being removed.
  ~JobRunnerTest() override { reap(); }

  ServerEnv env() {
    return ServerEnv{window, dir, clock, timers, prompter, errors, nullptr, [](int) {}};
  }
  // Replaces the whole list, so a row starts without entries an earlier row left behind.
  void queue_of(std::initializer_list<std::string_view> entries) {
    ListBox& list = window.list(ctl::queue_list);
    list.reset();
    for (std::string_view entry : entries) list.add(entry);
  }
  Items items() { return window.list(ctl::queue_list).items(); }
  // Waits for the plot command to end and gives the arguments it recorded.
  Items reap() {
    // Without a process the result is empty, which tests also use as proof that no command ran.
    if (!server.state.plot_process) return {};
    ::waitpid(*server.state.plot_process, nullptr, 0);
    // Forgetting the process number keeps a later reap(), such as the one in the destructor, from
    // waiting for a child that has already been collected.
    server.state.plot_process.reset();
    Items args;
    std::istringstream in(record_dir.read("record.txt"));
    std::string line;
    while (std::getline(in, line)) {
      // The four characters "arg=" are cut off, so "arg=%d" gives "%d". The program's own path is
      // recorded first and therefore leads the list.
      if (line.starts_with("arg=")) args.push_back(line.substr(4));
    }
    return args;
  }
  // Clears what a completed job leaves behind, as the job completion does.
  void complete() {
    // Drops the recorded arguments, so a test that wants to check them has to call reap() itself
    // before complete().
    reap();
    window.set_text(ctl::current_job, "");
    server.job.plot_file.clear();
    server.job.output_failed = false;
    server.job.sent_identity.reset();
    // Lets the next row look at boxes[0] and find its own box.
    prompter.boxes.clear();
  }
  // Comparing the whole list checks the number and order of the boxes together with their
  // captions.
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (const MessageBox& box : prompter.boxes) out.push_back(box.caption);
    return out;
  }

  // Three separate places: the spool directory, the area TMP points to, and the command's record.
  // Records and staged copies thus cannot be mistaken for spool files.
  test::TempDir spool;
  test::TempDir temp_area;
  test::TempDir record_dir;
  SpoolDir dir = spool.spool();
  EnvScope vars;
  Window window;
  VirtualClock clock;
  TimerQueue timers;
  ScriptedPrompter prompter;
  ErrorLog errors;
  // Declared last because members are built in the order of declaration and env() hands the server
  // the window, clock, timers and prompter above it.
  Server server;
};

// A leading hyphen would make the command read the name as an option, and a lone "-" is widely
// understood as standard input. The "./" is added to the argument alone; plot_file and the window
// keep the plain name, which later steps compare with the queue and the directory. A hyphen
// further inside, as in a-b.plt, changes nothing.
TEST_F(JobRunnerTest, ANameBeginningWithAHyphenReachesTheCommandAsAPathNotAnOption) {
  struct Row {
    std::string_view entry;
    std::string_view argument;
  };
  static constexpr std::array rows = {
      Row{"-v.plt", "./-v.plt"},
      Row{"--help", "./--help"},
      Row{"-", "./-"},
      Row{"a-b.plt", "a-b.plt"},
  };
  for (const auto& [entry, argument] : rows) {
    spool.write(entry, "IN;");
    queue_of({entry});
    ASSERT_TRUE(run_job(server, 0)) << entry;
    EXPECT_EQ(server.job.plot_file, entry);
    EXPECT_EQ(window.text(ctl::current_job), entry);
    EXPECT_EQ(reap(), (Items{std::string(fake_plot), "--in=" + std::string(argument), "%d"}))
        << entry;
    complete();
  }
}

// The name has to arrive as one argument, character for character, whatever it contains. Spaces
// would split it and quotes would vanish if a shell or a simple word splitter handled the finished
// command line.
TEST_F(JobRunnerTest, PlotCommandGetsTheFileInPlaceOfTheFirstPercentD) {
  static constexpr std::array entries = {
      std::string_view("T1.PLT"),
      std::string_view("my plot.plt"),
      std::string_view("q\"uo\"te;$(touch pwned) `touch pwned2`.plt"),
  };
  for (std::string_view entry : entries) {
    spool.write(entry, "IN;PU0,0;PD40,40;");
    queue_of({entry, "NEXT.PLT"});
    // Moves the clock on so that a start tick left over from the row before would not match.
    clock.advance(500);
    ASSERT_TRUE(run_job(server, 0)) << entry;
    EXPECT_TRUE(prompter.boxes.empty()) << entry;
    ASSERT_TRUE(server.state.plot_process.has_value()) << entry;
    EXPECT_EQ(server.job.plot_file, entry);
    EXPECT_EQ(server.job.start_tick, clock.tick_ms()) << entry;
    // "IN;" has 3 bytes, "PU0,0;" 6 and "PD40,40;" 8, together 17.
    EXPECT_EQ(server.job.counted_bytes, 17) << entry;
    EXPECT_FALSE(server.job.output_failed) << entry;
    EXPECT_EQ(server.job.sent_identity, file_identity(dir, entry)) << entry;
    EXPECT_EQ(window.text(ctl::current_job), entry);
    EXPECT_EQ(items(), Items{"NEXT.PLT"}) << entry;
    EXPECT_FALSE(server.state.job_runner_busy) << entry;
    EXPECT_EQ(reap(), (Items{std::string(fake_plot), "--in=" + std::string(entry), "%d"})) << entry;
    complete();
  }
  EXPECT_FALSE(spool.exists("pwned"));
  EXPECT_FALSE(spool.exists("pwned2"));
  // The watch timer outlives the jobs, since complete() does not stop it; it runs with the check
  // period set in the fixture.
  EXPECT_TRUE(timers.running(timer_id::process_watch));
  EXPECT_EQ(timers.period(timer_id::process_watch), 2000u);
  EXPECT_TRUE(server.state.process_timer_running);
}

TEST_F(JobRunnerTest, CommandGetsTheNameAsItStandsInTheDirectory) {
  // The entry was listed before the workstation wrote the file anew in other case.
  spool.write("T1.PLT", "IN;PU0,0;");
  queue_of({"t1.plt"});
  ASSERT_TRUE(run_job(server, 0));
  EXPECT_EQ(window.text(ctl::current_job), "t1.plt");
  EXPECT_EQ(server.job.plot_file, "T1.PLT") << "the scan must not take the file for a new job";
  EXPECT_EQ(reap(), (Items{std::string(fake_plot), "--in=T1.PLT", "%d"}));
}

// The entry was good when it was queued, so the check has to happen again when the job is taken.
// Following the link would plot a file from outside the spool directory.
TEST_F(JobRunnerTest, QueuedFileReplacedByALinkIsNeverGivenToTheCommand) {
  spool.write("T1.PLT", "IN;");
  queue_of({"T1.PLT"});
  ASSERT_EQ(::unlink(spool.file("T1.PLT").c_str()), 0);
  record_dir.write("secret.txt", "not for the plotter");
  ASSERT_EQ(::symlink(record_dir.file("secret.txt").c_str(), spool.file("T1.PLT").c_str()), 0);

  // Not taken: a planted link is no job, and failing it would stop the whole queue for the
  // retries. The entry stays for the scan, which drops it.
  EXPECT_FALSE(run_job(server, 0));
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_TRUE(captions().empty());
  EXPECT_TRUE(server.job.plot_file.empty());
  EXPECT_EQ(window.text(ctl::current_job), "");
  EXPECT_EQ(window.list(ctl::queue_list).items(), std::vector<std::string>{"T1.PLT"});
}

// The type is checked before the file is opened: opening a pipe for reading would block the server
// until somebody writes to it. All three cases end quietly, without a box and without a current
// job.
TEST_F(JobRunnerTest, AnEntryWhoseFileIsGoneOrNoPlainFileIsNotTaken) {
  struct Row {
    std::string_view name;
    std::string_view what;
  };
  static constexpr std::array rows = {
      Row{"GONE.PLT", "missing"},
      Row{"FIFO.PLT", "pipe"},
      Row{"DIR.PLT", "directory"},
  };
  ASSERT_EQ(::mkfifo(spool.file("FIFO.PLT").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(spool.file("DIR.PLT").c_str(), 0755), 0);
  for (const auto& [name, what] : rows) {
    queue_of({name});
    EXPECT_FALSE(run_job(server, 0)) << what;
    EXPECT_FALSE(server.state.plot_process.has_value()) << what;
    EXPECT_TRUE(captions().empty()) << what;
    EXPECT_EQ(window.text(ctl::current_job), "") << what;
  }
}

// Both jobs use the same server.job, so the figures of the first must be zeroed even when the
// second is not analysed. The check on T1 proves there was something to carry over.
TEST_F(JobRunnerTest, AnalysisOfAnEarlierJobNeverStandsForTheNextOne) {
  spool.write("T1.PLT", "IN;SP1;PU0,0;PD2000,0;PU;");
  spool.write("T2.PLT", "IN;SP1;PU0,0;PD4000,0;PU;");
  server.settings.analyse = 1;
  queue_of({"T1.PLT", "T2.PLT"});
  ASSERT_TRUE(run_job(server, 0));
  ASSERT_GT(server.job.analysis.pen_down_mm, 0.0f);
  complete();
  // Switched off for this job; switched on again during its plot, the log would show T1's
  // figures for T2.
  server.settings.analyse = 0;
  ASSERT_TRUE(run_job(server, 0));
  EXPECT_EQ(server.job.analysis.pen_down_mm, 0.0f);
  EXPECT_EQ(server.job.analysis.pen_selections, 0);
  EXPECT_EQ(server.job.analysis.paper_mm, 0.0f);
}

// A job that cannot start is still taken: run_job returns true and the entry leaves the queue, so
// that the completion can fail it and put it back. The number 2 is the system's error for a file
// that does not exist. A plain job reports E9 and a chained one E8, with the plot order file in
// the command shown.
TEST_F(JobRunnerTest, StartFailureShowsTheFormedCommandAndTheErrorNumber) {
  struct Row {
    std::string_view entry;
    std::string_view caption;
    std::string_view text;
  };
  static constexpr std::array rows = {
      Row{"T1.PLT", "Error E9", "c:\\command.com /c copy T1.PLT lpt2:\rFehler-Nr.:     2"},
      Row{"NAME.001", "Error E8", "c:\\command.com /c copy NAME.0$$ lpt2:\rFehler-Nr.:     2"},
  };
  server.settings.command_text = std::string(default_command_text);
  for (const auto& [entry, caption, text] : rows) {
    spool.write(entry, "IN;PU0,0;");
    queue_of({entry});
    ASSERT_TRUE(run_job(server, 0)) << entry;
    ASSERT_EQ(prompter.boxes.size(), 1u) << entry;
    const MessageBox& box = prompter.boxes[0];
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, MbIcon::error) << entry;
    EXPECT_TRUE(box.owned) << entry;
    EXPECT_EQ(box.buttons, MbButtons::ok) << entry;
    // Taken, but nothing to watch and nothing to delete afterwards.
    EXPECT_EQ(window.text(ctl::current_job), entry);
    EXPECT_TRUE(items().empty()) << entry;
    EXPECT_FALSE(server.state.plot_process.has_value()) << entry;
    // With no plot file named, the completion has nothing to delete, and the spool file survives
    // for the retry.
    EXPECT_TRUE(server.job.plot_file.empty()) << entry;
    // Negative means unknown, which keeps the job out of the byte statistics.
    EXPECT_LT(server.job.counted_bytes, 0) << entry;
    EXPECT_TRUE(server.job.output_failed) << entry << ": the completion fails the job";
    complete();
  }
}

// B.PLT has no file in the spool directory, yet the box appears instead of the silent refusal a
// missing file gets, so the command text is checked before the file is looked up. Without a
// placeholder no job could be plotted, hence plotting goes off in memory, in the check box and in
// the settings file, and the queue stays whole.
TEST_F(JobRunnerTest, CommandWithoutPercentDSwitchesPlottingOffEverywhere) {
  server.settings.command_text = "copy x y";
  server.settings.plotting_active = 1;
  window.set_check(ctl::plotting_active, BST_CHECKED);
  spool.write("A.PLT", "IN;");
  queue_of({"A.PLT", "B.PLT"});

  EXPECT_FALSE(run_job(server, 1));
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].caption, "Error E10");
  EXPECT_EQ(prompter.boxes[0].text, "%d-Eintrag im Befehl fehlt!");
  EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error);
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 0);
  EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_EQ(window.text(ctl::current_job), "");
  EXPECT_FALSE(server.state.job_runner_busy);
  EXPECT_FALSE(timers.running(timer_id::process_watch));
}

TEST_F(JobRunnerTest, NothingIsTakenFromAStopMarkerAMissingEntryOrWhileBusy) {
  struct Row {
    std::string_view name;
    std::string_view head;
    int index;
    bool busy;
  };
  static constexpr std::array rows = {
      Row{"stop marker", "--------- Stop", 0, false},
      Row{"any seven hyphens", "-------x", 0, false},
      Row{"empty entry", "", 0, false},
      Row{"index past the end", "A.PLT", 2, false},
      Row{"negative index", "A.PLT", -1, false},
      Row{"runner busy", "A.PLT", 0, true},
  };
  // The file exists, so the rows with a bad index or a busy runner are refused for that reason and
  // not for a missing file.
  spool.write("A.PLT", "IN;");
  for (const auto& [name, head, index, busy] : rows) {
    queue_of({head, "B.PLT"});
    window.set_text(ctl::current_job, "");
    server.state.job_runner_busy = busy;
    EXPECT_FALSE(run_job(server, index)) << name;
    EXPECT_EQ(items(), (Items{std::string(head), "B.PLT"})) << name;
    EXPECT_EQ(window.text(ctl::current_job), "") << name;
    EXPECT_TRUE(prompter.boxes.empty()) << name;
    EXPECT_FALSE(server.state.plot_process.has_value()) << name;
    // A refused call must leave the flag as it found it. Clearing it would open the runner to
    // further calls while the outer one is still at work.
    EXPECT_EQ(server.state.job_runner_busy, busy) << name;
  }
}

// Part 003 is missing and the join carries on with 004, so a gap in the numbers does not end the
// search.
TEST_F(JobRunnerTest, ChainedJobIsJoinedInOrderAndItsSubPicturesDeleted) {
  spool.write("NAME.001", "AA1;");
  spool.write("name.002", "BB2;");  // sub-pictures are found without regard to case
  spool.write("NAME.004", "DD4;");
  spool.write("NAME.job", "[DATA]\nPAPERLENGTH=2000\n");
  queue_of({"NAME.001"});

  ASSERT_TRUE(run_job(server, 0));
  EXPECT_TRUE(prompter.boxes.empty());
  EXPECT_EQ(spool.read("NAME.0$$"), "AA1;BB2;DD4;");
  EXPECT_FALSE(spool.exists("NAME.001"));
  EXPECT_FALSE(spool.exists("name.002"));
  EXPECT_FALSE(spool.exists("NAME.004"));
  // The job file still supplies the paper length shown below, and removing it is left to the
  // completion.
  EXPECT_TRUE(spool.exists("NAME.job"));
  // The staged copies lived in the server's own directory and are gone after use.
  EXPECT_EQ(files_under(temp_area), Items{});
  expect_private_folder_only(temp_area);

  EXPECT_EQ(server.job.plot_file, "NAME.0$$");
  EXPECT_EQ(window.text(ctl::current_job), "NAME.001");
  EXPECT_TRUE(items().empty());
  // The sub-pictures are gone, so no size is known and the window shows no estimate; the
  // statistics count the bytes of the plot order file that was sent.
  EXPECT_EQ(server.job.size, -1);
  EXPECT_EQ(window.text(ctl::remaining_time), "?");
  // Three parts of 4 bytes each.
  EXPECT_EQ(server.job.counted_bytes, 12);
  // PAPERLENGTH is in millimetres, so 2000 appears as 2.0 m.
  EXPECT_EQ(window.text(ctl::current_length), length_text(2.0f, 5));
  EXPECT_EQ(reap(), (Items{std::string(fake_plot), "--in=NAME.0$$", "%d"}));
}

// A part this short is reported, but the join goes on: the bytes there are get copied, the part is
// deleted and the order file is output. Two bytes are the smallest size that passes without a box.
TEST_F(JobRunnerTest, SubPicturesOfFewerThanTwoBytesAreReported) {
  struct Row {
    std::string_view content;
    bool reported;
  };
  static constexpr std::array rows = {Row{"", true}, Row{"A", true}, Row{"AB", false}};
  for (const auto& [content, reported] : rows) {
    spool.write("ONE.001", content);
    queue_of({"ONE.001"});
    ASSERT_TRUE(run_job(server, 0)) << content.size() << " bytes";
    std::vector<std::string> expected;
    if (reported) expected.push_back("Kurvenwart E5");
    EXPECT_EQ(captions(), expected) << content.size() << " bytes";
    if (reported) {
      EXPECT_EQ(prompter.boxes[0].text, "Fehler beim Lesen eines Plot-Teilbildes.");
      EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error);
    }
    EXPECT_EQ(spool.read("ONE.0$$"), content) << content.size() << " bytes";
    EXPECT_FALSE(spool.exists("ONE.001")) << content.size() << " bytes";
    EXPECT_EQ(server.job.plot_file, "ONE.0$$");
    complete();
  }
}

// A server killed in the middle of a join must find every sub-picture again: none goes
// before the plot order file stands whole under its name.
TEST_F(JobRunnerTest, SubPicturesStayUntilThePlotOrderFileIsWhole) {
  spool.write("NAME.001", "AA1;");
  spool.write("NAME.002", "B");  // too short: the E5 box opens in the middle of the join
  spool.write("NAME.003", "CC3;");
  // An order file from an earlier attempt; it must stay readable under its name until the new join
  // can replace it whole.
  spool.write("NAME.0$$", "OLD;");
  queue_of({"NAME.001"});
  bool looked = false;
  // The callback runs while the box is open, which lets the test look at the directory halfway
  // through the join, after the first part has been read and before the third.
  prompter.answer(IDOK, [&] {
    looked = true;
    for (auto name : {"NAME.001", "NAME.002", "NAME.003"}) EXPECT_TRUE(spool.exists(name)) << name;
    EXPECT_EQ(spool.read("NAME.0$$"), "OLD;") << "never half a join under the name";
  });
  ASSERT_TRUE(run_job(server, 0));
  // Without this, a box that did not open would let the checks inside the callback be skipped
  // unnoticed.
  EXPECT_TRUE(looked);
  EXPECT_EQ(captions(), std::vector<std::string>{"Kurvenwart E5"});
  // The single byte of the short part is kept: "AA1;" + "B" + "CC3;".
  EXPECT_EQ(spool.read("NAME.0$$"), "AA1;BCC3;");
  for (auto name : {"NAME.001", "NAME.002", "NAME.003"}) EXPECT_FALSE(spool.exists(name)) << name;
  // The join is built in a temporary file; none may remain in the spool directory once the order
  // file has its name.
  for (const auto& item : std::filesystem::directory_iterator(spool.path())) {
    EXPECT_FALSE(temp_file_owner(item.path().filename().string())) << item.path();
  }
}

// A part may be deleted once its bytes are all in the order file. "AB" fits below the limit and
// goes; "CD" gets one byte in and "EF" none, so each raises an E6 box and both files stay.
TEST_F(JobRunnerTest, WriteFailureOfThePlotOrderFileIsReportedAndKeepsTheSubPicture) {
  spool.write("NAME.001", "AB");
  spool.write("NAME.002", "CD");
  spool.write("NAME.003", "EF");
  queue_of({"NAME.001"});
  // No file of this process may grow beyond 3 bytes: the second sub-picture fits in half,
  // the third not at all. The sub-pictures themselves are staged whole.
  struct sigaction ignore {};
  // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with an error
  // the runner can report.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Lowers the soft limit alone, because a process without privileges could not raise a reduced
  // hard limit again.
  small.rlim_cur = 3;
  auto restore = [&] {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
  };
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  prompter.answer(IDOK);
  // Limits and ignored signals pass to a child process, so they are put back while the second box
  // is open, before the command starts.
  prompter.answer(IDOK, restore);  // the plot command starts without the limit
  const bool taken = run_job(server, 0);
  // Runs again in case the second box did not open; setting the same values twice does no harm.
  restore();

  ASSERT_TRUE(taken);
  ASSERT_EQ(captions(), (std::vector<std::string>{"Kurvenwart E6", "Kurvenwart E6"}));
  for (const MessageBox& box : prompter.boxes) {
    EXPECT_EQ(box.text, "Fehler beim Schreiben der Plot-Auftragsdatei.");
    EXPECT_EQ(box.icon, MbIcon::error);
  }
  EXPECT_FALSE(spool.exists("NAME.001"));
  EXPECT_EQ(spool.read("NAME.002"), "CD") << "kept for a later attempt";
  EXPECT_EQ(spool.read("NAME.003"), "EF");
  // Compares the part known to be written whole and leaves open how much of the second one
  // follows.
  EXPECT_EQ(spool.read("NAME.0$$").substr(0, 2), "AB");
  EXPECT_EQ(server.job.plot_file, "NAME.0$$");
}

// A directory occupies the name of the order file, so the file cannot be put there. This happens
// before the entry is taken, hence run_job returns false and the entry stays at the head with its
// sub-picture unharmed.
TEST_F(JobRunnerTest, PlotOrderFileThatCannotBeCreatedLeavesTheEntryQueued) {
  spool.write("NAME.001", "AA1;");
  ASSERT_EQ(::mkdir(spool.file("NAME.0$$").c_str(), 0755), 0);
  queue_of({"NAME.001", "B.PLT"});

  EXPECT_FALSE(run_job(server, 0));
  ASSERT_EQ(captions(), std::vector<std::string>{"Kurvenwart E3"});
  EXPECT_EQ(prompter.boxes[0].text, "Fehler beim Erstellen der Plot-Auftragsdatei.");
  EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error);
  EXPECT_EQ(items(), (Items{"NAME.001", "B.PLT"}));
  EXPECT_EQ(spool.read("NAME.001"), "AA1;");
  EXPECT_EQ(window.text(ctl::current_job), "");
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_FALSE(server.state.job_runner_busy);
  // The queue stops as after a failed plot; the retry cycle tries again later.
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 0);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_TRUE(server.state.retry_timer_running);
}

// The number in the text is that of the part that failed: without a temporary directory already
// the first, with a directory in place of NAME.002 the second.
TEST_F(JobRunnerTest, SubPictureThatCannotBeStagedFailsTheJoinAndKeepsEveryPart) {
  struct Row {
    std::string_view name;
    bool unusable_temp;  // else the second sub-picture is a directory
    std::string_view text;
  };
  static constexpr std::array rows = {
      Row{"no temporary directory", true, "Fehler beim Öffnen eines Plot-Teilbildes: Nr.      1"},
      Row{"second part not copied", false, "Fehler beim Öffnen eines Plot-Teilbildes: Nr.      2"},
  };
  for (const auto& [name, unusable_temp, text] : rows) {
    vars.set("TMP", unusable_temp ? spool.file("no-such-directory") : temp_area.path());
    spool.write("NAME.001", "AA1;");
    if (unusable_temp) {
      spool.write("NAME.002", "BB2;");
    } else {
      // The first row left a plain file under this name, and mkdir would fail on it.
      std::remove(spool.file("NAME.002").c_str());
      ASSERT_EQ(::mkdir(spool.file("NAME.002").c_str(), 0755), 0) << name;
    }
    spool.write("NAME.003", "CC3;");
    queue_of({"NAME.001", "B.PLT"});
    // The row before ended with the server stopped and the retry flag set; with those left over,
    // the checks below would prove nothing.
    server.state = CycleState{};

    // Neither an empty nor a partial plot order file is output: the queue stops as after
    // a failed plot, with the entry at its head and every part of the drawing in place.
    EXPECT_FALSE(run_job(server, 0)) << name;
    ASSERT_EQ(captions(), (std::vector<std::string>{"Kurvenwart  E4"})) << name;
    EXPECT_EQ(prompter.boxes[0].text, text) << name;
    EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error) << name;
    EXPECT_EQ(spool.read("NAME.001"), "AA1;") << name;
    EXPECT_EQ(spool.read("NAME.003"), "CC3;") << name;
    EXPECT_FALSE(spool.exists("NAME.0$$")) << name;
    EXPECT_FALSE(server.state.plot_process.has_value()) << name;
    EXPECT_EQ(items(), (Items{"NAME.001", "B.PLT"})) << name;
    EXPECT_EQ(window.text(ctl::current_job), "") << name;
    EXPECT_EQ(server.state.server_state, ServerState::stopped) << name;
    EXPECT_TRUE(server.state.retry_timer_running) << name;
    EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 0) << name;
    // The new state of the next row forgets the timer, but the timer queue does not.
    timers.kill_timer(timer_id::retry);
    prompter.boxes.clear();
  }
}

// GONE.100 in the text is the last part name that was tried. The result is false, as in a failed
// join, but here the entry is dropped, plotting stays on and no retry starts, because another
// attempt would find just as little.
TEST_F(JobRunnerTest, ChainedJobWithNothingLeftToPlotWarnsAndOutputsNothing) {
  // An empty plot order file would pass for a plotted job: the job went (a client deleted
  // it, or an earlier attempt plotted it), so it is neither sent nor failed.
  struct Row {
    std::string_view name;
    bool empty_order_file;
  };
  static constexpr std::array rows = {Row{"no plot order file", false},
                                      Row{"an empty plot order file", true}};
  for (const auto& [name, empty_order_file] : rows) {
    if (empty_order_file) spool.write("GONE.0$$", "");
    spool.write("B.PLT", "IN;");
    queue_of({"GONE.001", "B.PLT"});
    server.state = CycleState{};
    // Switched on so that the check below can tell a job that was dropped from one that failed,
    // which would switch it off.
    server.settings.plotting_active = 1;
    EXPECT_FALSE(run_job(server, 0)) << name;
    ASSERT_EQ(captions(), std::vector<std::string>{"Kurvenwart E7"}) << name;
    EXPECT_EQ(prompter.boxes[0].text, "Kein Plot-Teilbild zum Plotten gefunden: GONE.100") << name;
    EXPECT_EQ(prompter.boxes[0].icon, MbIcon::warning) << name;
    // An empty order file that was there before is neither deleted nor filled.
    EXPECT_EQ(spool.exists("GONE.0$$"), empty_order_file) << name;
    if (empty_order_file) {
      EXPECT_EQ(spool.read("GONE.0$$"), "") << name;
    }
    EXPECT_FALSE(server.state.plot_process.has_value()) << name;
    EXPECT_EQ(window.text(ctl::current_job), "") << name;
    EXPECT_EQ(items(), Items{"B.PLT"}) << name << ": the entry goes, the next job waits";
    EXPECT_EQ(server.settings.plotting_active, 1) << name << ": no failure";
    EXPECT_NE(server.state.server_state, ServerState::stopped) << name;
    EXPECT_FALSE(server.state.retry_timer_running) << name;
    EXPECT_TRUE(server.job.plot_file.empty()) << name;
    EXPECT_TRUE(reap().empty()) << name << ": no command ran";
    std::filesystem::remove(spool.file("GONE.0$$"));
    prompter.boxes.clear();
  }
}

// The length comes from the job file if it has one, otherwise from the analysis if that is
// switched on. With neither, the window shows "?" and the job carries 0.001 m instead of zero.
TEST_F(JobRunnerTest, LengthAndEstimateOfTheCurrentJob) {
  // 50 mm of pen-down travel along x.
  const std::string plot = "IN;SP1;PU0,0;PD2000,0;PU;";
  spool.write("PROBE.PLT", plot);
  AnalysisState probe_state;
  PlotAnalysis probe;
  // Analyses the same drawing beforehand, so the expected length comes from the analysis itself
  // and not from a number fixed in the test.
  ASSERT_TRUE(analyse_plot_file(dir, "PROBE.PLT", probe_state, probe));
  ASSERT_GT(probe.paper_mm, 0.0f);
  const float analysed_m = probe.paper_mm * 0.001f;

  struct Row {
    std::string_view name;
    std::string_view job_file;
    int analyse;
    bool analysed;
    float length;  // < 0: "?"
  };
  static constexpr std::array rows = {
      Row{"length of the job file", "[DATA]\nPAPERLENGTH=1500\n", 0, false, 1.5f},
      Row{"no length", "[DATA]\nUSER=x\n", 0, false, -1.0f},
      Row{"no job file", "", 0, false, -1.0f},
      Row{"analysed length", "[DATA]\nUSER=x\n", 1, true, 0.0f},
      Row{"job file before analysis", "[DATA]\nPAPERLENGTH=1500\n", 1, false, 1.5f},
  };
  // 100 bytes in 10 seconds give 10 bytes a second, and a share of 1 leaves the byte term as the
  // whole estimate. The 25 bytes of the drawing then take 2.5 s, shown as 3.
  server.settings.plot_bytes = 100.0f;
  server.settings.plot_seconds = 10.0f;
  server.settings.bytes_share = 1.0f;
  for (const auto& [name, job_file, analyse, analysed, length] : rows) {
    spool.write("T1.PLT", plot);
    ::unlink(spool.file("T1.job").c_str());
    if (!job_file.empty()) spool.write("T1.job", job_file);
    server.settings.analyse = analyse;
    queue_of({"T1.PLT"});
    ASSERT_TRUE(run_job(server, 0)) << name;
    // Tested first, so the length of 0.0 in the analysed row is not compared with anything.
    if (analysed) {
      EXPECT_EQ(window.text(ctl::current_length), length_text(analysed_m, 5)) << name;
      EXPECT_FLOAT_EQ(server.job.length_m, analysed_m) << name;
    } else if (length < 0.0f) {
      EXPECT_EQ(window.text(ctl::current_length), "?") << name;
      EXPECT_FLOAT_EQ(server.job.length_m, 0.001f) << name;
    } else {
      EXPECT_EQ(window.text(ctl::current_length), length_text(length, 5)) << name;
      EXPECT_FLOAT_EQ(server.job.length_m, length) << name;
    }
    // The byte term alone: 25 bytes at 10 bytes a second, 2.5 s rounded away from zero.
    EXPECT_EQ(server.job.size, 25) << name;
    EXPECT_EQ(server.job.estimate_seconds, byte_estimate(server.settings, 25)) << name;
    EXPECT_EQ(server.job.estimate_seconds, 3) << name;
    EXPECT_EQ(window.text(ctl::remaining_time), duration_text(3)) << name;
    EXPECT_EQ(server.job.counted_bytes, 25) << name;
    complete();
  }
}

// Built-in outputs run inside run_job, so their failure is known at once and there is no process
// to watch. As with a command that cannot start, the job is taken and marked as failed, and the
// completion does the rest. The box names the file that was to be sent, for a chained job the plot
// order file.
TEST_F(JobRunnerTest, BuiltInOutputFailuresAreReportedAndNothingCounts) {
  struct Row {
    std::string_view device;
    std::string_view entry;
    std::string_view caption;
    std::string_view text;
    std::string_view log_line;
  };
  static constexpr std::array rows = {
      Row{"COM1:", "T1.PLT", "Error E10", "T1.PLT\rError-No.:     2",
          "copy_nw-6:InvalidPort=COM1:"},
      Row{"LPT2:", "T1.PLT", "Error E10", "T1.PLT\rError-No.:     2",
          "copy_nw-6:InvalidPort=LPT2:"},
      Row{"COM1:", "NAME.001", "Error E10", "NAME.0$$\rError-No.:     2",
          "copy_nw-6:InvalidPort=COM1:"},
      // No printer stored and the printer dialog cancelled: nothing was printed.
      Row{"WINSPOOL:", "T1.PLT", "Error E11", "T1.PLT\rError-No.:     2",
          "F000000:copy_prn-3: hPrnDC=0"},
      // Taken for built-in by the settings, but served by no output routine.
      Row{"WINSPOOL:XYZ", "T1.PLT", "Error E10", "T1.PLT\rError-No.:     2", ""},
  };
  // Ports that cannot exist here, whatever devices the machine has.
  spool.write("kwart.ini", "[PORTS]\nCOM1=/nonexistent/kwart-com1\nLPT2=/nonexistent/kwart-lpt2\n");
  for (const auto& [device, entry, caption, text, log_line] : rows) {
    const std::string what = std::string(device) + " " + std::string(entry);
    // In this test the target is set together with the text it comes from, since the settings are
    // not read from a file.
    server.settings.output = output_target_of(device);
    server.settings.command_text = std::string(device);  // no "%d" needed
    spool.write(entry, "IN;PU0,0;");
    queue_of({entry});
    // The error log grows over all rows, so the lines added by this row are picked out by the
    // count before it.
    const std::size_t lines_before = errors.lines().size();
    clock.advance(100);

    ASSERT_TRUE(run_job(server, 0)) << what;
    ASSERT_EQ(captions(), std::vector<std::string>{std::string(caption)}) << what;
    EXPECT_EQ(prompter.boxes[0].text, text) << what;
    EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error) << what;
    std::vector<std::string> new_lines(errors.lines().begin() + lines_before, errors.lines().end());
    std::vector<std::string> expected_lines;
    if (!log_line.empty()) expected_lines.emplace_back(log_line);
    EXPECT_EQ(new_lines, expected_lines) << what;
    EXPECT_EQ(server.job.start_tick, clock.tick_ms()) << what;
    EXPECT_FALSE(server.state.plot_process.has_value()) << what;
    EXPECT_TRUE(server.job.plot_file.empty()) << what;
    EXPECT_LT(server.job.counted_bytes, 0) << what;
    EXPECT_TRUE(server.job.output_failed) << what << ": the completion fails the job";
    EXPECT_EQ(window.text(ctl::current_job), entry) << what;
    EXPECT_TRUE(items().empty()) << what;
    complete();
  }
}

// The runner goes by its own flag and does not ask the timer queue. After a failed start the flag
// stays false, so the next job tries again. Once it is true, not even a timer killed behind its
// back is set anew.
TEST_F(JobRunnerTest, ProcessWatchTimerIsStartedOnlyWhenNotRunning) {
  spool.write("A.PLT", "IN;");
  spool.write("B.PLT", "IN;");
  spool.write("C.PLT", "IN;");

  // Makes the next attempt to set a timer fail, which is the one for A.PLT.
  timers.fail_next_set();
  queue_of({"A.PLT"});
  ASSERT_TRUE(run_job(server, 0));
  EXPECT_FALSE(server.state.process_timer_running) << "a timer that could not be made";
  complete();

  queue_of({"B.PLT"});
  ASSERT_TRUE(run_job(server, 0));
  EXPECT_TRUE(server.state.process_timer_running);
  EXPECT_EQ(timers.period(timer_id::process_watch), 2000u);
  complete();

  // Believed running: not set again.
  timers.kill_timer(timer_id::process_watch);
  queue_of({"C.PLT"});
  ASSERT_TRUE(run_job(server, 0));
  EXPECT_FALSE(timers.running(timer_id::process_watch));
  EXPECT_TRUE(server.state.process_timer_running);
}

// While a box is open, timer ticks still arrive and can change the queue. Removing the taken job
// by its old index 0 would then hit B.PLT, which has moved up, so the entry has to be found again
// by its text.
TEST_F(JobRunnerTest, TicksInsideAMessageBoxCannotStartAJobOrMisplaceTheEntry) {
  // A command that cannot start: its box is shown before the entry is taken.
  server.settings.command_text = std::string(default_command_text);
  spool.write("T1.PLT", "IN;");
  spool.write("B.PLT", "IN;");
  queue_of({"T1.PLT", "B.PLT"});
  // Starts as true, so the test also fails if the callback does not run.
  bool nested_result = true;
  prompter.answer(IDOK, [&] {
    // A nested tick: the runner is busy, and a removal pass drops the entry (a client
    // deleted its job meanwhile), so the taken entry no longer stands at its index.
    nested_result = run_job(server, 1);
    ListBox& list = window.list(ctl::queue_list);
    list.remove(list.find_exact("T1.PLT"));
  });

  ASSERT_TRUE(run_job(server, 0));
  EXPECT_FALSE(nested_result);
  EXPECT_EQ(captions(), std::vector<std::string>{"Error E9"});
  EXPECT_EQ(window.text(ctl::current_job), "T1.PLT");
  EXPECT_EQ(items(), Items{"B.PLT"});
  EXPECT_FALSE(server.state.job_runner_busy);
}

// TMP is tried before TEMP, and an unset or empty variable is passed over. One that names a
// missing directory is not: the copy fails with no_temp_dir although TEMP would have served. The
// status word sets a condition on the source: "old" wants it to exist, "new" wants it absent and
// "unknown" asks nothing, so there a missing source shows up later as copy_failed.
TEST_F(JobRunnerTest, TemporaryCopyIsMadeInTheFirstTemporaryDirectorySet) {
  test::TempDir other_area;
  spool.write("A.PLT", "plot data");
  struct Row {
    std::string_view name;
    std::string_view file;
    std::string_view status;
    int tmp;   // 0 unset, 1 temp_area, 2 empty, 3 missing directory, 4 temp_area + "/"
    int temp;  // 0 unset, 1 other_area
    TempCopyResult result;
    int copy_in;  // 0 none, 1 temp_area, 2 other_area
  };
  static constexpr std::array rows = {
      Row{"copied", "A.PLT", "old", 1, 0, TempCopyResult::opened, 1},
      Row{"found without regard to case", "a.plt", "old", 1, 0, TempCopyResult::opened, 1},
      Row{"no condition", "A.PLT", "unknown", 1, 0, TempCopyResult::opened, 1},
      Row{"trailing slash", "A.PLT", "old", 4, 0, TempCopyResult::opened, 1},
      Row{"empty TMP gives TEMP", "A.PLT", "old", 2, 1, TempCopyResult::opened, 2},
      Row{"unset TMP gives TEMP", "A.PLT", "old", 0, 1, TempCopyResult::opened, 2},
      Row{"empty name", "", "old", 1, 0, TempCopyResult::refused, 0},
      Row{"old but missing", "MISSING.PLT", "old", 1, 0, TempCopyResult::refused, 0},
      Row{"new but existing", "A.PLT", "new", 1, 0, TempCopyResult::refused, 0},
      Row{"nothing to copy", "MISSING.PLT", "unknown", 1, 0, TempCopyResult::copy_failed, 0},
      Row{"TMP names no directory", "A.PLT", "old", 3, 1, TempCopyResult::no_temp_dir, 0},
  };
  for (const auto& [name, file, status, tmp, temp, result, copy_in] : rows) {
    // A fresh scope for each row, since the rows set and unset the same variables.
    EnvScope scope;
    scope.set("TMP", "");
    scope.set("TEMP", "");
    scope.set("TMPDIR", "");
    ::unsetenv("TMPDIR");
    if (tmp == 0) ::unsetenv("TMP");
    if (tmp == 1) scope.set("TMP", temp_area.path());
    if (tmp == 3) scope.set("TMP", temp_area.file("missing"));
    if (tmp == 4) scope.set("TMP", temp_area.path() + "/");
    if (temp == 0) ::unsetenv("TEMP");
    if (temp == 1) scope.set("TEMP", other_area.path());
    ::unlink(temp_area.file(file).c_str());
    ::unlink(other_area.file(file).c_str());

    int fd = -1;
    EXPECT_EQ(open_temp_copy(file, status, true, fd, dir), result) << name;
    if (result != TempCopyResult::opened) {
      // A failed call must leave the descriptor alone, so a caller does not read from or close
      // something it does not own.
      EXPECT_EQ(fd, -1) << name;
      continue;
    }
    ASSERT_GE(fd, 0) << name;
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read gives -1, which would turn into a huge length as an unsigned size.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "plot data")
        << name;
    // Nothing is left under the plain name where another server could open it.
    const test::TempDir& area = copy_in == 1 ? temp_area : other_area;
    // The data could be read although no name is left: an open file stays readable after its name
    // has been removed, and its space is freed on close.
    EXPECT_EQ(files_under(area), Items{}) << name;
    expect_private_folder_only(area, name);
  }
}

// Opening the plain name in the temporary area for writing would follow the link and overwrite
// victim.txt. The second half checks the return values of the file helpers, 0 for success and 3
// for failure.
TEST_F(JobRunnerTest, CopyReplacesTheTargetAndNeverFollowsALinkPlantedThere) {
  spool.write("A.PLT", "new data");
  temp_area.write("victim.txt", "keep me");
  ASSERT_EQ(::symlink(temp_area.file("victim.txt").c_str(), temp_area.file("A.PLT").c_str()), 0);
  int fd = -1;
  ASSERT_EQ(open_temp_copy("A.PLT", "old", true, fd, dir), TempCopyResult::opened);
  char buffer[16];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "new data");
  // The copy went into the server's own folder: the planted link is neither followed nor used.
  EXPECT_EQ(temp_area.read("victim.txt"), "keep me");
  struct stat st {};
  // lstat looks at the link itself, where stat would describe the file it points to.
  ASSERT_EQ(::lstat(temp_area.file("A.PLT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  spool.write("B.PLT", "old");
  // An existing target is overwritten.
  EXPECT_EQ(file_copy(dir, "A.PLT", "B.PLT"), 0);
  EXPECT_EQ(spool.read("B.PLT"), "new data");
  EXPECT_EQ(file_copy(dir, "MISSING", "C.PLT"), 3);
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(spool.exists("C.PLT"));
  EXPECT_EQ(file_copy(dir, "", "C.PLT"), 3);
  EXPECT_EQ(file_copy(dir, "A.PLT", ""), 3);

  // The name is found without regard to case, so "b.plt" deletes B.PLT and the second attempt
  // finds nothing.
  EXPECT_EQ(file_delete(dir, "b.plt"), 0);
  EXPECT_FALSE(spool.exists("B.PLT"));
  EXPECT_EQ(file_delete(dir, "B.PLT"), 3);
  EXPECT_EQ(file_delete(dir, ""), 3);
}

// An entry is chained when it ends in "001". A sub-picture name replaces the last three characters
// with the number, padded to three digits. The order name cuts off the last four characters and
// appends ".0$$", so PLOT001 loses "T001" and becomes PLO.0$$, while NAME.0001 keeps its dot and
// gets a second one. A.PLT shows that the two name functions do not check whether the entry is
// chained.
TEST(ChainedJobNames, SubPicturesAndPlotOrderFile) {
  struct Row {
    std::string_view entry;
    bool chained;
    std::string_view second;
    std::string_view last;
    std::string_view order;
  };
  static constexpr std::array rows = {
      Row{"NAME.001", true, "NAME.002", "NAME.100", "NAME.0$$"},
      Row{"a.b.001", true, "a.b.002", "a.b.100", "a.b.0$$"},
      Row{"PLOT001", true, "PLOT002", "PLOT100", "PLO.0$$"},
      Row{"A.PLT", false, "A.002", "A.100", "A.0$$"},
      Row{"NAME.0001", true, "NAME.0002", "NAME.0100", "NAME..0$$"},
  };
  for (const auto& [entry, chained, second, last, order] : rows) {
    EXPECT_EQ(is_chained_entry(entry), chained) << entry;
    EXPECT_EQ(sub_picture_name(entry, 2), second) << entry;
    EXPECT_EQ(sub_picture_name(entry, 100), last) << entry;
    EXPECT_EQ(plot_order_name(entry), order) << entry;
  }
}

}  // namespace
}  // namespace kwart
