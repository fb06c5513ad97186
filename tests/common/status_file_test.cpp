#include "common/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

// Records the waits instead of sleeping.
struct RecordedPauses {
  std::vector<int> waits;
  Pause pause() {
    return [this](int ms) { waits.push_back(ms); };
  }
};

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

TEST(StatusFileLayout, LinesByteForByte) {
  struct Row {
    std::string_view name;
    int state;
    std::string_view job;
    std::int32_t estimate;
    std::uint32_t start;
    std::uint32_t now;
    std::string_view line1;
    std::string_view line2;
    std::string_view line3;
  };
  static constexpr std::array rows = {
      Row{"idle", 0, "", 500, 0, 90000, "    0", " ", "0"},
      Row{"running", 0, "T1.PLT", 120, 1000, 31500, "    0", "T1.PLT", "90"},
      Row{"overrun", 3, "T1.PLT", 100, 0, 175000, "    3", "T1.PLT", "-75"},
      Row{"partial second truncated", 2, "A", 10, 0, 1999, "    2", "A", "9"},
      Row{"tick wrapped", 0, "A", 60, 0xFFFFF000u, 5000, "    0", "A", "51"},
      Row{"clock behind start", 1, "A", 10, 5000, 3500, "    1", "A", "11"},
      Row{"trailing blanks kept", 0, "A.PLT  ", 0, 0, 0, "    0", "A.PLT  ", "0"},
      Row{"state too wide", 123456, "", 0, 0, 0, "*****", " ", "0"},
      Row{"negative state", -1, "", 0, 0, 0, "   -1", " ", "0"},
  };
  for (const auto& [name, state, job, estimate, start, now, line1, line2, line3] : rows) {
    test::TempDir temp;
    SpoolDir dir = temp.spool();
    Window window;
    window.set_text(ctl::current_job, job);
    RecordedPauses pauses;
    write_status_file(window, dir, state, estimate, start, now, pauses.pause());
    const std::string expected = std::string(line1) + "\n" + std::string(line2) + "\n" +
                                 blanks(20 - line3.size()) + std::string(line3) + "\n";
    EXPECT_EQ(temp.read("status.log"), expected) << name;
    EXPECT_TRUE(pauses.waits.empty()) << name;
  }
}

TEST(StatusFileLayout, IdleServerExactBytes) {
  EXPECT_EQ(status_file_text(0, "", 42), "    0\n \n" + blanks(19) + "0\n");
}

TEST(StatusFileLayout, JobTextIsCutTo255Characters) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  Window window;
  window.set_text(ctl::current_job, std::string(300, 'x'));
  RecordedPauses pauses;
  write_status_file(window, dir, 0, 0, 0, 0, pauses.pause());
  EXPECT_EQ(temp.read("status.log"), "    0\n" + std::string(255, 'x') + "\n" + blanks(19) + "0\n");
}

TEST(StatusFileLayout, RemainingSecondsTruncateTowardZero) {
  struct Row {
    std::string_view name;
    std::int32_t estimate;
    std::uint32_t start;
    std::uint32_t now;
    std::int32_t remaining;
  };
  static constexpr std::array rows = {
      Row{"just started", 30, 7, 7, 30},
      Row{"999 ms are no second", 30, 0, 999, 30},
      Row{"-999 ms are no second", 30, 1000, 1, 30},
      Row{"-1001 ms are one second", 30, 2000, 999, 31},
      Row{"across the wrap", 10, 0xFFFFFC18u, 2000, 7},
  };
  for (const auto& [name, estimate, start, now, remaining] : rows) {
    EXPECT_EQ(remaining_seconds(estimate, start, now), remaining) << name;
  }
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
    Window server;
    server.set_text(ctl::current_job, job);
    RecordedPauses server_pauses;
    write_status_file(server, dir, state, estimate, 0, now, server_pauses.pause());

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
  temp.write("status.log", status_file_text(0, "", 0));
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::program);
  EXPECT_EQ(client.shown_state, 0);
  EXPECT_EQ(client.window.text(ctl::current_job), "");
}

TEST(StatusFileReader, IconIsSetOnlyWhenTheStateChanges) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ClientWindow client;
  temp.write("status.log", status_file_text(2, "T1.PLT", 10));
  client.read(dir);
  ASSERT_EQ(client.window.state_icon(), StateIcon::question);

  // A marker icon survives a read of the same state: the icon was not set again.
  client.window.set_state_icon(StateIcon::warning);
  client.read(dir);
  EXPECT_EQ(client.window.state_icon(), StateIcon::warning);

  // Missing file while already showing 1: no icon change either.
  temp.write("status.log", status_file_text(1, "", 0));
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

  Window server;
  server.set_text(ctl::current_job, "T1.PLT");
  RecordedPauses writer;
  write_status_file(server, dir, 0, 10, 0, 0, writer.pause());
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
      temp.write("status.log", status_file_text(3, "T1.PLT", 5));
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

}  // namespace
}  // namespace kwart

namespace kwart {
namespace {

// --- the server that stopped answering ------------------------------------------------------

TEST(StatusFileStaleness, OlderThanThreePollPeriodsAndTheGraceIsStale) {
  struct Row {
    std::string_view name;
    std::int64_t age;
    int period_ms;
    bool stale;
  };
  static constexpr std::array rows = {
      Row{"fresh", 0, 10000, false},
      Row{"exactly the limit", 35, 10000, false},
      Row{"one second beyond", 36, 10000, true},
      Row{"long poll period", 150, 60000, false},
      Row{"long poll period, older", 186, 60000, true},
      Row{"periods below a second count as one", 8, 200, false},
      Row{"periods below a second, older", 9, 0, true},
      Row{"negative period", 9, -5000, true},
      Row{"from the future", -3600, 10000, false},
  };
  constexpr std::int64_t now = 1'800'000'000;
  for (const auto& [name, age, period, stale] : rows) {
    EXPECT_EQ(is_stale(now - age, now, period), stale) << name;
  }
  EXPECT_EQ(not_responding_after_seconds(10000), 35);
}

struct LivenessFixture {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  VirtualClock clock;
  ClientWindow client;

  // status.log as a server wrote it `age` seconds ago by the virtual clock.
  void publish(int state, std::string_view job, int remaining, long long age) {
    temp.write("status.log", status_file_text(state, job, remaining));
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

TEST(StatusFileLiveness, ReadingTellsTheConditionAndTheAge) {
  LivenessFixture f;
  const Liveness now{f.clock.epoch_seconds(), 10000};
  RecordedPauses pauses;
  EXPECT_EQ(read_published_status(f.dir, pauses.pause(), now).condition, StatusCondition::missing);
  f.publish(1, "", 0, 100);
  StatusReading reading = read_published_status(f.dir, pauses.pause(), now);
  EXPECT_EQ(reading.condition, StatusCondition::not_responding);
  EXPECT_EQ(reading.age_seconds, 100);
  EXPECT_EQ(reading.status.state, 1);
  // Without the time nothing is judged stale (the old readers' view).
  EXPECT_EQ(read_published_status(f.dir, pauses.pause(), std::nullopt).condition,
            StatusCondition::running);
  f.temp.write("status.log", "    0\n");
  EXPECT_EQ(read_published_status(f.dir, pauses.pause(), now).condition,
            StatusCondition::unreadable);
}

// --- a status file that cannot be written -----------------------------------------------------

TEST(StatusFileWriteReport, AFailureIsLoggedOnceAndThenTriedOncePerTick) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("status.log").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp.file("status.log/x").c_str(), 0755), 0);  // not replaceable
  Window server;
  ErrorLog log;
  WriteHealth health;
  WriteReport report{health, log};

  RecordedPauses first;
  write_status_file(server, dir, 0, 0, 0, 0, first.pause(), &report);
  EXPECT_EQ(first.waits, std::vector<int>(11, 1000));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("F0000", 0), 0u) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("status.log"), std::string::npos);
  EXPECT_TRUE(health.failing);

  for (int tick = 0; tick < 3; ++tick) {
    RecordedPauses later;
    write_status_file(server, dir, 0, 0, 0, 0, later.pause(), &report);
    EXPECT_TRUE(later.waits.empty()) << tick;
  }
  EXPECT_EQ(log.lines().size(), 1u);

  // The condition goes away: the next write works and says so once.
  std::filesystem::remove_all(temp.file("status.log"));
  RecordedPauses recovered;
  write_status_file(server, dir, 0, 0, 0, 0, recovered.pause(), &report);
  EXPECT_EQ(temp.read("status.log"), status_file_text(0, "", 0));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("status.log"), std::string::npos);
  EXPECT_FALSE(health.failing);
  write_status_file(server, dir, 0, 0, 0, 0, recovered.pause(), &report);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(recovered.waits.empty());
}

// --- status.ini ---------------------------------------------------------------------------------

TEST(StatusDetails, WrittenOnlyWhenTheyChangeAndReadBack) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  EXPECT_FALSE(read_status_details(dir));

  write_status_details(dir, {3, 10});
  EXPECT_EQ(temp.read("status.ini"), "[STATUS]\nRETRY=3\nRETRYLIMIT=10\n");
  std::optional<StatusDetails> details = read_status_details(dir);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->retry_count, 3);
  EXPECT_EQ(details->retry_limit, 10);

  // The same details again leave the file as it is.
  temp.set_mtime_epoch("status.ini", 1'000'000'000);
  write_status_details(dir, {3, 10});
  struct stat st {};
  ASSERT_EQ(::stat(temp.file("status.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'000'000'000);

  write_status_details(dir, {0, 0});
  details = read_status_details(dir);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->retry_count, 0);
  EXPECT_EQ(details->retry_limit, 0);

  temp.write("status.ini", "[STATUS]\nRETRY=-4\nRETRYLIMIT=abc\n");
  details = read_status_details(dir);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->retry_count, 0);
  EXPECT_EQ(details->retry_limit, 0);
}

}  // namespace
}  // namespace kwart
