// The desktop programs' entries: the start-up of kwart and kwartclient with their windows.
//
// Each opens the spool directory `dir` and its "errors.log", refuses a second program with
// the same window title on the same directory, and the server also a second server on the
// directory whatever its title ("Programm bereits aktiv!"), builds the main window, runs the
// window procedure's initialisation and then the event loop until the procedure ends the
// window. They give the process's exit code: 0 once the window has run, 1 when a second
// instance was refused or the directory cannot be opened, 2 without a display. The server
// ends as "Schließen" does on SIGTERM, SIGINT and SIGHUP once no job runs.
#pragma once

#include <string>

namespace kwart {

int run_desktop_server(int argc, char** argv, const std::string& dir);
int run_desktop_client(int argc, char** argv, const std::string& dir);

}  // namespace kwart
