// The prompter of programs without a window: every message box becomes one line
// "caption: text" on standard error and in errors.log; questions get fixed answers (Yes,
// OK, Retry; the printer dialog counts as cancelled). The device-not-ready question is
// reported once per transfer.
#pragma once

#include "common/error_log.h"
#include "common/prompter.h"

namespace kwart {

class HeadlessPrompter final : public Prompter {
 public:
  explicit HeadlessPrompter(ErrorLog& errors) : errors_(errors) {}

  int message_box(const MessageBox& box) override;
  int device_not_ready(int countdown_seconds, bool with_icon) override;
  std::optional<PrinterChoice> choose_printer(const std::vector<std::string>& destinations,
                                              std::string_view preset) override;
  void beep(Beep) override {}

  // A new transfer begins: its first device-not-ready question is reported again. The
  // questions that follow every two seconds while the device takes nothing are not, so a
  // plotter left switched off does not fill errors.log.
  void new_transfer() { device_reported_ = false; }

 private:
  void report(std::string_view caption, std::string_view text);
  ErrorLog& errors_;
  bool device_reported_ = false;
};

}  // namespace kwart
