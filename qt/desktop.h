// The desktop programs' entries: the start-up of kwart and kwartclient with their windows.
//
// Each opens the spool directory `dir` and its "errors.log", refuses a second program with
// the same window title ("Programm bereits aktiv!"), builds the main window, runs the
// window procedure's initialisation and then the event loop until the procedure ends the
// window. They give the process's exit code: 0 once the window has run (or a second
// instance was refused), 1 when the directory cannot be opened, 2 without a display.
#pragma once

#include <string>

namespace kwart {

int run_desktop_server(int argc, char** argv, const std::string& dir);
int run_desktop_client(int argc, char** argv, const std::string& dir);

}  // namespace kwart
