#include "qt/desktop_server.h"

#include <cstdio>

#include "common/instance_guard.h"
#include "common/pause.h"
#include "common/settings.h"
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
}

bool DesktopServer::init() {
  window_.run_init([this] { return server_.on_init(); });
  return !model_.ended();
}

int run_desktop_server(int argc, char** argv, const std::string& directory) {
  if (!display_available()) {
    std::fputs("kwart: no display for the window; run 'kwart --headless'\n", stderr);
    return 2;
  }
  auto dir = SpoolDir::open(directory);
  if (!dir) {
    std::fprintf(stderr, "kwart: %s: not a directory that can be opened\n", directory.c_str());
    return 1;
  }
  ErrorLog errors;
  errors.open(dir->fd());
  auto app = make_application(argc, argv);

  auto guard = InstanceGuard::acquire(server_title(read_server_name(*dir)));
  if (!guard) {
    QtPrompter prompter;
    return refuse_second_instance(prompter);
  }

  SystemClock clock;
  DesktopServer desktop(*dir, errors, clock, default_pause);
  if (!desktop.init()) return 0;
  QObject::connect(&desktop.window(), &DialogWindow::ended, app.get(), &QApplication::quit);
  desktop.window().show_centred();
  app->exec();
  return 0;
}

}  // namespace kwart
