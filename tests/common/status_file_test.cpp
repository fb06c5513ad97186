/*
 * Fixes the format of status.log and status.ini and the way a reader judges them. A server state,
 * a job name and the remaining seconds become three text lines, and reading those back must give
 * the same values. Whether the server still answers follows from the file's age and the poll
 * period, with times supplied by the tests. Pauses are recorded instead of slept, so the tests can
 * count the waits of a failing write. A WriteHealth kept between calls decides whether a failure
 * is new or already known.
 */
#include "common/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error_log.h"
#include "support/recorded_pauses.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::RecordedPauses;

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
  // The remaining time is the estimate less the whole seconds passed: 120 - 30 = 90 for 30500 ms.
  // With a wrapped tick, 0xFFFFF000 lies 4096 ms before the wrap, so 9096 ms have passed and 60 -
  // 9 = 51 remain. A clock 1500 ms behind the start counts as -1 second and gives 11. The idle row
  // would have 410 left, but without a job the file says 0.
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
    RecordedPauses pauses;
    // The cast lets numbers through that have no enumerator, as needed for the rows on the width
    // of the state field.
    const PublishedStatus status{static_cast<ServerState>(state), std::string(job),
                                 remaining_seconds(estimate, start, now)};
    write_status_file(dir, status, pauses.pause());
    // The third line is right-aligned in 20 columns. line3 must not be longer than that, or the
    // unsigned subtraction would wrap.
    const std::string expected = std::string(line1) + "\n" + std::string(line2) + "\n" +
                                 blanks(20 - line3.size()) + std::string(line3) + "\n";
    EXPECT_EQ(temp.read("status.log"), expected) << name;
    // A write that succeeds at once must not pause.
    EXPECT_TRUE(pauses.waits.empty()) << name;
  }
}

TEST(StatusFileLayout, IdleServerExactBytes) {
  // The 42 seconds are dropped because there is no job, and the empty job name becomes a single
  // blank so that the second line is not empty.
  EXPECT_EQ(status_file_text({ServerState::normal, "", 42}), "    0\n \n" + blanks(19) + "0\n");
}

TEST(StatusFileRoundTrip, EveryServerStateReadsBackAsWritten) {
  struct Row {
    std::string_view name;
    ServerState state;
    std::string_view job;
    std::int32_t remaining;
  };
  // The rows without a job carry 0 seconds because an idle status is written with 0; another
  // number would not read back equal.
  static constexpr std::array rows = {
      Row{"normal, idle", ServerState::normal, "", 0},
      Row{"normal, plotting", ServerState::normal, "T1.PLT", 90},
      Row{"stopped", ServerState::stopped, "", 0},
      Row{"retrying", ServerState::retrying, "T2.PLT", 30},
      Row{"overdue", ServerState::overdue, "T3.PLT", -75},
      Row{"a number no state has", static_cast<ServerState>(9), "T4.PLT", 5},
      Row{"inner blanks", ServerState::normal, "A B .PLT", 1},
  };
  for (const auto& [name, state, job, remaining] : rows) {
    test::TempDir temp;
    SpoolDir dir = temp.spool();
    RecordedPauses pauses;
    const PublishedStatus written{state, std::string(job), remaining};
    write_status_file(dir, written, pauses.pause());
    // No time is passed, so the age of the file plays no part in the condition.
    const StatusReading reading = read_published_status(dir, pauses.pause(), std::nullopt);
    EXPECT_EQ(reading.condition, StatusCondition::running) << name;
    EXPECT_TRUE(reading.status == written) << name;
    EXPECT_EQ(parse_status_text(status_file_text(written)), written) << name;
    EXPECT_TRUE(pauses.waits.empty()) << name;
  }
}

TEST(StatusFileLayout, JobTextIsCutTo255Characters) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  RecordedPauses pauses;
  // 300 characters are cut to 255, and the line end still follows them, so the third line keeps
  // its place.
  write_status_file(dir, {ServerState::normal, std::string(300, 'x'), 0}, pauses.pause());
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
  // The difference of the ticks is taken as signed and divided toward zero: -999 ms give 0
  // seconds, -1001 ms give -1 and so 31. 0xFFFFFC18 lies 1000 ms before the wrap, so 3000 ms have
  // passed by tick 2000 and 10 - 3 = 7 remain.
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
  // The limit is three poll periods plus 5 seconds: 35 for 10000 ms and 185 for 60000 ms. Periods
  // of less than a second, zero and negative ones included, count as one second and give 8. The
  // limit itself is not yet stale, and a file dated in the future is not stale either.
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

// status.log as a server wrote it some seconds ago by the virtual clock.
struct PublishedFile {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  VirtualClock clock;

  void publish(ServerState state, std::string_view job, int remaining, long long age) {
    temp.write("status.log", status_file_text({state, std::string(job), remaining}));
    // The age is judged by the file's modification time, so it is set back against the virtual
    // clock instead of waiting.
    temp.set_mtime_epoch("status.log", clock.epoch_seconds() - age);
  }
};

TEST(StatusFileLiveness, ReadingTellsTheConditionAndTheAge) {
  PublishedFile f;
  // A poll period of 10000 ms puts the limit at 35 seconds, so the age of 100 used below is well
  // beyond it.
  const Liveness now{f.clock.epoch_seconds(), 10000};
  RecordedPauses pauses;
  EXPECT_EQ(read_published_status(f.dir, pauses.pause(), now).condition, StatusCondition::missing);
  f.publish(ServerState::stopped, "", 0, 100);
  StatusReading reading = read_published_status(f.dir, pauses.pause(), now);
  EXPECT_EQ(reading.condition, StatusCondition::not_responding);
  EXPECT_EQ(reading.age_seconds, 100);
  // The last published status is still handed over when the server no longer answers, so a reader
  // can show it.
  EXPECT_EQ(reading.status.state, ServerState::stopped);
  // Without the time nothing is judged stale (the old readers' view).
  EXPECT_EQ(read_published_status(f.dir, pauses.pause(), std::nullopt).condition,
            StatusCondition::running);
  // The text ends after the first of its three lines, so there is no status to be had from it.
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
  ErrorLog log;
  // Lives across all the calls below. The first failure sets failing and a later success clears
  // it, which is how one call knows what the last one met.
  WriteHealth health;
  WriteReport report{health, log};

  RecordedPauses first;
  write_status_file(dir, {}, first.pause(), &report);
  // The first failure is worth waiting for, up to 11 pauses of one second.
  EXPECT_EQ(first.waits, std::vector<int>(11, 1000));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("F0000", 0), 0u) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("status.log"), std::string::npos);
  EXPECT_TRUE(health.failing);

  // While the failure is known, a write gives up without a pause; otherwise each tick would hold
  // the caller for another 11 seconds.
  for (int tick = 0; tick < 3; ++tick) {
    RecordedPauses later;
    write_status_file(dir, {}, later.pause(), &report);
    EXPECT_TRUE(later.waits.empty()) << tick;
  }
  EXPECT_EQ(log.lines().size(), 1u);

  // The condition goes away: the next write works and says so once.
  std::filesystem::remove_all(temp.file("status.log"));
  RecordedPauses recovered;
  write_status_file(dir, {}, recovered.pause(), &report);
  // The empty braces passed as status mean the normal state, no job and 0 seconds.
  EXPECT_EQ(temp.read("status.log"), status_file_text({ServerState::normal, "", 0}));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("status.log"), std::string::npos);
  EXPECT_FALSE(health.failing);
  // A second success in a row adds no line, since the recovery has already been reported.
  write_status_file(dir, {}, recovered.pause(), &report);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(recovered.waits.empty());
}

// --- status.ini ---------------------------------------------------------------------------------

TEST(StatusDetails, WrittenOnlyWhenTheyChangeAndReadBack) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  // Without a file there are no details, which differs from details that are 0.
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

  // Zeros are stored like other values, so the details stay present after a retry is over.
  write_status_details(dir, {0, 0});
  details = read_status_details(dir);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->retry_count, 0);
  EXPECT_EQ(details->retry_limit, 0);

  // A negative count and text that is no number both read as 0, and the details still count as
  // present.
  temp.write("status.ini", "[STATUS]\nRETRY=-4\nRETRYLIMIT=abc\n");
  details = read_status_details(dir);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->retry_count, 0);
  EXPECT_EQ(details->retry_limit, 0);
}

}  // namespace
}  // namespace kwart
