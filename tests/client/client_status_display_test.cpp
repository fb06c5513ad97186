// The client's window from status.log: the state icon, its tooltip, the current-job and the
// remaining-time fields, over files as a server writes them and as it should not.
#include "client/client_status_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/job_file.h"
#include "common/status_display.h"
#include "common/status_file.h"
#include "support/recorded_pauses.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::RecordedPauses;

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

struct ClientWindow {
  Window window;
  int shown_state = 0;
  RecordedPauses pauses;
  void read(const SpoolDir& dir) { read_status_file(window, dir, shown_state, pauses.pause()); }
};

TEST(StatusFileReader, ShowsWhatTheServerWrote) {
  struct Row {
    std::string_view name;
    int state;
    std::string_view job;
    std::int32_t estimate;
    std::uint32_t now;
    StateIcon icon;
    std::string_view shown_job;
    std::string_view shown_time;
  };
  static constexpr std::array rows = {
      Row{"idle", 0, "", 300, 0, StateIcon::program, "", ""},
      Row{"overrun by 75 s", 3, "T1.PLT", 100, 175000, StateIcon::warning, "T1.PLT",
          "0:00  (1:15)"},
      Row{"retrying", 2, "T2.PLT", 90, 30000, StateIcon::question, "T2.PLT", "1:00"},
      Row{"stopped", 1, "", 0, 0, StateIcon::error, "", ""},
      Row{"trailing blanks dropped", 0, "T3.PLT   ", 60, 0, StateIcon::program, "T3.PLT", "1:00"},
      Row{"unknown state", 9, "T4.PLT", 5, 0, StateIcon::program, "T4.PLT", "0:05"},
  };
  for (const auto& [name, state, job, estimate, now, icon, shown_job, shown_time] : rows) {
    test::TempDir temp;
    SpoolDir dir = temp.spool();
    RecordedPauses server_pauses;
    const PublishedStatus status{static_cast<ServerState>(state), std::string(job),
                                 remaining_seconds(estimate, 0, now)};
    write_status_file(dir, status, server_pauses.pause());

    ClientWindow client;
    client.window.set_text(ctl::current_job, "old");
    client.window.set_text(ctl::remaining_time, "9:99");
    client.read(dir);
    EXPECT_EQ(client.window.state_icon(), icon) << name;
    EXPECT_EQ(client.shown_state, state) << name;
    EXPECT_EQ(client.window.text(ctl::current_job), shown_job) << name;
    EXPECT_EQ(client.window.text(ctl::remaining_time), shown_time) << name;
    EXPECT_TRUE(client.pauses.waits.empty()) << name;
  }
}

TEST(StatusFileReader, AcceptsCrlfAndZeroFill) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  using namespace std::string_literals;
  temp.write("status.log", "    3\r\nT1.PLT  \0\0 \r\n"s + blanks(17) + "-75\r\n");
  ClientWindow client;
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::warning);
  EXPECT_EQ(client.window.text(ctl::current_job), "T1.PLT");
  EXPECT_EQ(client.window.text(ctl::remaining_time), "0:00  (1:15)");
}

TEST(StatusFileReader, MissingFileShowsStoppedAndKeepsTheFields) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ClientWindow client;
  client.window.set_text(ctl::current_job, "T1.PLT");
  client.window.set_text(ctl::remaining_time, "1:00");
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::error);
  EXPECT_EQ(client.shown_state, 1);
  EXPECT_EQ(client.window.text(ctl::current_job), "T1.PLT");
  EXPECT_EQ(client.window.text(ctl::remaining_time), "1:00");
  EXPECT_TRUE(client.pauses.waits.empty());

  // Back with state 0: the program icon returns.
  temp.write("status.log", status_file_text({ServerState::normal, "", 0}));
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::program);
  EXPECT_EQ(client.shown_state, 0);
  EXPECT_EQ(client.window.text(ctl::current_job), "");
}

TEST(StatusFileReader, IconIsSetOnlyWhenTheStateChanges) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ClientWindow client;
  temp.write("status.log", status_file_text({ServerState::retrying, "T1.PLT", 10}));
  client.read(dir);
  ASSERT_EQ(client.window.state_icon(), StateIcon::question);

  // A marker icon survives a read of the same state: the icon was not set again.
  client.window.set_state_icon(StateIcon::warning);
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::warning);

  // Missing file while already showing 1: no icon change either.
  temp.write("status.log", status_file_text({ServerState::stopped, "", 0}));
  client.read(dir);
  ASSERT_EQ(client.window.state_icon(), StateIcon::error);
  client.window.set_state_icon(StateIcon::program);
  std::filesystem::remove(temp.file("status.log"));
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::program);
  EXPECT_EQ(client.shown_state, 1);
}

TEST(StatusFileReader, IncompleteFileLeavesTheWindowUnchanged) {
  struct Row {
    std::string_view name;
    std::string_view content;
  };
  static constexpr std::array rows = {
      Row{"empty", ""},
      Row{"one line", "    3\n"},
      Row{"two lines", "    3\nT1.PLT\n"},
      Row{"state unreadable", "  abc\nT1.PLT\n                  10\n"},
      Row{"time unreadable", "    3\nT1.PLT\n\n"},
      Row{"time out of range", "    3\nT1.PLT\n99999999999999999999\n"},
  };
  for (const auto& [name, content] : rows) {
    test::TempDir temp;
    SpoolDir dir = temp.spool();
    temp.write("status.log", content);
    ClientWindow client;
    client.window.set_text(ctl::current_job, "A.PLT");
    client.window.set_text(ctl::remaining_time, "0:10");
    client.read(dir);
    EXPECT_EQ(client.window.state_icon(), StateIcon::program) << name;
    EXPECT_EQ(client.shown_state, 0) << name;
    EXPECT_EQ(client.window.text(ctl::current_job), "A.PLT") << name;
    EXPECT_EQ(client.window.text(ctl::remaining_time), "0:10") << name;
  }
}

TEST(StatusFileReader, LastLineWithoutTerminatorCounts) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("status.log", "    2\nT1.PLT\n                  61");
  ClientWindow client;
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::question);
  EXPECT_EQ(client.window.text(ctl::remaining_time), "1:01");
}

// A directory under the name exists but can be neither opened as a file nor replaced.
TEST(StatusFileRetry, ElevenAttemptsWithAPauseAfterEach) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("status.log").c_str(), 0755), 0);

  RecordedPauses writer;
  write_status_file(dir, {ServerState::normal, "T1.PLT", 10}, writer.pause());
  EXPECT_EQ(writer.waits, std::vector<int>(11, 1000));

  ClientWindow client;
  client.window.set_text(ctl::current_job, "A.PLT");
  client.read(dir);
  EXPECT_EQ(client.pauses.waits, std::vector<int>(11, 1000));
  EXPECT_EQ(client.window.state_icon(), StateIcon::program);
  EXPECT_EQ(client.window.text(ctl::current_job), "A.PLT");
}

TEST(StatusFileRetry, ReaderSucceedsOnALaterAttempt) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("status.log").c_str(), 0755), 0);
  ClientWindow client;
  int waits = 0;
  Pause pause = [&](int) {
    if (++waits == 3) {
      std::filesystem::remove(temp.file("status.log"));
      temp.write("status.log", status_file_text({ServerState::overdue, "T1.PLT", 5}));
    }
  };
  read_status_file(client.window, dir, client.shown_state, pause);
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(client.window.state_icon(), StateIcon::warning);
  EXPECT_EQ(client.window.text(ctl::current_job), "T1.PLT");
}

TEST(StatusFileRetry, FileDeletedDuringTheRetriesReadsAsStopped) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("status.log").c_str(), 0755), 0);
  ClientWindow client;
  client.window.set_text(ctl::current_job, "T1.PLT");
  int waits = 0;
  Pause pause = [&](int) {
    ++waits;
    std::filesystem::remove(temp.file("status.log"));
  };
  read_status_file(client.window, dir, client.shown_state, pause);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(client.window.state_icon(), StateIcon::error);
  EXPECT_EQ(client.shown_state, 1);
  EXPECT_EQ(client.window.text(ctl::current_job), "T1.PLT");
}

// --- the server that stopped answering ------------------------------------------------------

struct LivenessFixture {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  VirtualClock clock;
  ClientWindow client;

  // status.log as a server wrote it `age` seconds ago by the virtual clock.
  void publish(int state, std::string_view job, int remaining, long long age) {
    temp.write("status.log",
               status_file_text({static_cast<ServerState>(state), std::string(job), remaining}));
    temp.set_mtime_epoch("status.log", clock.epoch_seconds() - age);
  }
  void read(bool force_not_responding = false) {
    read_status_file(client.window, dir, client.shown_state, client.pauses.pause(),
                     Liveness{clock.epoch_seconds(), 10000}, force_not_responding);
  }
};

TEST(StatusFileLiveness, AStaleFileShowsTheStoppedIconAndSaysNotResponding) {
  LivenessFixture f;
  f.publish(0, "T1.PLT", 90, 0);
  f.read();
  EXPECT_EQ(f.client.window.state_icon(), StateIcon::program);
  EXPECT_EQ(f.client.window.tooltip(ctl::state_icon), "Normalbetrieb");
  EXPECT_EQ(f.client.window.text(ctl::current_job), "T1.PLT");

  // The server died: nothing rewrites the file any more.
  f.clock.advance(36'000);
  f.read();
  EXPECT_EQ(f.client.window.state_icon(), StateIcon::error);
  EXPECT_EQ(f.client.shown_state, 1);
  EXPECT_EQ(f.client.window.tooltip(ctl::state_icon), not_responding_text);
  EXPECT_EQ(f.client.window.text(ctl::current_job), "T1.PLT");

  // A server that starts again rewrites it.
  f.publish(3, "T2.PLT", -5, 0);
  f.read();
  EXPECT_EQ(f.client.window.state_icon(), StateIcon::warning);
  EXPECT_EQ(f.client.window.tooltip(ctl::state_icon), "Plot überfällig");
  EXPECT_EQ(f.client.window.text(ctl::current_job), "T2.PLT");

  ::unlink(f.temp.file("status.log").c_str());
  f.read();
  EXPECT_EQ(f.client.window.state_icon(), StateIcon::error);
  EXPECT_EQ(f.client.window.tooltip(ctl::state_icon), not_running_text);
  EXPECT_TRUE(f.client.pauses.waits.empty());
}

TEST(StatusFileLiveness, TheTooltipOfARetryingServerCountsItsRetries) {
  struct Row {
    std::string_view name;
    std::optional<StatusDetails> details;
    std::string_view tooltip;
  };
  const std::array rows = {
      Row{"no status.ini", std::nullopt, "Automatische Wiederholung nach einem Fehler"},
      Row{"third of ten", StatusDetails{3, 10},
          "Automatische Wiederholung nach einem Fehler: 3/10"},
      Row{"endless", StatusDetails{12, 0}, "Automatische Wiederholung nach einem Fehler: 12"},
  };
  for (const auto& [name, details, tooltip] : rows) {
    LivenessFixture f;
    if (details) f.temp.write("status.ini", status_details_text(*details));
    f.publish(2, "T1.PLT", 90, 0);
    f.read();
    EXPECT_EQ(f.client.window.state_icon(), StateIcon::question) << name;
    EXPECT_EQ(f.client.window.tooltip(ctl::state_icon), tooltip) << name;
  }
}

TEST(StatusFileLiveness, RequestsNotTakenShowNotRespondingWhateverTheFileSays) {
  LivenessFixture f;
  f.publish(2, "T1.PLT", 90, 0);
  f.read(/*force_not_responding=*/true);
  EXPECT_EQ(f.client.window.state_icon(), StateIcon::error);
  EXPECT_EQ(f.client.window.tooltip(ctl::state_icon), not_responding_text);
  EXPECT_EQ(f.client.window.text(ctl::current_job), "");
}

TEST(EntryEstimate, TheClientWindowShowsAnUnknownTimeLeftAsAQuestionMark) {
  test::TempDir tmp;
  const SpoolDir dir = tmp.spool();
  Window window;
  int shown = 0;
  tmp.write("status.log", status_file_text({ServerState::normal, "A.PLT", 0}));
  read_status_file(window, dir, shown, [](int) {});
  EXPECT_EQ(window.text(ctl::remaining_time), "?");
  tmp.write("kwart.ini", "[KWART]\nPLOTBYTES=10\n");
  read_status_file(window, dir, shown, [](int) {});
  EXPECT_EQ(window.text(ctl::remaining_time), duration_text(0));
}

}  // namespace
}  // namespace kwart
