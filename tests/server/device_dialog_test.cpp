#include "server/device_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/prompter.h"
#include "common/timer_service.h"

namespace kwart {
namespace {

// The dialog as a front end drives it: a one-second window timer on a virtual clock.
struct DrivenDialog {
  explicit DrivenDialog(std::string_view retry_template) : countdown(retry_template) {
    timers.set_handler([this](int id) {
      auto end = countdown.on_timer(id);
      texts.push_back(countdown.retry_text());
      if (!countdown.timer_running()) timers.kill_timer(timer_id::countdown);
      if (end && !ended) ended = *end;
    });
  }
  void open(int seconds) {
    if (countdown.start(seconds)) timers.set_timer(timer_id::countdown, 1000);
  }

  VirtualClock clock;
  TimerQueue timers{clock};
  DeviceDialogCountdown countdown;
  std::vector<std::string> texts;  // the button's text after each tick
  std::optional<int> ended;
};

TEST(DeviceDialogCountdown, EndsAsRetryWhenTheCountRunsOut) {
  DrivenDialog dialog(device_dialog_german.retry);
  dialog.open(30);
  EXPECT_EQ(dialog.countdown.retry_text(), "Wiederholen (60)") << "the first second";

  dialog.timers.advance(dialog.clock, 1000);
  EXPECT_EQ(dialog.countdown.retry_text(), "Wiederholen (29)");
  dialog.timers.advance(dialog.clock, 28000);
  EXPECT_EQ(dialog.countdown.retry_text(), "Wiederholen (1)");
  EXPECT_FALSE(dialog.ended) << "still open after 29 seconds";

  dialog.timers.advance(dialog.clock, 1000);
  EXPECT_EQ(dialog.ended, std::optional<int>(IDRETRY));
  EXPECT_FALSE(dialog.countdown.timer_running());
  EXPECT_FALSE(dialog.timers.running(timer_id::countdown));
  ASSERT_EQ(dialog.texts.size(), 30u) << "one tick a second, none after the end";
  for (int i = 0; i < 29; ++i) {
    EXPECT_EQ(dialog.texts[static_cast<std::size_t>(i)],
              "Wiederholen (" + std::to_string(29 - i) + ")")
        << "tick " << i + 1;
  }

  dialog.timers.advance(dialog.clock, 5000);
  EXPECT_EQ(dialog.texts.size(), 30u) << "the timer was stopped";
}

TEST(DeviceDialogCountdown, WithoutCountdownNoTimerRunsAndTheTextStays) {
  static constexpr std::array rows{0, -5};
  for (int seconds : rows) {
    DrivenDialog dialog(device_dialog_german.retry);
    dialog.open(seconds);
    EXPECT_FALSE(dialog.countdown.timer_running()) << seconds;
    EXPECT_FALSE(dialog.timers.running(timer_id::countdown)) << seconds;
    // Even a stray tick does not end it: only the operator does.
    EXPECT_EQ(dialog.countdown.on_timer(timer_id::countdown), std::nullopt) << seconds;
    EXPECT_EQ(dialog.countdown.retry_text(), "Wiederholen (60)") << seconds;
  }
}

TEST(DeviceDialogCountdown, RewritesTheTemplatesOwnWords) {
  struct Row {
    std::string_view name;
    std::string_view retry_template;
    int seconds;
    std::string_view after_one_tick;
  };
  static constexpr std::array rows{
      Row{"slovak", device_dialog_slovak.retry, 30, "Skús znova (29)"},
      Row{"german, short countdown", device_dialog_german.retry, 3, "Wiederholen (2)"},
      Row{"text after the bracket is dropped", "Retry (60) now", 10, "Retry (9)"},
      Row{"only the first bracket counts", "A (b) (60)", 10, "A (9)"},
      Row{"no bracket keeps nothing", "Wiederholen", 10, "9)"},
  };
  for (const auto& [name, retry_template, seconds, after_one_tick] : rows) {
    DeviceDialogCountdown countdown(retry_template);
    ASSERT_TRUE(countdown.start(seconds)) << name;
    EXPECT_EQ(countdown.on_timer(timer_id::countdown), std::nullopt) << name;
    EXPECT_EQ(countdown.retry_text(), after_one_tick) << name;
    EXPECT_EQ(countdown.seconds_left(), seconds - 1) << name;
  }
}

TEST(DeviceDialogCountdown, IgnoresOtherTimers) {
  DeviceDialogCountdown countdown;
  countdown.start(2);
  for (int id : {timer_id::poll, timer_id::process_watch, timer_id::retry}) {
    EXPECT_EQ(countdown.on_timer(id), std::nullopt) << id;
  }
  EXPECT_EQ(countdown.seconds_left(), 2);
  EXPECT_EQ(countdown.retry_text(), "Wiederholen (60)");
  EXPECT_EQ(countdown.on_timer(timer_id::countdown), std::nullopt);
  EXPECT_EQ(countdown.on_timer(timer_id::countdown), std::optional<int>(IDRETRY));
}

TEST(DeviceDialogCountdown, StartsAfreshForEachDialog) {
  DeviceDialogCountdown countdown;
  countdown.start(1);
  EXPECT_EQ(countdown.on_timer(timer_id::countdown), std::optional<int>(IDRETRY));
  EXPECT_TRUE(countdown.start(30));
  EXPECT_TRUE(countdown.timer_running());
  EXPECT_EQ(countdown.seconds_left(), 30);
}

TEST(DeviceDialogCommand, OnlyRetryAndCancelEndTheDialog) {
  struct Row {
    int id;
    std::optional<int> ends_with;
  };
  static constexpr std::array rows{
      Row{IDRETRY, IDRETRY},
      Row{IDCANCEL, IDCANCEL},
      Row{IDOK, std::nullopt},
      Row{device_ctl::icon, std::nullopt},
      Row{device_ctl::message, std::nullopt},
  };
  for (const auto& [id, ends_with] : rows) {
    EXPECT_EQ(device_dialog_command(id), ends_with) << id;
  }
  EXPECT_EQ(device_ctl::retry, IDRETRY);
  EXPECT_EQ(device_ctl::cancel, IDCANCEL);
}

}  // namespace
}  // namespace kwart
