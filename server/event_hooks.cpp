#include "server/event_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ini_file.h"
#include "common/settings.h"
#include "server/process.h"

namespace kwart {

namespace {

std::optional<std::size_t> hook_index(ServerEventKind kind) {
  switch (kind) {
    case ServerEventKind::started:
      return 0;
    case ServerEventKind::plotted:
      return 1;
    case ServerEventKind::failed:
      return 2;
    case ServerEventKind::gave_up:
      return 3;
    case ServerEventKind::queue_empty:
      return 4;
    default:
      return std::nullopt;
  }
}

constexpr std::array<std::string_view, 5> hook_keys = {"ON_START", "ON_DONE", "ON_FAIL",
                                                       "ON_GIVEUP", "ON_EMPTY"};

std::string number_or_empty(std::int64_t value) {
  return value < 0 ? std::string() : std::to_string(value);
}

std::string metres_or_empty(double metres) {
  if (metres < 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", metres);
  return text;
}

// Environment values end at a line break: a creator name from a workstation's job file
// must not smuggle a second variable into a hook that writes them out line by line.
std::string one_line(std::string_view value) {
  std::string out;
  for (char c : value) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::optional<std::string_view> hook_key(ServerEventKind kind) {
  const auto index = hook_index(kind);
  if (!index) return std::nullopt;
  return hook_keys[*index];
}

std::string_view event_name(ServerEventKind kind) {
  switch (kind) {
    case ServerEventKind::started:
      return "start";
    case ServerEventKind::plotted:
      return "done";
    case ServerEventKind::failed:
      return "fail";
    case ServerEventKind::cancelled:
      return "cancel";
    case ServerEventKind::retry:
      return "retry";
    case ServerEventKind::gave_up:
      return "giveup";
    case ServerEventKind::queue_empty:
      return "empty";
    case ServerEventKind::request:
      return "request";
  }
  return "";
}

std::vector<std::string> hook_environment(const ServerEvent& event, std::string_view spool_path) {
  return {
      "KWART_EVENT=" + std::string(event_name(event.kind)),
      "KWART_ENTRY=" + one_line(event.entry),
      "KWART_USER=" + one_line(event.user),
      "KWART_SECONDS=" + number_or_empty(event.seconds),
      "KWART_ESTIMATE=" + number_or_empty(event.estimate),
      "KWART_PAPER_M=" + metres_or_empty(event.paper_m),
      "KWART_ERROR=" + one_line(event.error),
      "KWART_DIR=" + std::string(spool_path),
  };
}

EventHooks::~EventHooks() {
  for (auto& hook : running_) {
    if (!hook) continue;
    terminate_process(hook->pid);
    (void)poll_process(hook->pid);
  }
}

std::optional<int> EventHooks::running(ServerEventKind kind) const {
  const auto index = hook_index(kind);
  if (!index || !running_[*index]) return std::nullopt;
  return running_[*index]->pid;
}

std::optional<int> EventHooks::run(const SpoolDir& dir, std::uint32_t now_ms,
                                   const ServerEvent& event, ErrorLog& errors) {
  const auto index = hook_index(event.kind);
  if (!index) return std::nullopt;
  reap(now_ms, errors);
  const std::string_view key = hook_keys[*index];
  const std::string command =
      ini_read_string(dir, settings_file, hooks_section, key, "", command_max + 1);
  if (command.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  if (running_[*index]) {
    errors.write_line("hook " + std::string(key) + " still runs; not started for " +
                      (event.entry.empty() ? std::string(event_name(event.kind)) : event.entry));
    return std::nullopt;
  }
  const std::string argument = event.entry.starts_with('-') ? "./" + event.entry : event.entry;
  ProcessOptions options;
  options.hide_output = 1;
  options.environment = hook_environment(event, dir.path());
  int pid = -1;
  const int error = start_process(dir, command_words(command, argument), options, pid);
  if (error != 0) {
    errors.write_line("hook " + std::string(key) + " cannot start: " + command + ": " +
                      std::strerror(error));
    return std::nullopt;
  }
  std::int64_t timeout_s =
      ini_read_int(dir, settings_file, hooks_section, "TIMEOUT", hook_timeout_default_s);
  if (timeout_s < 1 || timeout_s > 86400) timeout_s = hook_timeout_default_s;
  running_[*index] = Running{pid, now_ms, static_cast<std::uint32_t>(timeout_s * 1000), false};
  return pid;
}

void EventHooks::reap(std::uint32_t now_ms, ErrorLog& errors) {
  for (std::size_t i = 0; i < kinds; ++i) {
    auto& hook = running_[i];
    if (!hook) continue;
    if (poll_process(hook->pid) == ProcessStatus::ended) {
      hook.reset();
      continue;
    }
    if (!hook->killed && now_ms - hook->started_ms >= hook->timeout_ms) {
      terminate_process(hook->pid);
      hook->killed = true;
      errors.write_line("hook " + std::string(hook_keys[i]) + " ran longer than " +
                        std::to_string(hook->timeout_ms / 1000) + " s; killed");
      if (poll_process(hook->pid) == ProcessStatus::ended) hook.reset();
    }
  }
}

}  // namespace kwart
