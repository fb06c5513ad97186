#include "qt/desktop_server.h"

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <cstdio>

#include "common/control_ids.h"
#include "qt/desktop.h"
#include "qt/desktop_startup.h"
#include "qt/device_dialog.h"
#include "server/stop_signals.h"

namespace kwart {

DesktopServer::DesktopServer(const SpoolDir& dir, ErrorLog& errors, Clock& clock,
                             std::function<void(int ms)> pause)
    : window_(model_),
      output_ui_(&window_),
      server_(ServerEnv{model_, dir, clock, timers_, prompter_, errors, &output_ui_,
                        std::move(pause)}) {
  prompter_.set_window(&window_);
  prompter_.set_error_log(&errors);
  window_.set_procedure(
      {[this](int id) { return server_.on_timer(id); },
       [this](int id, int notification) { return server_.on_command(id, notification); }});
  timers_.set_handler([this](int id) {
    window_.deliver_timer(id);
    // A wait inside the tick may have read the signal from the pipe, so the notifier
    // never sees it: look again once the event loop runs.
    if (stop_notifier_ && StopSignals::count() > stop_seen_) {
      QTimer::singleShot(0, &window_, [this] { on_stop_signal(); });
    }
  });
  QObject::connect(&window_, &DialogWindow::ended, &timers_, [this] { timers_.kill_all(); });
  preview_ = new QueuePreview(window_, dir);
  output_ui_.set_sent_listener(
      [this](std::int64_t sent, std::int64_t size) { preview_->transfer_progress(sent, size); });
}

DesktopServer::~DesktopServer() = default;

void DesktopServer::watch_stop_signals() {
  if (stop_notifier_ || !StopSignals::install()) return;
  stop_notifier_ = std::make_unique<QSocketNotifier>(StopSignals::fd(), QSocketNotifier::Read);
  // Seen in every event loop, the transfer's pump and the questions' loops included.
  QObject::connect(stop_notifier_.get(), &QSocketNotifier::activated, &window_,
                   [this] { on_stop_signal(); });
  stop_retry_.setInterval(200);
  QObject::connect(&stop_retry_, &QTimer::timeout, &window_, [this] { on_stop_signal(); });
}

void DesktopServer::program_pause(int ms) {
  stop_aware_pause(ms);
}

void DesktopServer::on_stop_signal() {
  const int stop_count = StopSignals::count();
  stop_seen_ = stop_count;
  if (model_.ended()) return;
  StopStep step =
      next_stop_step(server_, stop_count, output_ui_.window() != nullptr, output_aborted_);
  // A question of a tick is open (a client's delete request, an error): the tick goes on
  // once it is answered, and would publish "status.log" again after the close deleted it.
  if (step == StopStep::close && window_.in_handler()) {
    step = stop_count >= 2 && !output_aborted_ ? StopStep::end_now : StopStep::go_on;
  }
  switch (step) {
    case StopStep::go_on:
      // A close waits for the running job (or the open question); look again soon.
      if (stop_count > 0 && !stop_retry_.isActive()) stop_retry_.start();
      return;
    case StopStep::abort_output:
      std::fputs("kwart: second signal, aborting the output\n", stderr);
      // The job goes back to the head of the queue for the next start.
      server_.state.cancel_request = true;
      output_ui_.request_abort();
      // The device question would hold the abort for its whole countdown: its Retry lets
      // the transfer's wait see the abort now.
      if (auto* question = qobject_cast<DeviceDialog*>(QApplication::activeModalWidget())) {
        question->retry_button()->click();
      }
      if (!stop_retry_.isActive()) stop_retry_.start();
      return;
    case StopStep::close:
      stop_retry_.stop();
      window_.deliver_command(ctl::close);
      return;
    case StopStep::end_now:
      std::fputs("kwart: second signal, ending at once\n", stderr);
      ::_exit(1);
  }
}

bool DesktopServer::init() {
  window_.run_init([this] { return server_.on_init(); });
  return !model_.ended();
}

int run_desktop_server(int argc, char** argv, const std::string& directory) {
  return run_desktop<DesktopServer>(argc, argv, directory, "kwart", server_title,
                                    "run 'kwart --headless'");
}

}  // namespace kwart
