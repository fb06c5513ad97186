// kwartclient's desktop window: the client and everything it needs around its main window.
// The entry builds one for the spool directory; tests build one with a virtual clock.
//
// `dir`, `errors` and `clock` must outlive the object.
#pragma once

#include "client/client.h"
#include "common/clock.h"
#include "common/error_log.h"
#include "common/spool_dir.h"
#include "common/window_model.h"
#include "qt/dialog_window.h"
#include "qt/qt_prompter.h"
#include "qt/qt_timer_service.h"
#include "qt/queue_preview.h"

namespace kwart {

class DesktopClient {
 public:
  DesktopClient(const SpoolDir& dir, ErrorLog& errors, Clock& clock, Pause pause);

  // The client's initialisation; false when it ended the window (no poll timer).
  bool init();
  // Shows the window one caption height right of and below where a server's opens, so the
  // two do not cover each other exactly on one desktop.
  void show() { window_.show_centred(1); }

  [[nodiscard]] Window& model() { return model_; }
  [[nodiscard]] DialogWindow& window() { return window_; }
  [[nodiscard]] Client& client() { return client_; }
  [[nodiscard]] QtTimerService& timers() { return timers_; }
  [[nodiscard]] QtPrompter& prompter() { return prompter_; }
  [[nodiscard]] QueuePreview& preview() { return *preview_; }

 private:
  Window model_;
  QtTimerService timers_;
  QtPrompter prompter_;
  DialogWindow window_;
  Client client_;
  QueuePreview* preview_ = nullptr;  // owned by the window
};

}  // namespace kwart
