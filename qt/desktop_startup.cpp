#include "qt/desktop_startup.h"

#include <QLocale>
#include <cstdlib>

#include "common/prompter.h"
#include "qt/dialog_window.h"
#include "qt/translations.h"

namespace kwart {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool display_available() {
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::unique_ptr<QApplication> make_application(int argc, char** argv) {
  // QApplication keeps a reference to the count for its whole life.
  static int count = 0;
  count = argc;
  auto app = std::make_unique<QApplication>(count, argv);
  QApplication::setWindowIcon(DialogWindow::program_icon());
  set_ui_language(language_for(QLocale::system()));
  return app;
}

int refuse_second_instance(Prompter& prompter) {
  MessageBox box{"Kurvenwart", "Programm bereits aktiv!", MbButtons::ok, MbIcon::error};
  box.owned = false;
  prompter.message_box(box);
  return 1;
}

}  // namespace kwart
