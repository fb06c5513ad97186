// Times the built-in output against the system's own tools on the same devices:
//   port: copy_nw of FILE to COM1: on a pseudo-terminal, against `cat FILE > PTY`;
//   cups: copy_prn of FILE to a raw queue of a private scheduler, against `lp -o raw FILE`.
// Each run lasts until the far side (the terminal's master, the queue's socket printer) has
// received every byte. The best of RUNS runs counts; the tools alternate run by run.
//
//   queued: copy_nw as in port while KWART_BENCH_ENTRIES (default 50,000) plot files stand
//   in the queue and the poll timer runs every second, in RUNS paired runs against cat.
//
//   kwart_bench_output FILE [RUNS] [port|cups|both|queued]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/spool_dir.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/port_output.h"
#include "server/printer_output.h"
#include "server/queue_cycle.h"
#include "server/server.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

#ifdef KWART_WITH_CUPS
#include <cups/cups.h>

#include "support/cups_server.h"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The progress window of a server without a display: one pass of an idle timer loop per
// block, as the headless front end has, without its progress lines.
class QuietUi final : public kwart::OutputUi {
 public:
  explicit QuietUi(kwart::TimerQueue& timers) : timers_(timers) {}
  bool open_progress() override { return true; }
  void set_progress(int) override {}
  void close_progress() override {}
  void pump_one() override { timers_.deliver_due(); }
  bool abort_requested() override { return false; }

 private:
  kwart::TimerQueue& timers_;
};

int run_shell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Best {
  double seconds = -1;
  void note(double s) {
    if (seconds < 0 || s < seconds) seconds = s;
  }
};

void print_pair(const char* what, const char* ours, const Best& a, const char* theirs,
                const Best& b, long long size) {
  std::printf("%-30s %9.3f s %9.1f MB/s\n", ours, a.seconds, size / a.seconds / 1e6);
  std::printf("%-30s %9.3f s %9.1f MB/s\n", theirs, b.seconds, size / b.seconds / 1e6);
  const double ratio = a.seconds / b.seconds;
  std::printf("%s ratio = %.2f (target <= 1.2: %s)\n", what, ratio,
              ratio <= 1.2 ? "met" : "MISSED");
}

// A server over a spool directory that holds the plot file.
struct BenchServer {
  explicit BenchServer(const std::string& spool)
      : dir(*kwart::SpoolDir::open(spool)),
        ui(timers),
        server(kwart::ServerEnv{window, dir, clock, timers, prompter, errors, &ui, [](int) {}}) {}
  kwart::SpoolDir dir;
  kwart::SystemClock clock;
  kwart::TimerQueue timers{clock};
  kwart::ScriptedPrompter prompter;
  kwart::ErrorLog errors;
  kwart::Window window;
  QuietUi ui;
  kwart::Server server;
};

bool bench_port(const std::string& file, const kwart::test::TempDir& spool, long long size,
                int runs) {
  kwart::test::PtyPair pty;
  if (!pty.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return false;
  }
  spool.write("kwart.ini", "[KWART]\nCOMMAND=COM1:\n[PORTS]\nCOM1=" + pty.slave_path() + "\n");
  BenchServer bench(spool.path());
  Best ours;
  Best cat;
  for (int run = 0; run < runs; ++run) {
    for (int tool = 0; tool < 2; ++tool) {
      auto far_side = pty.read_in_background(static_cast<std::size_t>(size), 30000);
      const auto start = Clock::now();
      bool ok = false;
      if (tool == 0) {
        kwart::PortResult result = kwart::PortResult::device_problem;
        ok = kwart::copy_nw(bench.server.port_output(), "BENCH.PLT",
                            kwart::output_target_of("COM1:"), result) &&
             result == kwart::PortResult::ok;
      } else {
        ok = run_shell("cat " + quoted(file) + " > " + quoted(pty.slave_path())) == 0;
      }
      const std::size_t got = far_side.get().size();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok || got != static_cast<std::size_t>(size)) {
        std::fprintf(stderr, "%s failed: %zu of %lld bytes\n", tool == 0 ? "copy_nw" : "cat", got,
                     size);
        for (const auto& line : bench.errors.lines()) std::fprintf(stderr, "  %s\n", line.c_str());
        return false;
      }
      (tool == 0 ? ours : cat).note(seconds);
    }
  }
  print_pair("port", "copy_nw COM1: (pty)", ours, "cat FILE > pty", cat, size);
  return true;
}

// Reads the master until `count` bytes came or `idle_ms` passed without one, counting them
// without keeping them: a transfer of a gigabyte must not cost the bench a gigabyte.
std::future<long long> count_in_background(int fd, long long count, int idle_ms) {
  return std::async(std::launch::async, [fd, count, idle_ms] {
    std::vector<char> buffer(1 << 16);
    long long got = 0;
    while (got < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, idle_ms) <= 0) break;
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      got += n;
    }
    return got;
  });
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// copy_nw to a pseudo-terminal while the queue holds `entries` plot files and the poll timer
// runs every PLOTTIMER=1 second through the transfer's pump, against `cat FILE > PTY`, in
// `pairs` paired runs (ours, cat, ours, cat ...). Prints the median, min and max ratio.
bool bench_port_queued(const std::string& file, const kwart::test::TempDir& spool, long long size,
                       int pairs, int entries) {
  kwart::test::PtyPair pty;
  if (!pty.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return false;
  }
  spool.write("kwart.ini",
              "[KWART]\nACTIVE=0\nPLOTTIMER=1\nSETTLESECONDS=0\nCOMMAND=COM1:\n"
              "[PORTS]\nCOM1=" +
                  pty.slave_path() + "\n");
  for (int k = 0; k < entries; ++k) {
    spool.write("Q" + std::to_string(k) + ".PLT", "IN;SP1;PD" + std::to_string(k) + ",0;PU;");
  }
  BenchServer bench(spool.path());
  bench.server.settings.settle_seconds = 0;
  bench.server.settings.plotting_active = 0;
  bench.timers.set_handler([&](int id) { bench.server.on_timer(id); });
  (void)kwart::poll_tick(bench.server);  // the queue fills
  const int queued = bench.window.list(kwart::ctl::queue_list).count();
  bench.timers.set_timer(kwart::timer_id::poll, 1000);
  std::vector<double> ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    double seconds[2] = {0, 0};
    for (int tool = 0; tool < 2; ++tool) {
      auto far_side = count_in_background(pty.master(), size, 30000);
      const auto start = Clock::now();
      bool ok = false;
      if (tool == 0) {
        kwart::PortResult result = kwart::PortResult::device_problem;
        ok = kwart::copy_nw(bench.server.port_output(), "BENCH.PLT",
                            kwart::output_target_of("COM1:"), result) &&
             result == kwart::PortResult::ok;
      } else {
        ok = run_shell("cat " + quoted(file) + " > " + quoted(pty.slave_path())) == 0;
      }
      const long long got = far_side.get();
      seconds[tool] = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok || got != size) {
        std::fprintf(stderr, "%s failed: %lld of %lld bytes\n", tool == 0 ? "copy_nw" : "cat", got,
                     size);
        for (const auto& line : bench.errors.lines()) std::fprintf(stderr, "  %s\n", line.c_str());
        return false;
      }
    }
    ratios.push_back(seconds[0] / seconds[1]);
    std::printf("pair %2d: copy_nw %.3f s, cat %.3f s\n", pair + 1, seconds[0], seconds[1]);
  }
  const double median = median_of(ratios);
  std::printf(
      "port output of %lld MB to a pty, %d entries queued, PLOTTIMER=1 | cat FILE > pty | "
      "%.2fx (%.2f-%.2f) | <= 1.2x: %s\n",
      size / 1000000, queued, median, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), median <= 1.2 ? "met" : "MISSED");
  return true;
}

#ifdef KWART_WITH_CUPS
bool bench_cups(const std::string& file, const kwart::test::TempDir& spool, long long size,
                int runs) {
  kwart::test::CupsServer cups;
  if (!cups.start()) {
    std::fprintf(stderr, "no scheduler: %s\n", cups.reason().c_str());
    return false;
  }
  kwart::test::SocketPrinter printer;
  if (!printer.ok() || !cups.add_queue("kwart-raw", printer.uri())) {
    std::fprintf(stderr, "no raw queue:\n%s\n", cups.error_log().c_str());
    return false;
  }
  ::setenv("CUPS_SERVER", cups.address().c_str(), 1);
  cupsSetServer(cups.address().c_str());
  BenchServer bench(spool.path());
  auto queue = kwart::open_printer("kwart-raw");
  if (!queue) {
    std::fprintf(stderr, "the raw queue cannot be opened\n");
    return false;
  }
  Best ours;
  Best lp;
  for (int run = 0; run < runs; ++run) {
    for (int tool = 0; tool < 2; ++tool) {
      std::string received;
      std::thread far_side([&] { received = printer.next_job(); });
      const auto start = Clock::now();
      bool ok = false;
      if (tool == 0) {
        kwart::PrintResult result = kwart::PrintResult::no_buffer;
        kwart::copy_prn(bench.server.printer_output(), "BENCH.PLT", queue.get(), "BENCH.PLT",
                        result);
        ok = result == kwart::PrintResult::sent;
      } else {
        ok = cups.lp_raw("kwart-raw", file);
      }
      far_side.join();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok || received.size() != static_cast<std::size_t>(size)) {
        std::fprintf(stderr, "%s failed: %zu of %lld bytes\n", tool == 0 ? "copy_prn" : "lp",
                     received.size(), size);
        for (const auto& line : bench.errors.lines()) std::fprintf(stderr, "  %s\n", line.c_str());
        return false;
      }
      (tool == 0 ? ours : lp).note(seconds);
    }
  }
  print_pair("cups", "copy_prn WINSPOOL: (raw queue)", ours, "lp -o raw FILE", lp, size);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE [RUNS] [port|cups|both|queued]\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const int runs = argc >= 3 ? std::atoi(argv[2]) : 5;
  const std::string which = argc == 4 ? argv[3] : "both";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || runs < 1) {
    std::fprintf(stderr, "%s: no such file, or RUNS below 1\n", file.c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The plot file as a job of a spool directory of its own.
  kwart::test::TempDir spool;
  if (run_shell("cp " + quoted(file) + " " + quoted(spool.file("BENCH.PLT"))) != 0) return 1;
  std::printf("file: %s (%lld bytes), best of %d runs\n", file.c_str(),
              static_cast<long long>(st.st_size), runs);
  bool ok = true;
  if (which == "port" || which == "both") ok = bench_port(file, spool, st.st_size, runs) && ok;
  if (which == "queued") {
    const char* entries = std::getenv("KWART_BENCH_ENTRIES");
    ok = bench_port_queued(file, spool, st.st_size, runs, entries ? std::atoi(entries) : 50000) &&
         ok;
  }
#ifdef KWART_WITH_CUPS
  if (which == "cups" || which == "both") ok = bench_cups(file, spool, st.st_size, runs) && ok;
#else
  if (which == "cups") std::fprintf(stderr, "this build has no CUPS output\n");
#endif
  return ok ? 0 : 1;
}
