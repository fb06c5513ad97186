// A whole server over a temporary spool directory, on virtual time: the fixture of the queue
// cycle, job completion and window initialisation tests.
//
// Plot commands are real processes: small /bin/sh scripts kept in a second temporary
// directory (outside the spool directory, so the poll tick never takes them for jobs).
// Virtual time runs far ahead of the processes, so a test says when a plot ends: either
// end_plot() at the moment it chooses, or plots_end_at_once, which waits after every timer
// event until a started plot command has exited (the scripts then must exit by themselves).
// Hooks of [HOOKS] are real processes too, killed after TIMEOUT seconds of virtual time;
// hooks_end_at_once waits after every timer event until the running hooks have exited, so
// that a slow machine never sees a hook killed that a fast one lets finish.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/ini_file.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/event_hooks.h"
#include "server/process.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace kwart::test {

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture()
      : server(ServerEnv{window, dir, clock, timers, prompter, errors, nullptr,
                         [this](int ms) { pauses.push_back(ms); }}) {
    timers.set_handler([this](int id) {
      server.on_timer(id);
      if (plots_end_at_once && server.state.plot_process) wait_for_exit(*server.state.plot_process);
      if (hooks_end_at_once) wait_for_hooks();
    });
  }

  ~ServerFixture() override {
    if (server.state.plot_process) {
      terminate_process(*server.state.plot_process);
      ::waitpid(*server.state.plot_process, nullptr, 0);
    }
  }

  // Writes kwart.ini with section [KWART] holding `lines` ("KEY=value\n...").
  void write_settings(std::string_view lines) const {
    spool.write("kwart.ini", "[KWART]\n" + std::string(lines));
  }
  // The plot command: `/bin/sh SCRIPT %d`, with SCRIPT holding `body`. Every script first
  // notes the file it was given in received.log of the tools directory.
  std::string plot_command(std::string_view body) const {
    tools.write("plot.sh",
                "echo \"$1\" >> " + tools.file("received.log") + "\n" + std::string(body) + "\n");
    return "/bin/sh " + tools.file("plot.sh") + " %d";
  }
  // Script bodies. A plot that keeps plotting ends with exit status 0 once end_plot() has
  // put the file "end" beside the script.
  static constexpr std::string_view keeps_plotting =
      "while [ ! -e \"${0%/*}/end\" ]; do sleep 0.01; done";
  static constexpr std::string_view fails_at_once = ": > error.log";
  static constexpr std::string_view succeeds_at_once = "exit 0";

  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::string all = tools.read("received.log");
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // A file of the spool directory with a last-write time of `epoch_seconds`.
  void spool_file(std::string_view name, std::string_view content,
                  long long epoch_seconds = 1700000000) const {
    spool.write(name, content);
    spool.set_mtime_epoch(name, epoch_seconds);
  }
  void content_file(std::string_view lines) const { spool.write("content.log", lines); }

  void start() { server.on_init(); }
  void run_for(std::uint32_t ms) { timers.advance(clock, ms); }

  std::vector<std::string> queue() const {
    const ListBox* list = window.find_list(ctl::queue_list);
    return list ? list->items() : std::vector<std::string>{};
  }
  // A key of [KWART] as it stands in the settings file now; `missing` when it is not there.
  std::int64_t setting(std::string_view key, std::int64_t missing = -999999) const {
    return ini_read_int(dir, settings_file_name, settings_section, key, missing);
  }

  // Ends the running plot command (keeps_plotting) now, with exit status 0, as a command
  // that leaves "error.log" behind when `leave_error_log`; the next process-watch tick
  // completes the job.
  void end_plot(bool leave_error_log = false) {
    ASSERT_TRUE(server.state.plot_process.has_value());
    if (leave_error_log) spool.write("error.log", "");
    tools.write("end", "");
    wait_for_exit(*server.state.plot_process);
    std::remove(tools.file("end").c_str());
  }

  // Blocks until every hook that runs now has exited, leaving them for the server to reap.
  void wait_for_hooks() const {
    for (ServerEventKind kind :
         {ServerEventKind::started, ServerEventKind::plotted, ServerEventKind::failed,
          ServerEventKind::cancelled, ServerEventKind::retry, ServerEventKind::gave_up,
          ServerEventKind::queue_empty, ServerEventKind::request}) {
      if (const auto pid = server.hooks.running(kind)) wait_for_exit(*pid);
    }
  }
  // Blocks until the child has exited, leaving it for poll_process to reap.
  static void wait_for_exit(int pid) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }

  void expect_completed_job_cleared(std::string_view row = "") const {
    for (int id : {ctl::plot_now, ctl::edit_command, ctl::close}) {
      EXPECT_TRUE(window.enabled(id)) << row << " control " << id;
    }
    for (int id : {ctl::current_job, ctl::remaining_time, ctl::current_length, ctl::created_by,
                   ctl::source, ctl::job_time, ctl::scale, ctl::bundle}) {
      EXPECT_EQ(window.text(id), "") << row << " control " << id;
    }
    EXPECT_FALSE(server.state.plot_process.has_value()) << row;
    EXPECT_FALSE(server.state.cancel_request) << row;
    EXPECT_FALSE(timers.running(timer_id::process_watch)) << row;
  }

  static constexpr std::string_view settings_file_name = "kwart.ini";

  TempDir spool;
  TempDir tools;
  SpoolDir dir = spool.spool();
  VirtualClock clock;
  TimerQueue timers{clock};
  ScriptedPrompter prompter;
  ErrorLog errors;
  Window window;
  std::vector<int> pauses;
  bool plots_end_at_once = false;
  bool hooks_end_at_once = false;
  Server server;
};

}  // namespace kwart::test
