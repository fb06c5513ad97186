#include "common/device_countdown.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kwart {
namespace {

// Runs a countdown from the template text until it finishes; gives the texts shown after
// each tick and the number of ticks it took.
struct CountdownRun {
  std::vector<std::string> texts;
  int ticks = 0;
};

CountdownRun run_out(int seconds, std::string text, int tick_limit = 1000) {
  DeviceCountdown countdown(seconds);
  CountdownRun run;
  while (run.ticks < tick_limit) {
    ++run.ticks;
    auto step = countdown.tick(text);
    if (step.finished) break;
    text = step.button_text;
    run.texts.push_back(text);
  }
  return run;
}

TEST(DeviceCountdown, ThirtySecondsShowTwentyNineDownToOneThenRetry) {
  CountdownRun run = run_out(30, "Wiederholen (60)");
  EXPECT_EQ(run.ticks, 30);
  ASSERT_EQ(run.texts.size(), 29u);
  EXPECT_EQ(run.texts.front(), "Wiederholen (29)");
  EXPECT_EQ(run.texts[1], "Wiederholen (28)");
  EXPECT_EQ(run.texts.back(), "Wiederholen (1)");
}

TEST(DeviceCountdown, TranslatedButtonTextsKeepTheirOwnWords) {
  EXPECT_EQ(run_out(30, "Skús znova (60)").texts.front(), "Skús znova (29)");
  EXPECT_EQ(run_out(3, "Retry (60)").texts, (std::vector<std::string>{"Retry (2)", "Retry (1)"}));
}

TEST(DeviceCountdown, NoCountdownNeedsNoTimer) {
  static constexpr std::array cases = {0, -5};
  for (int seconds : cases) {
    DeviceCountdown countdown(seconds);
    EXPECT_FALSE(countdown.needs_timer()) << seconds;
  }
  EXPECT_TRUE(DeviceCountdown(1).needs_timer());
  // One second: the first tick already ends the dialog, the text never changes.
  CountdownRun run = run_out(1, "Wiederholen (60)");
  EXPECT_EQ(run.ticks, 1);
  EXPECT_TRUE(run.texts.empty());
}

TEST(DeviceCountdownText, KeepsEverythingUpToTheFirstParenthesis) {
  struct Case {
    std::string_view name;
    std::string_view text;
    int seconds;
    std::string_view expected;
  };
  static constexpr std::array cases = {
      Case{"template", "Wiederholen (60)", 29, "Wiederholen (29)"},
      Case{"no blank", "Retry(60)", 7, "Retry(7)"},
      Case{"first of two", "A (b) (c)", 12, "A (12)"},
      Case{"parenthesis only", "(", 5, "(5)"},
      Case{"no parenthesis", "Wiederholen", 9, "Wiederholen (9)"},
      Case{"empty", "", 3, " (3)"},
  };
  for (const auto& [name, text, seconds, expected] : cases) {
    EXPECT_EQ(countdown_button_text(text, seconds), expected) << name;
  }
}

TEST(DeviceCountdownText, ReadsAtMost255Characters) {
  std::string long_text(300, 'x');
  long_text[10] = '(';
  EXPECT_EQ(countdown_button_text(long_text, 4), std::string(10, 'x') + "(4)");
  std::string late(300, 'x');
  late[280] = '(';  // beyond the buffer: as if there were none
  EXPECT_EQ(countdown_button_text(late, 4), std::string(255, 'x') + " (4)");
}

}  // namespace
}  // namespace kwart
