// The prompter: every question and notice the programs put to their operator, and the
// two modal dialogs (device not ready, printer choice). Front ends implement it: Qt with
// real message boxes that run a nested event loop (timers keep firing while a question is
// open), the headless front end with fixed answers, tests with ScriptedPrompter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwart {

// Dialog results as the window procedures compare them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class MbButtons { ok, yes_no };
enum class MbIcon { none, error, question, warning, information };
enum class Beep { simple, exclamation };

struct MessageBox {
  std::string caption;
  std::string text;
  MbButtons buttons = MbButtons::ok;
  MbIcon icon = MbIcon::none;
  bool owned = true;          // owned by the main window (false: no owner, at start-up)
  bool system_modal = false;  // the retry give-up notice
};

// A printer chosen in the printer dialog: the CUPS destination and its option bytes.
struct PrinterChoice {
  std::string name;
  std::string options;  // serialised options, stored as WINSPOOL_DEVMOD
};

// A message box as one line for a log: "caption: text", line breaks inside the text turned
// into blanks.
[[nodiscard]] std::string one_line_message(std::string_view caption, std::string_view text);

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows the box modally; gives IDOK, IDYES or IDNO.
  virtual int message_box(const MessageBox& box) = 0;
  // The device-not-ready dialog with a Retry countdown of `countdown_seconds` (0: none).
  // Gives IDRETRY or IDCANCEL.
  virtual int device_not_ready(int countdown_seconds, bool with_icon) = 0;
  // The printer dialog over `destinations`, opened at `preset`; nullopt when cancelled.
  virtual std::optional<PrinterChoice> choose_printer(const std::vector<std::string>& destinations,
                                                      std::string_view preset) = 0;
  virtual void beep(Beep kind) = 0;
};

// Test prompter: answers from a script and records every question. Each scripted answer
// may carry an action that runs while the question is "open" (for example advancing a
// virtual clock so that timers fire inside the question), before the answer is given.
class ScriptedPrompter final : public Prompter {
 public:
  struct Answer {
    int result = IDOK;
    std::function<void()> while_open;
  };

  // Queues the answer for the next message box.
  void answer(int result, std::function<void()> while_open = {}) {
    answers_.push_back({result, std::move(while_open)});
  }
  void answer_device_dialog(int result, std::function<void()> while_open = {}) {
    device_answers_.push_back({result, std::move(while_open)});
  }
  void answer_printer(std::optional<PrinterChoice> choice) { printer_answers_.push_back(choice); }

  int message_box(const MessageBox& box) override;
  int device_not_ready(int countdown_seconds, bool with_icon) override;
  std::optional<PrinterChoice> choose_printer(const std::vector<std::string>& destinations,
                                              std::string_view preset) override;
  void beep(Beep kind) override { beeps.push_back(kind); }

  // Everything that was asked, in order.
  std::vector<MessageBox> boxes;
  std::vector<int> device_dialogs;  // countdown of each device dialog shown
  std::vector<std::vector<std::string>> printer_dialogs;
  std::vector<Beep> beeps;

  // Unscripted questions get IDNO (yes/no) or IDOK, Retry, and a cancelled printer dialog.
  [[nodiscard]] std::size_t pending_answers() const { return answers_.size(); }

 private:
  std::vector<Answer> answers_;
  std::vector<Answer> device_answers_;
  std::vector<std::optional<PrinterChoice>> printer_answers_;
};

}  // namespace kwart
