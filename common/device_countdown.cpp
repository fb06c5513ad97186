#include "common/device_countdown.h"

namespace kwart {

namespace {

// The button text is read into a buffer of 256 characters.
constexpr std::size_t button_text_max = 255;

}  // namespace

std::string countdown_button_text(std::string_view text, int seconds) {
  text = text.substr(0, button_text_max);
  std::string result;
  if (auto paren = text.find('('); paren != std::string_view::npos) {
    result = std::string(text.substr(0, paren + 1));
  } else {
    result = std::string(text);
    result += " (";
  }
  result += std::to_string(seconds);
  result += ')';
  return result;
}

DeviceCountdown::Step DeviceCountdown::tick(std::string_view button_text) {
  --seconds_left_;
  if (seconds_left_ <= 0) return {true, std::string(button_text)};
  return {false, countdown_button_text(button_text, seconds_left_)};
}

}  // namespace kwart
