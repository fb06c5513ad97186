#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "queue_fixture.h"
#include "server/server.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
constexpr std::string_view stop = "--------- Stop";

class ServerInitTest : public test::ServerFixture {};

TEST(ServerTitle, NameIsAppendedAfterOneBlank) {
  EXPECT_EQ(server_title(""), "KESTAL - Zeichnerwart V1.96");
  EXPECT_EQ(server_title("Halle 2"), "KESTAL - Zeichnerwart V1.96 Halle 2");
}

TEST_F(ServerInitTest, TitleCarriesTheName) {
  struct Row {
    std::string_view settings;
    std::string_view title;
  };
  static constexpr std::array rows = {
      Row{"", "KESTAL - Zeichnerwart V1.96"},
      Row{"NAME=\n", "KESTAL - Zeichnerwart V1.96"},
      Row{"NAME=Halle 2\n", "KESTAL - Zeichnerwart V1.96 Halle 2"},
  };
  for (const auto& [settings, title] : rows) {
    write_settings(settings);
    start();
    EXPECT_EQ(window.title(), title) << settings;
  }
}

TEST_F(ServerInitTest, DefaultsWithoutSettingsFile) {
  EXPECT_TRUE(server.on_init());
  // The second parallel port through the built-in output, shown as every device command is.
  EXPECT_EQ(window.text(ctl::command_text), "LPT2:");
  EXPECT_TRUE(window.visible(ctl::command_text));
  EXPECT_TRUE(window.visible(ctl::edit_command));
  EXPECT_TRUE(window.visible(ctl::analyse));
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(window.check(ctl::hide_output), BST_CHECKED);
  EXPECT_EQ(window.check(ctl::analyse), BST_UNCHECKED);
  EXPECT_EQ(window.check(ctl::run_idle), BST_UNCHECKED);
  EXPECT_FALSE(window.enabled(ctl::hide_output)) << "no process to hide";
  EXPECT_FALSE(window.enabled(ctl::run_idle));
  EXPECT_EQ(window.state_icon(), StateIcon::program);
  EXPECT_EQ(timers.period(timer_id::poll), 10000u);
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(prompter.boxes.empty());
  EXPECT_FALSE(window.ended());
}

TEST_F(ServerInitTest, ShowCommandShowsTheCommandFieldAndItsButton) {
  write_settings("SHOWCMD=1\nCOMMAND=/usr/bin/lp -d plotter %d\n");
  start();
  EXPECT_TRUE(window.visible(ctl::command_text));
  EXPECT_TRUE(window.visible(ctl::edit_command));
  EXPECT_EQ(window.text(ctl::command_text), "/usr/bin/lp -d plotter %d");
  EXPECT_TRUE(window.enabled(ctl::hide_output));
}

TEST_F(ServerInitTest, BuiltInOutputShowsTheCommandAndDisablesTheProcessOptions) {
  write_settings("COMMAND=COM1:\n");
  start();
  EXPECT_TRUE(window.visible(ctl::command_text));
  EXPECT_EQ(window.text(ctl::command_text), "COM1:");
  EXPECT_FALSE(window.enabled(ctl::hide_output));
  EXPECT_FALSE(window.enabled(ctl::run_idle));
}

TEST_F(ServerInitTest, ManagerModeHidesTheAnalysisBox) {
  write_settings("EPN_MANAGER=1\n");
  start();
  EXPECT_FALSE(window.visible(ctl::analyse));
}

TEST_F(ServerInitTest, CheckBoxesShowTheLoadedValuesAsTheyAre) {
  write_settings("ACTIVE=1\nHIDEOUT=2\nANALYSE=1\nRUNIDLE=2\n");
  start();
  EXPECT_EQ(window.check(ctl::plotting_active), BST_CHECKED);
  EXPECT_EQ(window.check(ctl::hide_output), BST_INDETERMINATE);
  EXPECT_EQ(window.check(ctl::analyse), BST_CHECKED);
  EXPECT_EQ(window.check(ctl::run_idle), BST_INDETERMINATE);
}

TEST_F(ServerInitTest, QueueOfTheContentFileStandsBeforeTheFirstTick) {
  content_file("B.PLT\n" + std::string(stop) + "\nA.PLT\n../outside.plt\n");
  write_settings("PLOTTIMER=5\n");
  start();
  EXPECT_EQ(queue(), (Items{"B.PLT", std::string(stop), "A.PLT"}))
      << "file order; a name that is no file of the spool directory is dropped";
  run_for(4999);
  EXPECT_EQ(queue().size(), 3u);
  EXPECT_FALSE(spool.exists("status.log")) << "no tick yet";
  run_for(1);  // the first tick finds neither job file
  EXPECT_EQ(queue(), Items{std::string(stop)});
  EXPECT_TRUE(spool.exists("status.log"));
}

// A server killed after the join (sub-pictures deleted, entry out of "content.log") must
// not lose the chained job: its plot order file is queued again under the entry.
TEST_F(ServerInitTest, JoinedChainedJobOfAKilledServerIsQueuedAgain) {
  struct Row {
    std::string_view name;
    std::string_view files;  // blank-separated, each holding data; "Y.0$$~" an empty one
    std::string_view content;
    Items queue;
  };
  const std::array rows = {
      Row{"joined and left", "Y.0$$ Y.job", "A.PLT\n", {"Y.001", "A.PLT"}},
      Row{"other case", "y.0$$ y.JOB", "", {"y.001"}},
      Row{"still queued", "Y.0$$ Y.job", "A.PLT\nY.001\n", {"A.PLT", "Y.001"}},
      Row{"no job file", "Y.0$$", "", {}},
      Row{"empty plot order file", "Y.0$$~ Y.job", "", {}},
      Row{"a sub-picture left", "Y.0$$ Y.job Y.003", "", {}},
  };
  for (const auto& row : rows) {
    test::TempDir area;
    SpoolDir spool_dir = area.spool();
    Window w;
    Server s(ServerEnv{w, spool_dir, clock, timers, prompter, errors, nullptr, [](int) {}});
    std::string_view files = row.files;
    while (!files.empty()) {
      const std::size_t blank = files.find(' ');
      std::string name(files.substr(0, blank));
      files = blank == std::string_view::npos ? "" : files.substr(blank + 1);
      const bool empty = name.ends_with('~');
      if (empty) name.pop_back();
      area.write(name, empty ? "" : "PU0,0;");
    }
    if (!row.content.empty()) area.write("content.log", std::string(row.content));
    ASSERT_TRUE(s.on_init()) << row.name;
    EXPECT_EQ(w.list(ctl::queue_list).items(), row.queue) << row.name;
    timers.kill_timer(timer_id::poll);
  }
}

TEST_F(ServerInitTest, TimerThatCannotBeCreatedEndsTheWindow) {
  write_settings("NAME=Halle 2\nEPN_MANAGER=1\n");
  timers.fail_next_set();
  EXPECT_FALSE(server.on_init());
  ASSERT_EQ(prompter.boxes.size(), 1u);
  const MessageBox& box = prompter.boxes[0];
  EXPECT_EQ(box.caption, "Error E1");
  EXPECT_EQ(box.text, "Timer konnte nicht aktiviert werden.");
  EXPECT_EQ(box.icon, MbIcon::error);
  EXPECT_FALSE(box.owned);
  EXPECT_TRUE(window.ended());
  EXPECT_EQ(window.end_result(), 0);
  EXPECT_FALSE(timers.running(timer_id::poll));
  // The steps after the timer are skipped.
  EXPECT_TRUE(window.visible(ctl::analyse));
  EXPECT_EQ(window.title(), "");
}

TEST_F(ServerInitTest, CommandsGoToTheWindowCommands) {
  start();
  EXPECT_TRUE(server.on_command(ctl::cancel));
  EXPECT_TRUE(window.minimised());
  EXPECT_FALSE(server.on_command(9999));
}

}  // namespace
}  // namespace kwart
