// kwart, the plot-queue server. Without arguments it opens its window (where the build has
// one and a display is present); --headless runs the same server without a window.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/version.h"
#include "headless/headless_server.h"

#ifdef KWART_WITH_QT
#include "qt/desktop.h"
#endif

namespace {

void usage(std::FILE* out) {
  std::fputs(
      "Usage: kwart [--headless] [-C DIR]\n"
      "Plot-queue server: watches the spool directory, plots its jobs one at a time and\n"
      "publishes the queue for kwartclient and kwartctl.\n"
      "\n"
      "  --headless   run without a window (service, no display); one line per event\n"
      "               on standard error\n"
      "  -C DIR       use DIR as the spool directory (default: the current directory)\n"
      "  --has-window exit with 0 when this build can open the window, else 1\n"
      "  -h, --help   show this help\n"
      "  --version    show the version\n"
      "\n"
      "SIGTERM, SIGINT, SIGHUP: close once no job runs; a second signal: end at once.\n"
      "\n"
      "Exit codes: 0 ended normally, 1 refused (another server serves the directory),\n"
      "the directory cannot be opened, ended by a second signal, or the settings could\n"
      "not be saved; 2 bad argument, no display, or no window in this build.\n"
      "\n"
      "Files in the spool directory: kwart.ini (settings, see kwart.ini(5)), NAME.PLT and\n"
      "NAME.job (jobs), content.log, status.log and status.ini (published queue and state),\n"
      "changes.log (requests of the clients), kwart.log (one line per plot), errors.log,\n"
      "server.lock.log.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  kwart::HeadlessOptions options;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "-C" && i + 1 < argc) {
      options.directory = argv[++i];
    } else if (arg.rfind("-C", 0) == 0 && arg.size() > 2) {
      options.directory = arg.substr(2);
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--has-window") {
      // For scripts: exit code 0 when this build can open the window.
#ifdef KWART_WITH_QT
      return 0;
#else
      return 1;
#endif
    } else if (arg == "--version") {
      std::printf("kwart %s\n", kwart::program_version);
      return 0;
    } else {
      std::fprintf(stderr, "kwart: unknown argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (headless) return kwart::run_headless_server(options);
#ifdef KWART_WITH_QT
  return kwart::run_desktop_server(argc, argv, options.directory);
#else
  std::fputs("kwart: this build has no window; run 'kwart --headless'\n", stderr);
  return 2;
#endif
}
