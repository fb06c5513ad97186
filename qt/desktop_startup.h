// What the desktop entries of both programs share: the display check, the application with
// its language and icon, and the refusal of a second instance.
#pragma once

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/instance_guard.h"
#include "common/pause.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "qt/dialog_window.h"
#include "qt/qt_prompter.h"

namespace kwart {

class Prompter;

// True when a window can be opened: a display, or a platform chosen by QT_QPA_PLATFORM.
[[nodiscard]] bool display_available();

// The application of a desktop program, in the language of the user's locale.
[[nodiscard]] std::unique_ptr<QApplication> make_application(int argc, char** argv);

// Shows "Programm bereits aktiv!" (no owner) and gives the exit code 0.
int refuse_second_instance(Prompter& prompter);

// The start-up of a desktop program over `Desktop` (DesktopServer or DesktopClient): the
// display check, the spool directory and its "errors.log", the guard for the title that
// `title` makes of NAME, the window's initialisation and the event loop until the window
// procedure ends it. `no_display` is the hint printed without a display.
template <typename Desktop>
int run_desktop(int argc, char** argv, const std::string& directory, const char* program,
                std::string (*title)(std::string_view), const char* no_display) {
  if (!display_available()) {
    std::fprintf(stderr, "%s: no display for the window; %s\n", program, no_display);
    return 2;
  }
  auto dir = SpoolDir::open(directory);
  if (!dir) {
    std::fprintf(stderr, "%s: %s: not a directory that can be opened\n", program,
                 directory.c_str());
    return 1;
  }
  ErrorLog errors;
  errors.open(dir->fd());
  auto app = make_application(argc, argv);

  auto guard = InstanceGuard::acquire(title(read_server_name(*dir)));
  if (!guard) {
    QtPrompter prompter;
    return refuse_second_instance(prompter);
  }

  SystemClock clock;
  Desktop desktop(*dir, errors, clock, default_pause);
  if (!desktop.init()) return 0;
  QObject::connect(&desktop.window(), &DialogWindow::ended, app.get(), &QApplication::quit);
  desktop.window().show_centred();
  app->exec();
  return 0;
}

}  // namespace kwart
