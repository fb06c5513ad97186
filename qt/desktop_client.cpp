#include "qt/desktop_client.h"

#include <QApplication>
#include <QCursor>
#include <cstdio>

#include "common/instance_guard.h"
#include "common/pause.h"
#include "common/settings.h"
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
}

bool DesktopClient::init() {
  window_.run_init([this] { return client_.on_init(); });
  return !model_.ended();
}

int run_desktop_client(int argc, char** argv, const std::string& directory) {
  if (!display_available()) {
    std::fputs("kwartclient: no display for the window; use kwartctl on the command line\n",
               stderr);
    return 2;
  }
  auto dir = SpoolDir::open(directory);
  if (!dir) {
    std::fprintf(stderr, "kwartclient: %s: not a directory that can be opened\n",
                 directory.c_str());
    return 1;
  }
  ErrorLog errors;
  errors.open(dir->fd());
  auto app = make_application(argc, argv);

  auto guard = InstanceGuard::acquire(client_title(read_server_name(*dir)));
  if (!guard) {
    QtPrompter prompter;
    return refuse_second_instance(prompter);
  }

  SystemClock clock;
  DesktopClient desktop(*dir, errors, clock, default_pause);
  if (!desktop.init()) return 0;
  QObject::connect(&desktop.window(), &DialogWindow::ended, app.get(), &QApplication::quit);
  desktop.window().show_centred();
  app->exec();
  return 0;
}

}  // namespace kwart
