#include "server/device_dialog.h"

#include "common/prompter.h"
#include "common/timer_service.h"

namespace kwart {

namespace {

// The button's text is read into a buffer of 256 characters, as the dialog's own did.
constexpr std::size_t button_text_max = 255;

}  // namespace

bool DeviceDialogCountdown::start(int countdown_seconds) {
  seconds_left_ = countdown_seconds;
  timer_running_ = countdown_seconds > 0;
  return timer_running_;
}

std::optional<int> DeviceDialogCountdown::on_timer(int id) {
  if (id != timer_id::countdown || !timer_running_) return std::nullopt;
  --seconds_left_;
  if (seconds_left_ <= 0) {
    timer_running_ = false;
    return IDRETRY;
  }
  std::string_view text(retry_text_);
  text = text.substr(0, button_text_max);
  const std::size_t open = text.find('(');
  // Without a "(" nothing of the old text is kept.
  std::string updated(open == std::string_view::npos ? std::string_view()
                                                     : text.substr(0, open + 1));
  updated += std::to_string(seconds_left_);
  updated += ')';
  retry_text_ = std::move(updated);
  return std::nullopt;
}

std::optional<int> device_dialog_command(int id) {
  if (id == IDRETRY || id == IDCANCEL) return id;
  return std::nullopt;
}

}  // namespace kwart
