#include "common/timer_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace kwart {
namespace {

struct Fired {
  int id;
  std::uint32_t at;
};

class TimerQueueTest : public ::testing::Test {
 protected:
  TimerQueueTest() : timers(clock) {
    timers.set_handler([this](int id) { fired.push_back({id, clock.tick_ms() - start}); });
  }
  VirtualClock clock{0xFFFFF000u};  // wraps around during the tests
  TimerQueue timers;
  std::uint32_t start = clock.tick_ms();
  std::vector<Fired> fired;
};

TEST_F(TimerQueueTest, AdvanceDeliversEachTimerAtItsDueTimesAcrossTheWrap) {
  ASSERT_TRUE(timers.set_timer(timer_id::poll, 10000));
  ASSERT_TRUE(timers.set_timer(timer_id::process_watch, 3000));
  timers.advance(clock, 10000);
  std::vector<std::pair<int, std::uint32_t>> got;
  for (auto [id, at] : fired) got.emplace_back(id, at);
  EXPECT_EQ(got, (std::vector<std::pair<int, std::uint32_t>>{
                     {103, 3000}, {103, 6000}, {103, 9000}, {101, 10000}}));
  EXPECT_EQ(clock.tick_ms() - start, 10000u);
}

TEST_F(TimerQueueTest, KilledTimerStopsAndSetRestartsThePeriod) {
  timers.set_timer(timer_id::retry, 30000);
  timers.advance(clock, 20000);
  timers.set_timer(timer_id::retry, 30000);  // restarts from now
  timers.advance(clock, 29999);
  EXPECT_TRUE(fired.empty());
  timers.advance(clock, 1);
  ASSERT_EQ(fired.size(), 1u);
  timers.kill_timer(timer_id::retry);
  EXPECT_FALSE(timers.running(timer_id::retry));
  timers.advance(clock, 100000);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TimerQueueTest, HandlersMayAdvanceAgainAndReceiveNestedEvents) {
  timers.set_timer(timer_id::poll, 1000);
  timers.set_timer(timer_id::process_watch, 100);
  int nested_polls = 0;
  bool question_open = false;
  timers.set_handler([&](int id) {
    fired.push_back({id, clock.tick_ms() - start});
    if (id == timer_id::poll && !question_open) {
      question_open = true;  // a question stays open for 2.5 s
      timers.advance(clock, 2500);
      question_open = false;
    } else if (id == timer_id::poll) {
      ++nested_polls;
    }
  });
  timers.advance(clock, 1000);
  EXPECT_EQ(nested_polls, 2);  // the poll timer fires inside its own open question
  EXPECT_EQ(clock.tick_ms() - start, 3500u);
}

TEST_F(TimerQueueTest, DeliverDueFiresWhatIsDueOnceAndFailNextSetFails) {
  timers.set_timer(timer_id::poll, 500);
  EXPECT_EQ(timers.time_to_next(), 500u);
  clock.advance(1700);  // three periods late: delivered once, like coalesced timer messages
  EXPECT_EQ(timers.deliver_due(), 1);
  EXPECT_EQ(timers.deliver_due(), 0);
  EXPECT_EQ(timers.time_to_next(), 500u);
  timers.fail_next_set();
  EXPECT_FALSE(timers.set_timer(timer_id::retry, 10));
  EXPECT_TRUE(timers.set_timer(timer_id::retry, 10));
}

// Periods from the settings file arrive as seconds × 1000 in an int: zero and negative ones
// must neither fire without end nor fall due in the past.
TEST_F(TimerQueueTest, PeriodsAreHeldWithinTheLimitsOfWindowTimers) {
  struct Row {
    const char* name;
    std::int32_t period_ms;
    std::uint32_t held_ms;
    int events_in_one_second;
  };
  static constexpr std::array<Row, 6> rows{{
      {"zero", 0, 10, 100},
      {"below the shortest", 3, 10, 100},
      {"shortest", 10, 10, 100},
      {"ordinary", 250, 250, 4},
      {"minus one second", -1000, 0x7FFFFFFF, 0},
      {"most negative", INT32_MIN, 0x7FFFFFFF, 0},
  }};
  for (const auto& row : rows) {
    fired.clear();
    ASSERT_TRUE(timers.set_timer(timer_id::poll, static_cast<std::uint32_t>(row.period_ms)));
    EXPECT_EQ(timers.period(timer_id::poll), row.held_ms) << row.name;
    // The headless loop: deliver what is due now, never more than once per due time.
    EXPECT_EQ(timers.deliver_due(), 0) << row.name;
    ASSERT_TRUE(timers.time_to_next().has_value()) << row.name;
    EXPECT_GE(*timers.time_to_next(), std::min<std::uint32_t>(row.held_ms, 10)) << row.name;
    timers.advance(clock, 1000);
    EXPECT_EQ(static_cast<int>(fired.size()), row.events_in_one_second) << row.name;
    timers.kill_timer(timer_id::poll);
  }
}

TEST(Clock, TickDiffIsSignedAcrossTheWrap) {
  EXPECT_EQ(tick_diff(5u, 0xFFFFFFFBu), 10);
  EXPECT_EQ(tick_diff(0xFFFFFFFBu, 5u), -10);
}

TEST(Clock, VirtualLocalTimeMovesWithTheTick) {
  VirtualClock clock(0, LocalTime{2026, 12, 31, 23, 59, 30, 0, 4});
  clock.advance(45000);
  LocalTime t = clock.local_time();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(t.weekday, 5);  // Friday
}

}  // namespace
}  // namespace kwart
