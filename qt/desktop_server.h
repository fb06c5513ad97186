// kwart's desktop window: the server and everything it needs around its main window. The
// entry builds one for the spool directory; tests build one with a virtual clock.
//
// `dir`, `errors` and `clock` must outlive the object.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/spool_dir.h"
#include "common/window_model.h"
#include "qt/dialog_window.h"
#include "qt/progress_window.h"
#include "qt/qt_prompter.h"
#include "qt/qt_timer_service.h"
#include "qt/queue_preview.h"
#include "server/server.h"

class QSocketNotifier;

namespace kwart {

class DesktopServer {
 public:
  DesktopServer(const SpoolDir& dir, ErrorLog& errors, Clock& clock,
                std::function<void(int ms)> pause);
  ~DesktopServer();
  DesktopServer(const DesktopServer&) = delete;
  DesktopServer& operator=(const DesktopServer&) = delete;

  // The server's initialisation; false when it ended the window (no poll timer).
  bool init();
  // Shows the window centred on its screen.
  void show() { window_.show_centred(); }
  // From now on the stop signals (SIGTERM, SIGINT, SIGHUP) end the server as "Schließen"
  // does once no job runs; a second one ends the process at once, or during built-in
  // output aborts the transfer first. For the program, not for tests in one process.
  void watch_stop_signals();
  // A server refuses a second one on its spool directory.
  static constexpr bool holds_spool_lock = true;
  // The program's wait between retried opens: cut short by a second stop signal.
  static void program_pause(int ms);

  [[nodiscard]] Window& model() { return model_; }
  [[nodiscard]] DialogWindow& window() { return window_; }
  [[nodiscard]] Server& server() { return server_; }
  [[nodiscard]] QtTimerService& timers() { return timers_; }
  [[nodiscard]] QtPrompter& prompter() { return prompter_; }
  [[nodiscard]] ProgressWindow& output_ui() { return output_ui_; }
  [[nodiscard]] QueuePreview& preview() { return *preview_; }

 private:
  void on_stop_signal();

  Window model_;
  QtTimerService timers_;
  QtPrompter prompter_;
  DialogWindow window_;
  ProgressWindow output_ui_;
  Server server_;
  std::unique_ptr<QSocketNotifier> stop_notifier_;
  QTimer stop_retry_;  // while a close waits for the running job
  bool output_aborted_ = false;
  int stop_seen_ = 0;                // stop signals on_stop_signal has looked at
  QueuePreview* preview_ = nullptr;  // owned by the window
};

}  // namespace kwart
