// Times the server's poll tick over a spool directory against `ls -lt` of the same directory:
//   kwart_bench_poll DIR [PAIRS]
// After a first tick (every plot file added, the totals computed; timed once) it runs PAIRS
// (default 11) pairs of `ls -lt DIR` and a steady tick (nothing changed), then PAIRS pairs
// of `ls -lt DIR` and the tick after one plot file with its job file arrived (removed again,
// and the queue brought back, between the pairs). Pairs alternate, so that the load of the
// machine hits both sides alike. Prints one line per kind with the median, min and max
// ratio tick / ls -lt:
//   entries=N first_tick_s=T
//   steady MEDIAN MIN MAX TICK_S
//   arrival MEDIAN MIN MAX TICK_S
// (TICK_S: the median tick in seconds).
// KWART_BENCH_PROFILE=steady|arrival runs only that tick PAIRS times without ls (for perf).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/queue_cycle.h"
#include "server/server.h"

extern char** environ;

namespace {

struct Rig {
  explicit Rig(const kwart::SpoolDir& dir)
      : timers(clock),
        server(
            kwart::ServerEnv{window, dir, clock, timers, prompter, errors, nullptr, [](int) {}}) {}
  kwart::Window window;
  kwart::VirtualClock clock;
  kwart::TimerQueue timers;
  kwart::ScriptedPrompter prompter;
  kwart::ErrorLog errors;
  kwart::Server server;
};

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `ls -lt DIR`, its output thrown away; false when it could not run.
bool run_ls(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string ls = "ls";
  std::string lt = "-lt";
  std::string path = dir;
  char* argv[] = {ls.data(), lt.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// KIND median min max (of the ratios) and the median tick in seconds.
void print_ratios(const char* kind, const std::vector<double>& ratios,
                  const std::vector<double>& ticks) {
  std::printf("%s %.3f %.3f %.3f %.6f\n", kind, median_of(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), median_of(ticks));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [PAIRS]\n", argv[0]);
    return 2;
  }
  const int pairs = argc == 3 ? std::atoi(argv[2]) : 11;
  const std::string path = argv[1];
  auto dir = kwart::SpoolDir::open(path);
  if (!dir || pairs < 1) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  const char* profile_env = std::getenv("KWART_BENCH_PROFILE");
  const std::string profile = profile_env ? profile_env : "";

  auto rig = std::make_unique<Rig>(*dir);  // plotting is off: no job starts
  // The files are complete: the first tick takes them all, as it does once they settled.
  rig->server.settings.settle_seconds = 0;
  const double first = seconds_of([&] { (void)kwart::poll_tick(rig->server); });
  (void)kwart::poll_tick(rig->server);
  const int entries = rig->window.list(kwart::ctl::queue_list).count();

  auto tick = [&] { return seconds_of([&] { (void)kwart::poll_tick(rig->server); }); };
  auto ls = [&] {
    double t = 0;
    bool ran = true;
    t = seconds_of([&] { ran = run_ls(path); });
    if (!ran) {
      std::fprintf(stderr, "ls -lt failed\n");
      std::exit(1);
    }
    return t;
  };
  int serial = 0;
  // The tick after a plot file and its job file arrived; afterwards they go again and an
  // untimed tick takes the entry out of the queue.
  auto arrival_tick = [&] {
    const std::string stem = "ARRIVED" + std::to_string(serial++);
    (void)dir->write_atomic(stem + ".PLT", "IN;SP1;PD10,0;PU;");
    (void)dir->write_atomic(stem + ".job", "[DATA]\nPAPERLENGTH=100\n");
    const double t = tick();
    const bool taken = rig->window.list(kwart::ctl::queue_list).count() == entries + 1;
    (void)dir->remove(stem + ".PLT");
    (void)dir->remove(stem + ".job");
    (void)kwart::poll_tick(rig->server);
    if (!taken) {
      std::fprintf(stderr, "the arriving plot file was not taken\n");
      std::exit(1);
    }
    return t;
  };

  if (!profile.empty()) {
    for (int k = 0; k < pairs; ++k) (void)(profile == "arrival" ? arrival_tick() : tick());
    return 0;
  }

  std::vector<double> steady;
  std::vector<double> steady_s;
  std::vector<double> arrival;
  std::vector<double> arrival_s;
  for (int k = 0; k < pairs; ++k) {
    const double l = ls();
    steady_s.push_back(tick());
    steady.push_back(steady_s.back() / l);
  }
  for (int k = 0; k < pairs; ++k) {
    const double l = ls();
    arrival_s.push_back(arrival_tick());
    arrival.push_back(arrival_s.back() / l);
  }
  std::printf("entries=%d first_tick_s=%.6f\n", entries, first);
  print_ratios("steady", steady, steady_s);
  print_ratios("arrival", arrival, arrival_s);
  return 0;
}
