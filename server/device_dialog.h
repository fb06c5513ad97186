// The device-not-ready dialog (template 534) without a toolkit: its texts, its control ids
// and the countdown of its Retry button.
//
// A front end shows the dialog modally with the warning icon (or hides the icon control),
// the caption device_dialog_caption instead of the template's own, and the template's
// texts. When the dialog opens it calls start(countdown); while timer_running() it runs a
// one-second timer with id timer_id::countdown and passes every tick to on_timer(). The
// Retry button shows retry_text() after each tick. The dialog ends with the id that
// on_timer() gives (IDRETRY once the count reaches 0) or with the id of a command that
// device_dialog_command() accepts (Retry button or Enter: IDRETRY; "Abbruch", Esc or the
// close box: IDCANCEL). Nothing here blocks or owns a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwart {

inline constexpr int device_dialog_template = 534;
inline constexpr std::string_view device_dialog_caption = "KESTAL";

namespace device_ctl {
inline constexpr int retry = 4;  // default push button
inline constexpr int cancel = 2;
inline constexpr int icon = 1025;
inline constexpr int message = 4302;
}  // namespace device_ctl

// The template's texts in one language.
struct DeviceDialogTexts {
  std::string_view template_caption;  // never seen: replaced by device_dialog_caption
  std::string_view retry;             // the button's text until the first tick
  std::string_view cancel;
  std::string_view message;
};

inline constexpr DeviceDialogTexts device_dialog_german{
    "Ausgabegerät reagiert nicht", "Wiederholen (60)", "Abbruch",
    "Ausgabegerät reagiert nicht oder ist nicht bereit."};
inline constexpr DeviceDialogTexts device_dialog_slovak{
    "Výstupné zariadenie nereaguje", "Skús znova (60)", "Zrušenie",
    "Výstupné zariadenie nereaguje alebo nie je pripravená."};

class DeviceDialogCountdown {
 public:
  // `retry_text` is the Retry button's text as the template gives it.
  explicit DeviceDialogCountdown(std::string_view retry_text = device_dialog_german.retry)
      : retry_text_(retry_text) {}

  // Stores the countdown. Gives true when the one-second timer is to run (countdown > 0);
  // with 0 or less no timer runs and only the operator ends the dialog.
  bool start(int countdown_seconds);
  // A tick of timer `id`; ticks of other timers change nothing. Counts one second down and
  // gives IDRETRY when the count has reached 0 (the timer is then stopped); otherwise the
  // button's text becomes everything up to and including its first "(" followed by the
  // seconds left and ")", and the result is nullopt.
  std::optional<int> on_timer(int id);

  [[nodiscard]] bool timer_running() const { return timer_running_; }
  [[nodiscard]] int seconds_left() const { return seconds_left_; }
  [[nodiscard]] const std::string& retry_text() const { return retry_text_; }

 private:
  std::string retry_text_;
  int seconds_left_ = 0;
  bool timer_running_ = false;
};

// The id a command ends the dialog with: IDRETRY and IDCANCEL end it with that id; every
// other command leaves it open (nullopt).
[[nodiscard]] std::optional<int> device_dialog_command(int id);

}  // namespace kwart
