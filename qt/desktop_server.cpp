#include "qt/desktop_server.h"

#include "qt/desktop.h"
#include "qt/desktop_startup.h"

namespace kwart {

DesktopServer::DesktopServer(const SpoolDir& dir, ErrorLog& errors, Clock& clock,
                             std::function<void(int ms)> pause)
    : window_(model_),
      output_ui_(&window_),
      server_(ServerEnv{model_, dir, clock, timers_, prompter_, errors, &output_ui_,
                        std::move(pause)}) {
  prompter_.set_window(&window_);
  window_.set_procedure(
      {[this](int id) { return server_.on_timer(id); },
       [this](int id, int notification) { return server_.on_command(id, notification); }});
  timers_.set_handler([this](int id) { window_.deliver_timer(id); });
  QObject::connect(&window_, &DialogWindow::ended, &timers_, [this] { timers_.kill_all(); });
  preview_ = new QueuePreview(window_, dir);
  output_ui_.set_sent_listener(
      [this](std::int64_t sent, std::int64_t size) { preview_->transfer_progress(sent, size); });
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
