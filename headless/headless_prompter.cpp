#include "headless/headless_prompter.h"

#include <cstdio>

namespace kwart {

void HeadlessPrompter::report(std::string_view caption, std::string_view text) {
  std::string line = one_line_message(caption, text);
  errors_.write_line(line);
  if (errors_.echoes()) return;
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int HeadlessPrompter::message_box(const MessageBox& box) {
  // The only question a server without a window meets is the confirmation of a client's
  // delete request, which the client's user has already confirmed: the journal line of the
  // request says what was done, the question itself is not reported.
  if (box.buttons == MbButtons::yes_no) return IDYES;
  report(box.caption, box.text);
  return IDOK;
}

int HeadlessPrompter::device_not_ready(int, bool) {
  if (!device_reported_) report("KESTAL", "Ausgabegerät reagiert nicht oder ist nicht bereit.");
  device_reported_ = true;
  return IDRETRY;
}

std::optional<PrinterChoice> HeadlessPrompter::choose_printer(const std::vector<std::string>&,
                                                              std::string_view) {
  return std::nullopt;
}

}  // namespace kwart
