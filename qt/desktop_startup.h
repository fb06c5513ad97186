// What the desktop entries of both programs share: the display check, the application with
// its language and icon, and the refusal of a second instance.
#pragma once

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// Shows "Programm bereits aktiv!" (no owner) and gives the exit code 1, so that a service
// manager sees the refusal.
int refuse_second_instance(Prompter& prompter);

// The start-up of a desktop program over `Desktop` (DesktopServer or DesktopClient): the
// display check, the spool directory and its "errors.log", the guard for the title that
// `title` makes of NAME on this directory, for a server the lock of the directory itself,
// the window's initialisation and the event loop until the window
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

  auto guard = InstanceGuard::acquire(title(read_server_name(*dir)), *dir);
  std::optional<SpoolLock> spool_lock;
  if constexpr (requires { Desktop::holds_spool_lock; }) {
    spool_lock.emplace(SpoolLock::acquire(*dir));
  }
  const bool lock_refused = spool_lock && spool_lock->outcome() == SpoolLock::Outcome::refused;
  if (!guard || lock_refused) {
    if (guard) {
      std::fprintf(stderr, "%s: %s is served by another %s already\n", program, dir->path().c_str(),
                   program);
    }
    QtPrompter prompter;
    prompter.set_error_log(&errors);
    return refuse_second_instance(prompter);
  }
  if (spool_lock && spool_lock->outcome() == SpoolLock::Outcome::unguarded) {
    const std::string line = std::string(program) + ": no lock file " +
                             std::string(spool_lock_name) + " in the spool directory (" +
                             std::strerror(spool_lock->error()) +
                             "); a second server there is not kept out";
    errors.write_line(line);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  SystemClock clock;
  Pause pause = default_pause;
  if constexpr (requires { Desktop::program_pause(0); }) pause = Desktop::program_pause;
  Desktop desktop(*dir, errors, clock, pause);
  if constexpr (requires { desktop.watch_stop_signals(); }) desktop.watch_stop_signals();
  if (!desktop.init()) return 0;
  QObject::connect(&desktop.window(), &DialogWindow::ended, app.get(), &QApplication::quit);
  desktop.show();
  app->exec();
  return 0;
}

}  // namespace kwart
