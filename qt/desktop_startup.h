// What the desktop entries of both programs share: the display check, the application with
// its language and icon, and the refusal of a second instance.
#pragma once

#include <QApplication>
#include <memory>
#include <string>
#include <string_view>

namespace kwart {

class Prompter;

// True when a window can be opened: a display, or a platform chosen by QT_QPA_PLATFORM.
[[nodiscard]] bool display_available();

// The application of a desktop program, in the language of the user's locale.
[[nodiscard]] std::unique_ptr<QApplication> make_application(int argc, char** argv);

// Shows "Programm bereits aktiv!" (no owner) and gives the exit code 0.
int refuse_second_instance(Prompter& prompter);

}  // namespace kwart
