// The counting Retry button of the device-not-ready dialog, without a toolkit.
//
// The dialog starts with its button text from the template ("Wiederholen (60)"). Each
// second of the countdown calls tick() with the button's current text: the seconds left go
// down by one; at 0 the dialog is to end as Retry, otherwise the button text becomes
// everything up to and including its first "(" followed by the seconds left and ")". So a
// countdown of 30 shows the template's "(60)" during the first second, then 29, 28, ... 1.
#pragma once

#include <string>
#include <string_view>

namespace kwart {

class DeviceCountdown {
 public:
  // `seconds` 0 or less: no countdown; the dialog needs no timer and never ends by itself.
  explicit DeviceCountdown(int seconds) : seconds_left_(seconds) {}

  // Whether the dialog starts its one-second timer.
  [[nodiscard]] bool needs_timer() const { return seconds_left_ > 0; }
  [[nodiscard]] int seconds_left() const { return seconds_left_; }

  struct Step {
    bool finished = false;    // stop the timer and end the dialog as Retry
    std::string button_text;  // the new text of the Retry button (unchanged when finished)
  };
  // One second has passed; `button_text` is the text the button shows now.
  [[nodiscard]] Step tick(std::string_view button_text);

 private:
  int seconds_left_;
};

// The button text for `seconds` left: the text up to and including its first "(" (read as
// at most 255 characters), then the number and ")". A text without "(" keeps its text and
// gets " (" before the number, so the count stays readable.
[[nodiscard]] std::string countdown_button_text(std::string_view text, int seconds);

}  // namespace kwart
