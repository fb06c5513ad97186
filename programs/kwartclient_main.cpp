// kwartclient, the client's window. The window is the desktop build's; without it the
// program points to kwartctl, which does the client's work on the command line.
#include <cstdio>
#include <string>

#include "common/version.h"

#ifdef KWART_WITH_QT
#include "qt/desktop.h"
#endif

namespace {

void usage(std::FILE* out) {
  std::fputs(
      "Usage: kwartclient [-C DIR]\n"
      "Shows the queue of a kwart server and sends its user's edits as change requests.\n"
      "\n"
      "  -C DIR       use DIR as the spool directory (default: the current directory)\n"
      "  -h, --help   show this help\n"
      "  --version    show the version\n"
      "\n"
      "Exit codes: 0 closed; 1 the directory cannot be opened or another client with the\n"
      "same title runs; 2 bad argument, no display, or no window in this build.\n"
      "\n"
      "Files in the spool directory: content.log, status.log, kwart.ini (read),\n"
      "changes.log (the requests it writes), errors.log.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory = ".";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-C" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg.rfind("-C", 0) == 0 && arg.size() > 2) {
      directory = arg.substr(2);
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("kwartclient %s\n", kwart::program_version);
      return 0;
    } else {
      std::fprintf(stderr, "kwartclient: unknown argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
#ifdef KWART_WITH_QT
  return kwart::run_desktop_client(argc, argv, directory);
#else
  (void)directory;
  std::fputs(
      "kwartclient: this build has no window; the client needs the desktop build.\n"
      "Use 'kwartctl' to see and edit the queue from the command line (kwartctl --help).\n",
      stderr);
  return 2;
#endif
}
