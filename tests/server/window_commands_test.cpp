/*
 * Drives the server's window commands and the requests read from changes.log against a temporary
 * directory, with a scripted prompter standing in for the operator. A test fills the queue list
 * box, puts files on disk and scripts its answers before it issues a command, because the command
 * asks its question before it returns. Answers may carry a callback that runs while the question
 * is open, which is how the tests let a tick or a client interfere at that moment. Results are
 * read back from the list box, the settings, the prompter's boxes, kwart.ini and the files left in
 * the directory.
 */
#include "server/window_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_ids.h"
#include "common/ini_file.h"
#include "server/change_applier.h"
#include "server/process.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;

// Members are constructed in the order they are declared, so dir must follow temp, timers must
// follow clock, and server comes last because env() hands it the others.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() : timers(clock), server(env()) {}

  // The pause callback only records its milliseconds: no test sleeps for the server's waits, and
  // an empty pauses list proves that none was asked for.
  ServerEnv env() {
    return ServerEnv{window,   dir,    clock,   timers,
                     prompter, errors, nullptr, [this](int ms) { pauses.push_back(ms); }};
  }
  // Replaces the whole list, so a test can call it once per table row. The index counts from 0,
  // and LB_ERR means that nothing is selected.
  void queue_of(std::initializer_list<const char*> items, int selected = LB_ERR) {
    ListBox& list = window.list(ctl::queue_list);
    list.reset();
    for (const char* item : items) list.add(item);
    list.select(selected);
  }
  Items items() { return window.list(ctl::queue_list).items(); }
  int selection() { return window.list(ctl::queue_list).selection(); }
  // Sends the command with notification code 0. False means refused or declined; true does not
  // promise a change, as a delete whose entry vanished during the question also returns true.
  bool command(int id) { return on_server_command(server, id, 0); }

  test::TempDir temp;
  SpoolDir dir = temp.spool();
  Window window;
  VirtualClock clock;
  TimerQueue timers;
  ScriptedPrompter prompter;
  ErrorLog errors;
  std::vector<int> pauses;
  Server server;
};

TEST_F(CommandsTest, QueueEditsMoveTheSelectedEntryOrRefuse) {
  // The arrays hold four entries because a stop marker makes three into four; shorter results are
  // padded with empty strings, which the comparison skips.
  struct Row {
    std::string_view name;
    int command;
    int selected;
    bool done;
    std::array<std::string_view, 4> after;
    int selected_after;
  };
  static constexpr std::string_view stop = "--------- Stop";
  // Selection follows the entry, not the index: a stop marker put in before B at index 1 gives A,
  // Stop, B, C and leaves B selected at 2. Moving the head to the head succeeds without a change,
  // while up at the head is refused.
  static constexpr std::array rows = {
      Row{"up", ctl::move_up, 1, true, {"B", "A", "C", ""}, 0},
      Row{"up at the head", ctl::move_up, 0, false, {"A", "B", "C", ""}, 0},
      Row{"down", ctl::move_down, 1, true, {"A", "C", "B", ""}, 2},
      Row{"down at the end", ctl::move_down, 2, false, {"A", "B", "C", ""}, 2},
      Row{"to the head", ctl::move_to_head, 1, true, {"B", "A", "C", ""}, 0},
      Row{"head to the head", ctl::move_to_head, 0, true, {"A", "B", "C", ""}, 0},
      Row{"stop marker", ctl::insert_stop, 1, true, {"A", stop, "B", "C"}, 2},
      Row{"stop marker at the head", ctl::insert_stop, 0, false, {"A", "B", "C", ""}, 0},
      Row{"nothing selected", ctl::move_up, LB_ERR, false, {"A", "B", "C", ""}, LB_ERR},
  };
  for (const auto& row : rows) {
    queue_of({"A", "B", "C"}, row.selected);
    EXPECT_EQ(command(row.command), row.done) << row.name;
    Items expected;
    for (auto item : row.after)
      if (!item.empty()) expected.emplace_back(item);
    EXPECT_EQ(items(), expected) << row.name;
    EXPECT_EQ(selection(), row.selected_after) << row.name;
  }
  // The same move that succeeded in the first row is refused while the runner is busy, and the
  // list stays as it was.
  queue_of({"A", "B", "C"}, 1);
  server.state.runner_busy = true;
  EXPECT_FALSE(command(ctl::move_up));
  EXPECT_EQ(items(), (Items{"A", "B", "C"}));
}

TEST_F(CommandsTest, DeleteAskedYesRemovesTheEntryAndItsFiles) {
  // Y.001 stands in the queue for a chain: its sub-pictures Y.002 and Y.100, the job file and
  // Y.0$$ have no entries of their own but must go with it.
  for (auto name : {"A.PLT", "A.job", "Y.001", "Y.002", "Y.100", "Y.job", "Y.0$$", "B.PLT"})
    temp.write(name, "x");
  queue_of({"A.PLT", "Y.001", "--------- Stop", "B.PLT"}, 0);
  prompter.answer(IDYES);
  ASSERT_TRUE(command(ctl::delete_job));
  EXPECT_EQ(prompter.boxes.back().text, "Plotbild wirklich löschen?");
  EXPECT_EQ(prompter.boxes.back().caption, "KESTAL - Kurvenwart");
  EXPECT_FALSE(temp.exists("A.PLT"));
  EXPECT_FALSE(temp.exists("A.job"));
  EXPECT_EQ(selection(), 0);  // the entry that now stands at the index
  prompter.answer(IDYES);
  ASSERT_TRUE(command(ctl::delete_job));
  for (auto gone : {"Y.001", "Y.002", "Y.100", "Y.job", "Y.0$$"})
    EXPECT_FALSE(temp.exists(gone)) << gone;
  // Cleared first because the deletions before it may have set the flag; only then does a false
  // value show that removing the marker left it alone.
  server.state.queue_changed = false;
  prompter.answer(IDYES);
  ASSERT_TRUE(command(ctl::delete_job));  // the stop marker: no file, no recount
  EXPECT_FALSE(server.state.queue_changed);
  EXPECT_EQ(items(), (Items{"B.PLT"}));
  EXPECT_TRUE(temp.exists("B.PLT"));
  EXPECT_TRUE(window.enabled(ctl::delete_job));
  // B.PLT is the last entry, so no entry can take over index 0 and the selection falls back to
  // LB_ERR.
  prompter.answer(IDYES);
  ASSERT_TRUE(command(ctl::delete_job));
  EXPECT_EQ(selection(), LB_ERR);
}

TEST_F(CommandsTest, DeleteAnsweredNoChangesNothing) {
  temp.write("A.PLT", "x");
  queue_of({"A.PLT"}, 0);
  prompter.answer(IDNO);
  EXPECT_FALSE(command(ctl::delete_job));
  EXPECT_EQ(items(), (Items{"A.PLT"}));
  EXPECT_TRUE(temp.exists("A.PLT"));
}

// The index taken before the question may be stale afterwards. Here B was at 1, but once the head
// is gone index 1 holds C, so deleting by the old index would destroy the wrong job.
TEST_F(CommandsTest, DeleteLooksTheEntryUpAgainAfterTheQuestion) {
  for (auto name : {"A.PLT", "B.PLT", "C.PLT"}) temp.write(name, "x");
  queue_of({"A.PLT", "B.PLT", "C.PLT"}, 1);
  // While the question is open a tick removes the head: B now stands at index 0.
  prompter.answer(IDYES, [&] { window.list(ctl::queue_list).remove(0); });
  ASSERT_TRUE(command(ctl::delete_job));
  EXPECT_EQ(items(), (Items{"C.PLT"}));
  EXPECT_FALSE(temp.exists("B.PLT"));
  EXPECT_TRUE(temp.exists("C.PLT"));
  // While the question is open the entry disappears: nothing is deleted.
  queue_of({"C.PLT"}, 0);
  prompter.answer(IDYES, [&] { window.list(ctl::queue_list).reset(); });
  ASSERT_TRUE(command(ctl::delete_job));
  EXPECT_TRUE(temp.exists("C.PLT"));
}

// The commands read the check boxes, so each box is set before its command is sent. ACTIVE reaches
// kwart.ini at once, whereas the three options change only in memory here, which is why HIDEOUT
// must still be absent at the end.
TEST_F(CommandsTest, PlottingActiveAndOptionsFollowTheBoxes) {
  window.set_check(ctl::plotting_active, BST_CHECKED);
  ASSERT_TRUE(command(ctl::plotting_active));
  EXPECT_EQ(server.settings.plotting_active, 1);
  // The default of -1 tells a missing key from a stored 0.
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 1);
  window.set_check(ctl::plotting_active, BST_UNCHECKED);
  ASSERT_TRUE(command(ctl::plotting_active));
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 0);
  // The indeterminate state has the value 2, so this box yields three settings rather than two.
  // The single analyse command below takes over all three boxes.
  window.set_check(ctl::hide_output, BST_INDETERMINATE);
  window.set_check(ctl::run_idle, BST_CHECKED);
  window.set_check(ctl::analyse, BST_CHECKED);
  ASSERT_TRUE(command(ctl::analyse));
  EXPECT_EQ(server.settings.hide_output, 2);
  EXPECT_EQ(server.settings.run_idle, 1);
  EXPECT_EQ(server.settings.analyse, 1);
  EXPECT_FALSE(temp.read("kwart.ini").find("HIDEOUT") != std::string::npos);
}

// Committing recognises the port in either case and stores the device in capitals, but the text is
// saved as typed. Loading does not recognise lower case, so after a restart the same text is no
// longer the built-in output.
TEST_F(CommandsTest, CommittedLowerCasePortIsBuiltInUntilTheRestart) {
  window.set_read_only(ctl::command_text, false);
  window.set_text(ctl::command_text, "lpt1:");
  ASSERT_TRUE(on_server_command(server, ctl::ok, 0));
  EXPECT_TRUE(server.settings.output.builtin());
  EXPECT_EQ(server.settings.output.device, "LPT1:");
  EXPECT_TRUE(server.settings.show_command);
  EXPECT_TRUE(window.find_control(ctl::command_text)->read_only);
  ASSERT_TRUE(command(ctl::close));
  // A fresh Settings object filled from the directory plays the part of the restarted server,
  // after close has written the command.
  Settings reloaded;
  load_settings(dir, reloaded);
  EXPECT_EQ(reloaded.command_text, "lpt1:");
  EXPECT_FALSE(reloaded.output.builtin());
  EXPECT_TRUE(reloaded.show_command);
}

// Leaving the field commits it just as OK does. The text "cat" switches the built-in output off,
// yet the device keeps its earlier value, so builtin() cannot be judged from the device alone.
TEST_F(CommandsTest, FocusLossCommitsAndShortCommandsKeepTheDevice) {
  server.settings.output.device = "COM2:";
  window.set_text(ctl::command_text, "cat");
  ASSERT_TRUE(on_server_command(server, ctl::command_text, notify::kill_focus));
  EXPECT_EQ(server.settings.command_text, "cat");
  EXPECT_FALSE(server.settings.output.builtin());
  EXPECT_EQ(server.settings.output.device, "COM2:");
  // Only the focus loss commits: the same control with another notification code is not handled.
  EXPECT_FALSE(on_server_command(server, ctl::command_text, 0));
}

TEST_F(CommandsTest, EditCommandIsRefusedWhileAJobRuns) {
  // The number is only a placeholder for a running job; that the field holds a value is what
  // blocks the edit.
  server.state.plot_process = 12345;
  EXPECT_FALSE(command(ctl::edit_command));
  server.state.plot_process.reset();
  EXPECT_TRUE(command(ctl::edit_command));
  EXPECT_FALSE(window.find_control(ctl::command_text)->read_only);
}

// A refused close beeps and asks nothing. An accepted one stops polling, removes status.log and
// saves the options, but keeps content.log, so the queue order is still on disk.
TEST_F(CommandsTest, CloseBeepsWhileAPlotRunsAndOtherwiseEndsTheServer) {
  temp.write("status.log", "    0\n \n                   0\n");
  temp.write("content.log", "A.PLT\n");
  timers.set_timer(timer_id::poll, 10000);
  server.state.plot_process = 12345;
  EXPECT_FALSE(command(ctl::close));
  EXPECT_EQ(prompter.beeps, (std::vector<Beep>{Beep::simple}));
  EXPECT_FALSE(window.ended());
  server.state.plot_process.reset();
  // Changed in memory only, so finding 2 in kwart.ini below proves that close itself saved it.
  server.settings.hide_output = 2;
  ASSERT_TRUE(command(ctl::close));
  EXPECT_TRUE(window.ended());
  EXPECT_FALSE(timers.running(timer_id::poll));
  EXPECT_FALSE(temp.exists("status.log"));
  EXPECT_TRUE(temp.exists("content.log"));
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "HIDEOUT", -1), 2);
}

// The cancel id only minimises the window; it neither closes the server nor touches a plot, which
// is the task of cancel_plot.
TEST_F(CommandsTest, EscapeMinimises) {
  ASSERT_TRUE(on_server_command(server, ctl::cancel, 0));
  EXPECT_TRUE(window.minimised());
  EXPECT_FALSE(window.ended());
}

// Uses a real child process in place of the plot command, so a test can see whether the cancel
// truly ended it.
class CancelTest : public CommandsTest {
 protected:
  // Setting and check box are both switched on, as they would agree in a running server; a cancel
  // has to change or restore the two together.
  void start_plot() {
    int pid = 0;
    ASSERT_EQ(start_process(dir, {"/bin/sleep", "30"}, {}, pid), 0);
    server.state.plot_process = pid;
    server.settings.plotting_active = 1;
    window.set_check(ctl::plotting_active, BST_CHECKED);
  }
  // Ends a plot that a test left running and waits until it is gone, so that it does not outlive
  // the temporary directory.
  void TearDown() override {
    if (server.state.plot_process) {
      terminate_process(*server.state.plot_process);
      while (poll_process(*server.state.plot_process) == ProcessStatus::running) ::usleep(1000);
    }
  }
};

TEST_F(CancelTest, AnsweredNoKeepsPlottingActiveAndThePlot) {
  start_plot();
  // The callback sees plotting switched off while the question is open, which keeps a tick from
  // starting another job meanwhile; the answer no must switch it on again.
  prompter.answer(IDNO, [&] { EXPECT_EQ(server.settings.plotting_active, 0); });
  command(ctl::cancel_plot);
  EXPECT_EQ(prompter.boxes.at(0).caption, "Kurvenwart");
  EXPECT_EQ(prompter.boxes.at(0).text, "Plotten wirklich abbrechen?");
  EXPECT_EQ(server.settings.plotting_active, 1);
  EXPECT_FALSE(server.state.cancel_request);
  EXPECT_EQ(poll_process(*server.state.plot_process), ProcessStatus::running);
}

TEST_F(CancelTest, ConfirmedWithFrameBatKillsThePlotAndFeedsThePaper) {
  temp.write("frame.bat", "echo fed > fed.txt\n");
  start_plot();
  // A pending retry would start the cancelled job again, so the cancel has to stop the timer and
  // clear its flag as well.
  timers.set_timer(timer_id::retry, 30000);
  server.state.retry_timer_running = true;
  // Answers are used in order: the first confirms the cancel, the second accepts the page feed
  // that frame.bat carries out.
  prompter.answer(IDYES);
  prompter.answer(IDYES);
  ASSERT_TRUE(command(ctl::cancel_plot));
  EXPECT_EQ(prompter.boxes.at(1).text,
            "Plotvorgang wurde abgebrochen. Soll ein Seitenvorschub ausgeführt werden?");
  EXPECT_TRUE(server.state.cancel_request);
  EXPECT_FALSE(timers.running(timer_id::retry));
  EXPECT_FALSE(server.state.retry_timer_running);
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 0);
  // The process ends some time after the signal, so the test polls in steps of a millisecond and
  // gives up after 2000 of them.
  for (int i = 0; i < 2000 && poll_process(*server.state.plot_process) == ProcessStatus::running;
       ++i)
    ::usleep(1000);
  EXPECT_EQ(poll_process(*server.state.plot_process), ProcessStatus::ended);
  // The script runs as a process of its own and may still be at work when the command returns,
  // hence a second wait.
  for (int i = 0; i < 2000 && !temp.exists("fed.txt"); ++i) ::usleep(1000);
  EXPECT_TRUE(temp.exists("fed.txt"));
}

TEST_F(CancelTest, WithoutFrameBatTheOperatorIsToldToFeedByHand) {
  start_plot();
  // One answer is enough: without frame.bat the second box is a notice with just an OK button.
  prompter.answer(IDYES);
  ASSERT_TRUE(command(ctl::cancel_plot));
  ASSERT_EQ(prompter.boxes.size(), 2u);
  EXPECT_EQ(prompter.boxes[1].icon, MbIcon::information);
  EXPECT_EQ(prompter.boxes[1].buttons, MbButtons::ok);
  EXPECT_NE(prompter.boxes[1].text.find("manuell einen Seitenvorschub"), std::string::npos);
}

// The yes comes too late: with the plot gone no cancel request may remain, since it would hit the
// next job. Plotting is switched on again and no page feed is offered.
TEST_F(CancelTest, APlotThatEndedWhileAskingIsNotCancelled) {
  start_plot();
  prompter.answer(IDYES, [&] { server.state.plot_process.reset(); });
  command(ctl::cancel_plot);
  EXPECT_FALSE(server.state.cancel_request);
  EXPECT_EQ(server.settings.plotting_active, 1);
  EXPECT_EQ(prompter.boxes.size(), 1u);
}

class ChangeRequestsTest : public CommandsTest {
 protected:
  // Each line is a code padded to three characters, a blank and the entry's name, which is why UP
  // is followed by two blanks.
  void requests(std::string_view lines) { temp.write("changes.log", lines); }
};

// Each request works on the list the previous one left: from A, B, C, "UP B" gives B, A, C and
// "TOP C" then C, B, A. Names match in any case, and unknown names or codes are skipped without
// stopping the rest.
TEST_F(ChangeRequestsTest, RequestsApplyInOrderByEntryName) {
  struct Row {
    std::string_view name;
    std::string_view lines;
    std::array<std::string_view, 4> after;
  };
  static constexpr std::array rows = {
      Row{"up then top", "UP  B\nTOP C\n", {"C", "B", "A", ""}},
      Row{"up at the head", "UP  A\n", {"A", "B", "C", ""}},
      Row{"down at the end", "DWN C\n", {"A", "B", "C", ""}},
      Row{"down", "DWN a\n", {"B", "A", "C", ""}},
      Row{"stop at the head", "BRK A\n", {"--------- Stop", "A", "B", "C"}},
      Row{"other case keeps the list's case", "TOP c\n", {"C", "A", "B", ""}},
      Row{"unknown entry and code ignored", "UP  X\nFOO B\nTOP B\n", {"B", "A", "C", ""}},
      Row{"crlf lines", "DWN A\r\nDWN A\r\n", {"B", "C", "A", ""}},
  };
  for (const auto& row : rows) {
    queue_of({"A", "B", "C"});
    requests(row.lines);
    apply_change_requests(server);
    Items expected;
    for (auto item : row.after)
      if (!item.empty()) expected.emplace_back(item);
    EXPECT_EQ(items(), expected) << row.name;
    EXPECT_FALSE(temp.exists("changes.log")) << row.name;
  }
  EXPECT_TRUE(pauses.empty());
}

// Stop markers share one text, so a name cannot tell them apart; the search from the head settles
// which one moves.
TEST_F(ChangeRequestsTest, ARequestNamingTheStopMarkerActsOnTheFirstOne) {
  queue_of({"A", "--------- Stop", "B", "--------- Stop"});
  requests("TOP --------- Stop\n");
  apply_change_requests(server);
  EXPECT_EQ(items(), (Items{"--------- Stop", "A", "B", "--------- Stop"}));
}

TEST_F(ChangeRequestsTest, PlottingSwitchesThroughTheCheckBox) {
  // Both lines are applied in order, so the last one wins; the check box and kwart.ini must agree
  // with the setting.
  requests("AT0 \nAT1 \n");
  apply_change_requests(server);
  EXPECT_EQ(server.settings.plotting_active, 1);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_CHECKED);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", -1), 1);
}

// Unlike a move in the window, a request restores the selected index and not the entry: B was
// selected at 1, and after A is gone index 1 holds C. The request's "a.plt" still removes the file
// A.PLT.
TEST_F(ChangeRequestsTest, DeleteGoesThroughTheConfirmationAndKeepsTheSelectionByPosition) {
  for (auto name : {"A.PLT", "B.PLT", "C.PLT"}) temp.write(name, "x");
  queue_of({"A.PLT", "B.PLT", "C.PLT"}, 1);
  requests("DEL a.plt\n");
  prompter.answer(IDYES);
  server.state.queue_changed = false;
  apply_change_requests(server);
  EXPECT_EQ(items(), (Items{"B.PLT", "C.PLT"}));
  EXPECT_EQ(selection(), 1);  // position 2 again, which now holds what was the third
  EXPECT_FALSE(temp.exists("A.PLT"));
  EXPECT_TRUE(server.state.queue_changed);
  requests("DEL B.PLT\n");
  prompter.answer(IDNO);
  apply_change_requests(server);
  EXPECT_EQ(items(), (Items{"B.PLT", "C.PLT"}));
}

// A client deletes a job's files before it sends DEL: the server then only drops the entry,
// without a question that could change nothing and would hold up every other request.
TEST_F(ChangeRequestsTest, DeleteOfAJobWhoseFilesAreGoneAsksNothing) {
  // One leftover file is enough to make the server ask, even if it is not the file the entry
  // names.
  struct Row {
    std::string_view name;
    std::string_view entry;
    std::array<std::string_view, 2> files_left;
    bool asks;
  };
  static constexpr std::array rows = {
      Row{"plot and job file gone", "A.PLT", {"", ""}, false},
      Row{"chained job gone", "Y.001", {"", ""}, false},
      Row{"plot file left", "A.PLT", {"A.PLT", ""}, true},
      Row{"job file left", "A.PLT", {"A.job", ""}, true},
      Row{"a later sub-picture left", "Y.001", {"Y.004", ""}, true},
      Row{"plot order file left", "Y.001", {"Y.0$$", ""}, true},
  };
  for (const auto& row : rows) {
    // Clears whatever an earlier row left, so that only the files in files_left exist.
    for (auto name : {"A.PLT", "A.job", "Y.004", "Y.0$$", "Y.job"}) {
      std::filesystem::remove(temp.file(name));
    }
    for (auto name : row.files_left) {
      if (!name.empty()) temp.write(name, "x");
    }
    // The temporary string lives until queue_of returns, which is long enough for its pointer to
    // be read.
    queue_of({std::string(row.entry).c_str(), "B"}, 0);
    requests("DEL " + std::string(row.entry) + "\nTOP B\n");
    prompter.boxes.clear();
    // Queued for the rows that should not ask as well, so a wrong question shows up as a counted
    // box. The unused answer is drained at the end of the row, or it would answer the next row's
    // question.
    prompter.answer(IDYES);
    apply_change_requests(server);
    EXPECT_EQ(items(), (Items{"B"})) << row.name;
    EXPECT_EQ(prompter.boxes.size(), row.asks ? 1u : 0u) << row.name;
    for (auto name : row.files_left) {
      if (name.empty()) continue;
      EXPECT_FALSE(temp.exists(name)) << row.name << " " << name;
    }
    while (prompter.pending_answers() > 0) prompter.message_box({});
  }
}

// The outer pass has already taken its own requests when it asks, so the nested call must return
// without touching the list, and the outer pass must not delete the file that arrived meanwhile.
TEST_F(ChangeRequestsTest, NoSecondPassStartsWhileADeleteWaitsForTheOperator) {
  for (auto name : {"A.PLT", "B.PLT"}) temp.write(name, "x");
  queue_of({"A.PLT", "B.PLT"});
  requests("DEL A.PLT\nUP  B.PLT\n");
  prompter.answer(IDYES, [&] {
    // A client appends while the question is open; a nested tick must not apply it now.
    requests("TOP B.PLT\n");
    apply_change_requests(server);
    EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT"}));
  });
  apply_change_requests(server);
  EXPECT_EQ(items(), (Items{"B.PLT"}));
  EXPECT_TRUE(temp.exists("changes.log"));  // left for the next pass
  apply_change_requests(server);
  EXPECT_FALSE(temp.exists("changes.log"));
}

// A missing changes.log is the normal case at a tick and must not cost a wait for a file to become
// readable.
TEST_F(ChangeRequestsTest, NoChangesFileMeansNoPause) {
  queue_of({"A"});
  apply_change_requests(server);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(items(), (Items{"A"}));
}

}  // namespace
}  // namespace kwart
