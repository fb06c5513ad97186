#include "client/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/change_request.h"
#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/job_file.h"
#include "common/status_file.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
constexpr std::string_view stop = "--------- Stop";

class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : timers(clock),
        client(ClientEnv{window, dir, clock, timers, prompter, errors,
                         [this](int ms) { pauses.push_back(ms); },
                         [this](bool busy) { cursor.push_back(busy); }}) {
    timers.set_handler([this](int id) { client.on_timer(id); });
  }

  void write_settings(std::string_view lines) const {
    spool.write("kwart.ini", "[KWART]\n" + std::string(lines));
  }
  void publish(const Items& entries) const {
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    spool.write("content.log", text);
  }
  void publish_status(int state, std::string_view job, int remaining) const {
    spool.write("status.log", status_file_text({static_cast<ServerState>(state), std::string(job),
                                                static_cast<std::int32_t>(remaining)}));
  }
  // A plot file of `bytes` bytes and its job file.
  void job(std::string_view entry, std::size_t bytes, std::string_view data) const {
    spool.write(entry, std::string(bytes, 'x'));
    spool.write(job_file_name(entry), "[DATA]\n" + std::string(data));
  }
  std::string changes() const {
    return spool.exists("changes.log") ? spool.read("changes.log") : "";
  }
  void tick() { timers.advance(clock, static_cast<std::uint32_t>(client.settings.poll_period_ms)); }
  // Dates a file as written `age` seconds ago by the virtual clock.
  void written_ago(std::string_view name, long long age) {
    spool.set_mtime_epoch(name, clock.epoch_seconds() - age);
  }

  ListBox& list() { return window.list(ctl::queue_list); }
  Items items() { return list().items(); }
  // Starts the client over a published queue with `selected` chosen by the user.
  void start_with(const Items& entries, int selected = LB_ERR) {
    publish(entries);
    ASSERT_TRUE(client.on_init());
    list().select(selected);
  }
  bool command(int id, int notification = 0) { return client.on_command(id, notification); }

  test::TempDir spool;
  SpoolDir dir = spool.spool();
  Window window;
  VirtualClock clock;
  TimerQueue timers;
  ScriptedPrompter prompter;
  ErrorLog errors;
  std::vector<int> pauses;
  std::vector<bool> cursor;
  Client client;
};

// --- start-up ---------------------------------------------------------------------------

TEST(ClientTitle, CaptionThenClientThenName) {
  struct Row {
    std::string_view name;
    std::string_view title;
  };
  static constexpr std::array rows = {
      Row{"", "KESTAL - Zeichnerwart V1.96 (Client)"},
      Row{"Halle 3", "KESTAL - Zeichnerwart V1.96 (Client) Halle 3"},
  };
  for (const auto& [name, title] : rows) EXPECT_EQ(client_title(name), title) << name;
}

TEST_F(ClientTest, InitShowsTheQueueTitleAndOnlyTheClientsControls) {
  // A plot command: the default, a built-in device, would show the command.
  write_settings("NAME=Halle 3\nACTIVE=1\nPLOTTIMER=7\nHIDEOUT=2\nCOMMAND=plot %d\n");
  start_with({"A.PLT", std::string(stop), "B.PLT"});

  EXPECT_EQ(window.title(), "KESTAL - Zeichnerwart V1.96 (Client) Halle 3");
  EXPECT_EQ(items(), (Items{"A.PLT", std::string(stop), "B.PLT"}));
  EXPECT_EQ(window.check(ctl::plotting_active), BST_CHECKED);
  EXPECT_EQ(timers.period(timer_id::poll), 7000u);
  for (int id : {ctl::hide_output, ctl::analyse, ctl::run_idle, ctl::plot_now, ctl::cancel_plot,
                 ctl::command_text, ctl::edit_command}) {
    EXPECT_FALSE(window.visible(id)) << id;
  }
  for (int id : {ctl::insert_stop, ctl::move_up, ctl::move_down, ctl::move_to_head, ctl::delete_job,
                 ctl::plotting_active, ctl::close}) {
    EXPECT_TRUE(window.visible(id)) << id;
  }
  EXPECT_TRUE(prompter.boxes.empty());
  EXPECT_FALSE(spool.exists("changes.log"));
}

TEST_F(ClientTest, ShowCommandShowsTheCommandReadOnly) {
  write_settings("SHOWCMD=1\nCOMMAND=plot %d\n");
  start_with({});
  EXPECT_TRUE(window.visible(ctl::command_text));
  EXPECT_TRUE(window.visible(ctl::edit_command));
  EXPECT_EQ(window.text(ctl::command_text), "plot %d");
  EXPECT_TRUE(window.control(ctl::command_text).read_only);
  // The button does nothing at the client: the field stays read-only.
  EXPECT_FALSE(command(ctl::edit_command));
  EXPECT_TRUE(window.control(ctl::command_text).read_only);
  EXPECT_EQ(window.title(), "KESTAL - Zeichnerwart V1.96 (Client)");
}

TEST_F(ClientTest, NoTimerEndsTheWindowWithE1) {
  publish({"A.PLT"});
  timers.fail_next_set();
  EXPECT_FALSE(client.on_init());
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].caption, "Error E1");
  EXPECT_EQ(prompter.boxes[0].text, "Timer konnte nicht aktiviert werden.");
  EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error);
  EXPECT_FALSE(prompter.boxes[0].owned);
  EXPECT_TRUE(window.ended());
  EXPECT_EQ(window.end_result(), 0);
  // The remaining steps are skipped.
  EXPECT_TRUE(window.visible(ctl::plot_now));
  EXPECT_EQ(window.title(), "");
}

// --- refresh ----------------------------------------------------------------------------

TEST_F(ClientTest, RefreshShowsThePublishedQueueTotalsAndStatus) {
  write_settings("PLOTBYTES=100\nPLOTSECONDS=1\n");
  start_with({});
  job("A.PLT", 1000, "PAPERLENGTH=2500\n");
  job("B.PLT", 500, "PAPERLENGTH=1250\n");
  publish({"A.PLT", std::string(stop), "B.PLT"});
  publish_status(2, "C.PLT", 309);

  tick();
  EXPECT_EQ(items(), (Items{"A.PLT", std::string(stop), "B.PLT"}));
  EXPECT_EQ(window.text(ctl::total_length), "  3.75");
  EXPECT_EQ(window.text(ctl::total_time), "0:15");
  EXPECT_EQ(window.text(ctl::current_job), "C.PLT");
  EXPECT_EQ(window.text(ctl::remaining_time), "5:09");
  EXPECT_EQ(window.state_icon(), StateIcon::question);
  EXPECT_EQ(client.shown_state, 2);
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
  EXPECT_EQ(window.text(ctl::current_length), "");  // never set at the client

  // The server ends: its queue disappears, the state shows the error icon, the fields stay.
  ::unlink(spool.file("status.log").c_str());
  ::unlink(spool.file("content.log").c_str());
  tick();
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(window.text(ctl::total_length), "");
  EXPECT_EQ(window.state_icon(), StateIcon::error);
  EXPECT_EQ(client.shown_state, 1);
  EXPECT_EQ(window.text(ctl::current_job), "C.PLT");

  publish_status(0, "", 0);
  tick();
  EXPECT_EQ(window.state_icon(), StateIcon::program);
  EXPECT_EQ(window.text(ctl::current_job), "");
  EXPECT_EQ(window.text(ctl::remaining_time), "");
}

TEST_F(ClientTest, NoRefreshWhileChangesLogExistsButTheStatisticsAreRead) {
  write_settings("ACTIVE=0\n");
  start_with({"A.PLT", "B.PLT"}, 1);
  ASSERT_TRUE(command(ctl::move_up));  // mirrored at once
  ASSERT_TRUE(spool.exists("changes.log"));

  write_settings("ACTIVE=1\nPLOTBYTES=4000\nPLOTSECONDS=20\nPLOTMMETER=3000\n");
  publish({"C.PLT"});
  publish_status(3, "A.PLT", 10);
  tick();
  EXPECT_EQ(items(), (Items{"B.PLT", "A.PLT"}));
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(window.state_icon(), StateIcon::program);
  EXPECT_EQ(window.text(ctl::current_job), "");
  EXPECT_TRUE(cursor.empty());
  // The statistics as the keys hold them, without the normalisation of the start-up.
  EXPECT_FLOAT_EQ(client.settings.plot_bytes, 4000.0f);
  EXPECT_FLOAT_EQ(client.settings.plot_seconds, 20.0f);
  EXPECT_FLOAT_EQ(client.settings.plot_metres, 3.0f);

  // The server applied the requests and deleted the file: the next tick shows its result.
  ::unlink(spool.file("changes.log").c_str());
  tick();
  EXPECT_EQ(items(), (Items{"C.PLT"}));
  EXPECT_EQ(window.check(ctl::plotting_active), BST_CHECKED);
  EXPECT_EQ(window.state_icon(), StateIcon::warning);
}

TEST_F(ClientTest, ActiveSetsThePlottingBoxAtEveryRefresh) {
  struct Row {
    std::string_view name;
    std::string_view settings;
    int check;
  };
  static constexpr std::array rows = {
      Row{"zero", "ACTIVE=0\n", BST_UNCHECKED},
      Row{"one", "ACTIVE=1\n", BST_CHECKED},
      Row{"other value", "ACTIVE=5\n", BST_CHECKED},
      Row{"negative", "ACTIVE=-1\n", BST_CHECKED},
      Row{"missing", "", BST_UNCHECKED},
      Row{"not a number", "ACTIVE=ja\n", BST_UNCHECKED},
  };
  start_with({});
  for (const auto& [name, settings, check] : rows) {
    window.set_check(ctl::plotting_active, check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    write_settings(settings);
    tick();
    EXPECT_EQ(window.check(ctl::plotting_active), check) << name;
  }
}

TEST_F(ClientTest, ReloadKeepsSelectionAndTopByPositionWithoutRefreshingTheDetails) {
  for (std::string_view entry : {"A.PLT", "B.PLT", "C.PLT", "D.PLT"}) {
    job(entry, 10, "USER=user of " + std::string(entry) + "\n");
  }
  start_with({"A.PLT", "B.PLT", "C.PLT", "D.PLT"}, 2);
  list().set_top_index(1);
  ASSERT_TRUE(command(ctl::queue_list, notify::selection_change));
  ASSERT_EQ(window.text(ctl::created_by), "user of C.PLT");

  publish({"B.PLT", "C.PLT", "D.PLT"});  // the server plotted A.PLT
  tick();
  EXPECT_EQ(list().selection(), 2);
  EXPECT_EQ(*list().text(2), "D.PLT");
  EXPECT_EQ(list().top_index(), 1);
  EXPECT_EQ(window.text(ctl::created_by), "user of C.PLT");

  ASSERT_TRUE(command(ctl::queue_list, notify::selection_change));
  EXPECT_EQ(window.text(ctl::created_by), "user of D.PLT");
  // Other notifications of the list are not handled.
  EXPECT_FALSE(command(ctl::queue_list, 2));
}

// --- requests and mirrored edits --------------------------------------------------------

TEST_F(ClientTest, QueueCommandsSendTheirRequestAndMirrorTheEdit) {
  struct Row {
    std::string_view name;
    int command;
    int selected;
    std::string_view request;
    std::array<std::string_view, 4> after;
    int selected_after;
  };
  static constexpr std::array rows = {
      Row{"up", ctl::move_up, 1, "UP  B.PLT\n", {"B.PLT", "A.PLT", "C.PLT"}, 0},
      Row{"up at the head", ctl::move_up, 0, "UP  A.PLT\n", {"A.PLT", "B.PLT", "C.PLT"}, 0},
      Row{"down", ctl::move_down, 1, "DWN B.PLT\n", {"A.PLT", "C.PLT", "B.PLT"}, 2},
      Row{"down at the end", ctl::move_down, 2, "DWN C.PLT\n", {"A.PLT", "B.PLT", "C.PLT"}, 2},
      Row{"top", ctl::move_to_head, 2, "TOP C.PLT\n", {"C.PLT", "A.PLT", "B.PLT"}, 0},
      Row{"top of the head", ctl::move_to_head, 0, "TOP A.PLT\n", {"A.PLT", "B.PLT", "C.PLT"}, 0},
      Row{"stop", ctl::insert_stop, 1, "BRK B.PLT\n", {"A.PLT", stop, "B.PLT", "C.PLT"}, 2},
      // The server inserts it at the head; the client does not mirror it.
      Row{"stop at the head", ctl::insert_stop, 0, "BRK A.PLT\n", {"A.PLT", "B.PLT", "C.PLT"}, 0},
      Row{"up without selection", ctl::move_up, LB_ERR, "", {"A.PLT", "B.PLT", "C.PLT"}, LB_ERR},
      Row{"down without selection",
          ctl::move_down,
          LB_ERR,
          "",
          {"A.PLT", "B.PLT", "C.PLT"},
          LB_ERR},
      Row{"top without selection",
          ctl::move_to_head,
          LB_ERR,
          "",
          {"A.PLT", "B.PLT", "C.PLT"},
          LB_ERR},
      Row{"stop without selection",
          ctl::insert_stop,
          LB_ERR,
          "",
          {"A.PLT", "B.PLT", "C.PLT"},
          LB_ERR},
  };
  start_with({});
  for (const auto& [name, id, selected, request, after, selected_after] : rows) {
    list().reset();
    for (std::string_view entry : {"A.PLT", "B.PLT", "C.PLT"}) list().add(entry);
    list().select(selected);
    ::unlink(spool.file("changes.log").c_str());

    EXPECT_TRUE(command(id)) << name;
    EXPECT_EQ(changes(), request) << name;
    Items expected;
    for (std::string_view entry : after) {
      if (!entry.empty()) expected.emplace_back(entry);
    }
    EXPECT_EQ(items(), expected) << name;
    EXPECT_EQ(list().selection(), selected_after) << name;
  }
}

TEST_F(ClientTest, RequestsOfOneUserAreAppendedInOrder) {
  start_with({"A.PLT", "B.PLT", "C.PLT"}, 2);
  command(ctl::move_up);
  command(ctl::move_up);
  command(ctl::insert_stop);
  EXPECT_EQ(changes(), "UP  C.PLT\nUP  C.PLT\nBRK C.PLT\n");
  EXPECT_EQ(items(), (Items{"C.PLT", "A.PLT", "B.PLT"}));
}

TEST_F(ClientTest, PlottingBoxSendsItsNewStateAndKeepsItUntilARefresh) {
  write_settings("ACTIVE=1\n");
  start_with({});
  ASSERT_EQ(window.check(ctl::plotting_active), BST_CHECKED);

  window.set_check(ctl::plotting_active, BST_UNCHECKED);  // the click
  EXPECT_TRUE(command(ctl::plotting_active));
  window.set_check(ctl::plotting_active, BST_CHECKED);
  EXPECT_TRUE(command(ctl::plotting_active));
  EXPECT_EQ(changes(), "AT0 \nAT1 \n");
  EXPECT_EQ(window.check(ctl::plotting_active), BST_CHECKED);

  window.set_check(ctl::plotting_active, BST_UNCHECKED);
  command(ctl::plotting_active);
  tick();  // the requests are still pending: the box keeps the click's state
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);

  // The server applied AT0 and wrote ACTIVE 0.
  write_settings("ACTIVE=0\n");
  ::unlink(spool.file("changes.log").c_str());
  tick();
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
}

TEST_F(ClientTest, EntryTooLongForARequestIsRefusedWithANotice) {
  const std::string longest(max_request_entry, 'L');
  const std::string too_long(max_request_entry + 1, 'L');
  for (int id :
       {ctl::move_up, ctl::move_down, ctl::move_to_head, ctl::insert_stop, ctl::delete_job}) {
    start_with({"A.PLT", too_long, "B.PLT"}, 1);
    prompter.boxes.clear();
    EXPECT_TRUE(command(id)) << id;
    EXPECT_FALSE(spool.exists("changes.log")) << id;
    EXPECT_EQ(items(), (Items{"A.PLT", too_long, "B.PLT"})) << id;
    ASSERT_EQ(prompter.boxes.size(), 1u) << id;
    EXPECT_EQ(prompter.boxes[0].caption, "KESTAL - Kurvenwart") << id;
    EXPECT_EQ(prompter.boxes[0].text, entry_too_long_text) << id;
    EXPECT_EQ(prompter.boxes[0].icon, MbIcon::warning) << id;
    EXPECT_EQ(prompter.boxes[0].buttons, MbButtons::ok) << id;
  }

  // 252 characters still fit: the line is 256 characters.
  start_with({"A.PLT", longest}, 1);
  prompter.boxes.clear();
  command(ctl::move_up);
  EXPECT_EQ(changes(), "UP  " + longest + "\n");
  EXPECT_EQ(items(), (Items{longest, "A.PLT"}));
  EXPECT_TRUE(prompter.boxes.empty());
}

// --- delete -----------------------------------------------------------------------------

TEST_F(ClientTest, DeleteAsksThenSendsTheRequestAndDeletesTheJobsFiles) {
  job("A.PLT", 10, "");
  job("B.PLT", 10, "");
  start_with({"A.PLT", "B.PLT", "C.PLT"}, 0);
  prompter.answer(IDYES);
  EXPECT_TRUE(command(ctl::delete_job));

  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].text, "Plotbild wirklich löschen?");
  EXPECT_EQ(prompter.boxes[0].caption, "KESTAL - Kurvenwart");
  EXPECT_EQ(prompter.boxes[0].buttons, MbButtons::yes_no);
  EXPECT_EQ(prompter.boxes[0].icon, MbIcon::question);
  EXPECT_TRUE(prompter.boxes[0].owned);
  EXPECT_EQ(changes(), "DEL A.PLT\n");
  EXPECT_FALSE(spool.exists("A.PLT"));
  EXPECT_FALSE(spool.exists("A.job"));
  EXPECT_TRUE(spool.exists("B.PLT"));
  EXPECT_TRUE(spool.exists("B.job"));
  EXPECT_EQ(items(), (Items{"B.PLT", "C.PLT"}));
  EXPECT_EQ(list().selection(), 0);
  EXPECT_TRUE(window.enabled(ctl::delete_job));

  // The last entry: the one before it is selected afterwards.
  list().select(1);
  prompter.answer(IDYES);
  command(ctl::delete_job);
  EXPECT_EQ(items(), (Items{"B.PLT"}));
  EXPECT_EQ(list().selection(), 0);
  EXPECT_EQ(changes(), "DEL A.PLT\nDEL C.PLT\n");
}

TEST_F(ClientTest, DeleteAnsweredNoTouchesNothing) {
  job("A.PLT", 10, "");
  start_with({"A.PLT", "B.PLT"}, 0);
  prompter.answer(IDNO);
  command(ctl::delete_job);
  EXPECT_FALSE(spool.exists("changes.log"));
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_TRUE(spool.exists("A.job"));
  EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT"}));

  // Without a selection nothing is asked.
  list().select(LB_ERR);
  command(ctl::delete_job);
  EXPECT_EQ(prompter.boxes.size(), 1u);
}

TEST_F(ClientTest, DeleteLooksTheEntryUpAgainAfterTheQuestion) {
  job("B.PLT", 10, "");
  job("C.PLT", 10, "");
  start_with({"A.PLT", "B.PLT", "C.PLT"}, 1);
  // While the question is open a refresh loads the server's queue: A.PLT was plotted, so
  // position 1 now holds C.PLT.
  prompter.answer(IDYES, [this] {
    publish({"B.PLT", "C.PLT"});
    tick();
    ASSERT_EQ(*list().text(list().selection()), "C.PLT");
  });
  command(ctl::delete_job);
  EXPECT_EQ(changes(), "DEL B.PLT\n");
  EXPECT_FALSE(spool.exists("B.PLT"));
  EXPECT_TRUE(spool.exists("C.PLT"));
  EXPECT_TRUE(spool.exists("C.job"));
  EXPECT_EQ(items(), (Items{"C.PLT"}));
  EXPECT_EQ(list().selection(), 0);
}

TEST_F(ClientTest, DeleteOfAnEntryThatVanishedMeanwhileDoesNothing) {
  job("B.PLT", 10, "");
  start_with({"A.PLT", "B.PLT", "C.PLT"}, 1);
  prompter.answer(IDYES, [this] {
    publish({"A.PLT", "C.PLT"});
    tick();
  });
  command(ctl::delete_job);
  EXPECT_FALSE(spool.exists("changes.log"));
  EXPECT_TRUE(spool.exists("B.PLT"));
  EXPECT_EQ(items(), (Items{"A.PLT", "C.PLT"}));
}

TEST_F(ClientTest, DeleteOfAChainedJobTakesAllItsSubPictures) {
  for (std::string_view name : {"Y.001", "Y.002", "Y.050", "Y.100", "Y.101", "Y.0$$", "YY.001"}) {
    spool.write(name, "x");
  }
  spool.write("Y.job", "[DATA]\n");
  start_with({"Y.001", "YY.001"}, 0);
  prompter.answer(IDYES);
  command(ctl::delete_job);
  EXPECT_EQ(changes(), "DEL Y.001\n");
  // The plot order file of an earlier attempt goes with them.
  for (std::string_view gone : {"Y.001", "Y.002", "Y.050", "Y.100", "Y.0$$", "Y.job"}) {
    EXPECT_FALSE(spool.exists(gone)) << gone;
  }
  for (std::string_view kept : {"Y.101", "YY.001"}) {
    EXPECT_TRUE(spool.exists(kept)) << kept;
  }
}

TEST_F(ClientTest, DeleteOfAStopMarkerDeletesNoFile) {
  spool.write(stop, "x");
  spool.write(std::string(stop) + ".job", "x");
  start_with({"A.PLT", std::string(stop), "B.PLT"}, 1);
  prompter.answer(IDYES);
  command(ctl::delete_job);
  EXPECT_EQ(changes(), "DEL --------- Stop\n");
  EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_EQ(list().selection(), 1);
  EXPECT_TRUE(spool.exists(stop));
  EXPECT_TRUE(spool.exists(std::string(stop) + ".job"));
}

// --- the other commands -----------------------------------------------------------------

TEST_F(ClientTest, EscapeAndCloseEndTheClientWithoutWritingAnything) {
  for (int id : {ctl::cancel, ctl::close}) {
    Window fresh;
    window = fresh;
    write_settings("ACTIVE=1\n");
    const std::string settings_before = spool.read("kwart.ini");
    start_with({"A.PLT"});
    ASSERT_TRUE(timers.running(timer_id::poll)) << id;
    EXPECT_TRUE(command(id)) << id;
    EXPECT_TRUE(window.ended()) << id;
    EXPECT_EQ(window.end_result(), 0) << id;
    EXPECT_FALSE(timers.running(timer_id::poll)) << id;
    EXPECT_EQ(spool.read("kwart.ini"), settings_before) << id;
    EXPECT_TRUE(spool.exists("content.log")) << id;
    EXPECT_FALSE(spool.exists("changes.log")) << id;
  }
}

TEST_F(ClientTest, ServerOnlyCommandsAndNotificationsDoNothing) {
  job("A.PLT", 10, "");
  start_with({"A.PLT", "B.PLT"}, 0);
  for (int id : {ctl::edit_command, ctl::plot_now, ctl::hide_output, ctl::analyse, ctl::cancel_plot,
                 ctl::run_idle, ctl::ok, ctl::command_text, 4711}) {
    EXPECT_FALSE(command(id)) << id;
  }
  // Only clicks count: a notification from a button or from Escape is not handled.
  EXPECT_FALSE(command(ctl::move_up, 5));
  EXPECT_FALSE(command(ctl::cancel, 5));
  EXPECT_FALSE(window.ended());
  EXPECT_FALSE(spool.exists("changes.log"));
  EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_TRUE(prompter.boxes.empty());
  // Other timers are not the client's.
  EXPECT_FALSE(client.on_timer(timer_id::process_watch));
}

// --- a server that is gone or hung ------------------------------------------------------

TEST_F(ClientTest, AStatusFileThatIsNoLongerRewrittenShowsTheServerAsNotResponding) {
  start_with({"A.PLT"});
  publish_status(0, "A.PLT", 120);
  written_ago("status.log", 0);
  tick();
  EXPECT_EQ(window.state_icon(), StateIcon::program);
  EXPECT_EQ(window.tooltip(ctl::state_icon), "Normalbetrieb");

  // The server was killed right after that write: three poll periods and the grace go by.
  for (int t = 0; t < 2; ++t) tick();
  EXPECT_EQ(window.state_icon(), StateIcon::program) << "30 s are no sign of trouble";
  tick();
  EXPECT_EQ(window.state_icon(), StateIcon::error);
  EXPECT_EQ(client.shown_state, 1);
  EXPECT_EQ(window.tooltip(ctl::state_icon), "Server antwortet nicht");
  // The queue it published last stays on view.
  EXPECT_EQ(items(), (Items{"A.PLT"}));

  // A server that runs again rewrites the file.
  publish_status(0, "", 0);
  written_ago("status.log", 0);
  tick();
  EXPECT_EQ(window.state_icon(), StateIcon::program);
  EXPECT_EQ(window.tooltip(ctl::state_icon), "Normalbetrieb");
}

TEST_F(ClientTest, RequestsNoServerTakesStopHoldingTheViewAfterAFewPollPeriods) {
  start_with({"A.PLT", "B.PLT"}, 1);
  ASSERT_TRUE(command(ctl::move_up));
  written_ago("changes.log", 0);
  for (int t = 0; t < 3; ++t) {
    publish_status(0, "", 0);  // a server that still writes its status but takes no requests
    written_ago("status.log", 0);
    tick();
    EXPECT_EQ(items(), (Items{"B.PLT", "A.PLT"})) << "tick " << t;
    EXPECT_EQ(window.state_icon(), StateIcon::program) << "tick " << t;
  }
  written_ago("status.log", 0);
  tick();
  // The view shows the server's published queue again, and the server as not responding.
  EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_EQ(window.state_icon(), StateIcon::error);
  EXPECT_EQ(window.tooltip(ctl::state_icon), "Server antwortet nicht");

  // And keeps refreshing while the file stays.
  publish({"C.PLT"});
  tick();
  EXPECT_EQ(items(), (Items{"C.PLT"}));
  EXPECT_TRUE(spool.exists("changes.log"));

  // Once the requests are taken the server shows as it is.
  ::unlink(spool.file("changes.log").c_str());
  written_ago("status.log", 0);
  tick();
  EXPECT_EQ(window.state_icon(), StateIcon::program);
}

// --- a request that cannot be written ----------------------------------------------------

TEST_F(ClientTest, ARequestThatCannotBeWrittenIsReportedAndTheListStaysAsItWas) {
  struct Row {
    std::string_view name;
    int command;
    int selected;
  };
  static constexpr std::array rows = {
      Row{"up", ctl::move_up, 1},        Row{"down", ctl::move_down, 0},
      Row{"top", ctl::move_to_head, 2},  Row{"stop", ctl::insert_stop, 1},
      Row{"delete", ctl::delete_job, 1},
  };
  job("A.PLT", 10, "");
  job("B.PLT", 10, "");
  job("C.PLT", 10, "");
  start_with({});
  // A directory in the place of changes.log: no append can succeed.
  ASSERT_EQ(::mkdir(spool.file("changes.log").c_str(), 0755), 0);
  for (const auto& [name, id, selected] : rows) {
    list().reset();
    for (std::string_view entry : {"A.PLT", "B.PLT", "C.PLT"}) list().add(entry);
    list().select(selected);
    prompter.boxes.clear();
    if (id == ctl::delete_job) prompter.answer(IDYES);

    EXPECT_TRUE(command(id)) << name;
    EXPECT_EQ(items(), (Items{"A.PLT", "B.PLT", "C.PLT"})) << name;
    EXPECT_EQ(list().selection(), selected) << name;
    ASSERT_FALSE(prompter.boxes.empty()) << name;
    const MessageBox& notice = prompter.boxes.back();
    EXPECT_EQ(notice.text, "Änderungsauftrag konnte nicht geschrieben werden.") << name;
    EXPECT_EQ(notice.caption, "KESTAL - Kurvenwart") << name;
    EXPECT_EQ(notice.icon, MbIcon::error) << name;
    EXPECT_TRUE(window.enabled(ctl::delete_job)) << name;
  }
  // Without its request the server would keep the job: its files stay too.
  EXPECT_TRUE(spool.exists("B.PLT"));
  EXPECT_TRUE(spool.exists("B.job"));

  // The plotting box goes back to where it was.
  for (int clicked : {BST_UNCHECKED, BST_CHECKED}) {
    prompter.boxes.clear();
    window.set_check(ctl::plotting_active, clicked);
    EXPECT_TRUE(command(ctl::plotting_active));
    EXPECT_EQ(window.check(ctl::plotting_active),
              clicked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    EXPECT_EQ(prompter.boxes.size(), 1u);
  }
}

}  // namespace
}  // namespace kwart
