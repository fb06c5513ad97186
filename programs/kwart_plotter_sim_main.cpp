// kwart-plotter-sim: a pen plotter on a pseudo-terminal, or the times it would take.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/plotter_params.h"
#include "sim/pty_plotter.h"
#include "sim/virtual_plot.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void on_signal(int) {
  stop_requested.store(true);
}

int report_virtual(const kwart::sim::ParsedArgs& args) {
  int status = 0;
  std::printf("%-40s %10s %10s %10s %10s %6s\n", "file", "bytes", "seconds", "line", "mechanics",
              "xoffs");
  for (const std::string& file : args.virtual_files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kwart-plotter-sim: cannot read %s\n", file.c_str());
      status = 1;
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto plot = kwart::sim::virtual_plot(bytes, args.params);
    std::printf("%-40s %10zu %10.1f %10.1f %10.1f %6lld\n", file.c_str(), bytes.size(),
                plot.timing.seconds, plot.timing.line_seconds, plot.timing.mechanical_seconds,
                static_cast<long long>(plot.timing.xoffs));
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const kwart::sim::ParsedArgs parsed = kwart::sim::parse_plotter_args(args);
  if (parsed.help) {
    std::fputs(kwart::sim::plotter_usage().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kwart-plotter-sim: %s\n%s", parsed.error.c_str(),
                 kwart::sim::plotter_usage().c_str());
    return 2;
  }
  if (!parsed.virtual_files.empty()) return report_virtual(parsed);

  kwart::sim::PtyPlotter plotter(parsed.params);
  std::string error;
  if (!plotter.open(error)) {
    std::fprintf(stderr, "kwart-plotter-sim: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::printf("%s\n", plotter.line_path().c_str());
  std::fflush(stdout);
  int plots = 0;
  const int last = parsed.params.plots;
  plotter.run(stop_requested, [&plots, last](const kwart::sim::PlotReport& report) {
    std::printf("%s\n", kwart::sim::report_line(report).c_str());
    std::fflush(stdout);
    if (last > 0 && ++plots >= last) stop_requested.store(true);
  });
  return 0;
}
