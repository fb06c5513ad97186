// Times the server's poll tick over a spool directory: kwart_bench_poll DIR [RUNS]
// Prints the best time of the first tick (every file added, the totals computed), of a
// steady tick (nothing changed) and of the tick after one plot file with its job file
// arrived, each over RUNS runs (default 3), in seconds, and of a steady tick that comes more
// than a second after the previous one, as in a running server. The arriving files are
// removed again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common/control_ids.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/queue_cycle.h"
#include "server/server.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc == 3 ? std::atoi(argv[2]) : 3;
  auto dir = kwart::SpoolDir::open(argv[1]);
  if (!dir || runs < 1) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  double first = 0;
  double steady = 0;
  double arrival = 0;
  double settled = 0;
  int entries = 0;
  for (int run = 0; run < runs; ++run) {
    auto rig = std::make_unique<Rig>(*dir);  // plotting is off: no job starts
    // The files are complete: the first tick takes them all, as it does once they settled.
    rig->server.settings.settle_seconds = 0;
    double t1 = seconds_of([&] { (void)kwart::poll_tick(rig->server); });
    double t2 = seconds_of([&] { (void)kwart::poll_tick(rig->server); });
    // As a running server has it: the previous tick's writes lie more than a second back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    double t4 = seconds_of([&] { (void)kwart::poll_tick(rig->server); });
    entries = rig->window.list(kwart::ctl::queue_list).count();
    const std::string plot = "ARRIVED" + std::to_string(run) + ".PLT";
    const std::string job = "ARRIVED" + std::to_string(run) + ".job";
    (void)dir->write_atomic(plot, "IN;SP1;PD10,0;PU;");
    (void)dir->write_atomic(job, "[DATA]\nPAPERLENGTH=100\n");
    double t3 = seconds_of([&] { (void)kwart::poll_tick(rig->server); });
    (void)dir->remove(plot);
    (void)dir->remove(job);
    if (rig->window.list(kwart::ctl::queue_list).count() != entries + 1) {
      std::fprintf(stderr, "the arriving plot file was not taken\n");
      return 1;
    }
    if (run == 0 || t1 < first) first = t1;
    if (run == 0 || t2 < steady) steady = t2;
    if (run == 0 || t3 < arrival) arrival = t3;
    if (run == 0 || t4 < settled) settled = t4;
  }
  std::printf(
      "entries=%d first_tick_s=%.6f steady_tick_s=%.6f arrival_tick_s=%.6f settled_tick_s=%.6f\n",
      entries, first, steady, arrival, settled);
  return 0;
}
