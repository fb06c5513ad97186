#include "qt/desktop_client.h"

#include <QApplication>
#include <QCursor>

#include "qt/desktop.h"
#include "qt/desktop_startup.h"

namespace kwart {

namespace {

void busy_cursor(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace

DesktopClient::DesktopClient(const SpoolDir& dir, ErrorLog& errors, Clock& clock, Pause pause)
    : window_(model_),
      client_(ClientEnv{model_, dir, clock, timers_, prompter_, errors, std::move(pause),
                        busy_cursor}) {
  prompter_.set_window(&window_);
  window_.set_procedure(
      {[this](int id) { return client_.on_timer(id); },
       [this](int id, int notification) { return client_.on_command(id, notification); }});
  timers_.set_handler([this](int id) { window_.deliver_timer(id); });
  QObject::connect(&window_, &DialogWindow::ended, &timers_, [this] { timers_.kill_all(); });
  preview_ = new QueuePreview(window_, dir);
}

bool DesktopClient::init() {
  window_.run_init([this] { return client_.on_init(); });
  return !model_.ended();
}

int run_desktop_client(int argc, char** argv, const std::string& directory) {
  return run_desktop<DesktopClient>(argc, argv, directory, "kwartclient", client_title,
                                    "use kwartctl on the command line");
}

}  // namespace kwart
