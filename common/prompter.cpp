#include "common/prompter.h"

namespace kwart {

std::string one_line_message(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line += ": ";
  for (char c : text) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return line;
}

namespace {

template <typename T>
std::optional<T> take_front(std::vector<T>& queue) {
  if (queue.empty()) return std::nullopt;
  T front = std::move(queue.front());
  queue.erase(queue.begin());
  return front;
}

}  // namespace

int ScriptedPrompter::message_box(const MessageBox& box) {
  boxes.push_back(box);
  auto answer = take_front(answers_);
  if (!answer) return box.buttons == MbButtons::yes_no ? IDNO : IDOK;
  if (answer->while_open) answer->while_open();
  return answer->result;
}

int ScriptedPrompter::device_not_ready(int countdown_seconds, bool) {
  device_dialogs.push_back(countdown_seconds);
  auto answer = take_front(device_answers_);
  if (!answer) return IDRETRY;
  if (answer->while_open) answer->while_open();
  return answer->result;
}

std::optional<PrinterChoice> ScriptedPrompter::choose_printer(
    const std::vector<std::string>& destinations, std::string_view) {
  printer_dialogs.push_back(destinations);
  auto answer = take_front(printer_answers_);
  if (!answer) return std::nullopt;
  return *answer;
}

}  // namespace kwart
