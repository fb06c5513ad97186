// The prompter of the desktop windows: message boxes, the device-not-ready dialog and the
// printer dialog, each modal with a nested event loop, so that timers keep firing while a
// question is open. Before each question the main window is brought in line with its model,
// so the operator sees what the question is about.
//
// The German texts of the core are shown in the windows' language (core_text); captions
// stay as they are; the buttons of the message boxes carry our own translated texts. Questions are
// not recorded; every other box is, as the program without a window records them.
#pragma once

#include "common/error_log.h"
#include "common/prompter.h"

class QWidget;

namespace kwart {

class DialogWindow;

class QtPrompter final : public Prompter {
 public:
  QtPrompter() = default;

  // The main window that owns the questions; none before it exists.
  void set_window(DialogWindow* window) { window_ = window; }
  // Where every message box and the device-not-ready dialog are also recorded, as one line
  // "caption: text" (none: not recorded). The log must outlive the prompter's use.
  void set_error_log(ErrorLog* errors) { errors_ = errors; }
  // One second of the device dialog's countdown, in milliseconds.
  void set_countdown_tick_ms(int ms) { countdown_tick_ms_ = ms; }

  int message_box(const MessageBox& box) override;
  int device_not_ready(int countdown_seconds, bool with_icon) override;
  std::optional<PrinterChoice> choose_printer(const std::vector<std::string>& destinations,
                                              std::string_view preset) override;
  void beep(Beep kind) override;

 private:
  QWidget* owner();

  DialogWindow* window_ = nullptr;
  ErrorLog* errors_ = nullptr;
  int countdown_tick_ms_ = 1000;
};

}  // namespace kwart
