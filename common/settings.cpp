#include "common/settings.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>
#include <vector>

#include "common/ini_file.h"
#include "common/number_format.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

std::int64_t read_int(const SpoolDir& dir, std::string_view key, std::int64_t fallback) {
  return ini_read_int(dir, settings_file, settings_section, key, fallback);
}

int read_int32(const SpoolDir& dir, std::string_view key, int fallback) {
  return static_cast<int>(static_cast<std::int32_t>(read_int(dir, key, fallback)));
}

// Seconds to milliseconds; nonsense beyond the range of a timer is held at its limits.
int period_ms(std::int64_t seconds) {
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max() / 1000;
  return static_cast<int>(std::clamp<std::int64_t>(seconds, -limit, limit) * 1000);
}

// The reader trims a value and drops one pair of surrounding quotes (double or single), so
// a command that is itself quoted at both ends ("/opt/plot tools/send" "%d") gets a pair of
// its own and reads back as it was saved.
std::string command_value(std::string_view command) {
  command = command.substr(0, command.find('\0'));
  const auto first = command.find_first_not_of(" \t");
  const auto last = command.find_last_not_of(" \t");
  const bool quoted = first != std::string_view::npos && last > first &&
                      (command[first] == '"' || command[first] == '\'') &&
                      command[last] == command[first];
  return quoted ? "\"" + std::string(command) + "\"" : std::string(command);
}

}  // namespace

std::optional<OutputTarget> output_target_at_load(std::string_view command) {
  // A longer device command stays an external command.
  if (command.size() < 5 || command.size() > output_device_max) return std::nullopt;
  OutputTarget target = output_target_of(command);
  if (!target.builtin()) return std::nullopt;
  target.device = upper_1252(command);
  return target;
}

std::optional<OutputTarget> output_target_at_commit(std::string_view command) {
  if (command.size() < 5) return std::nullopt;
  // The device field ends at a zero byte inside the command, as a C string would.
  OutputTarget target = output_target_of(upper_1252(command.substr(0, output_device_max)));
  if (!target.builtin()) target.kind = OutputKind::command;
  return target;
}

void load_settings(const SpoolDir& dir, Settings& s) {
  s.show_command = read_int(dir, "SHOWCMD", 0) != 0;
  std::string command = ini_read_string(dir, settings_file, settings_section, "COMMAND",
                                        s.command_text, command_max + 1);
  s.command_text = command.substr(0, command.find('\0'));
  s.plotting_active = read_int32(dir, "ACTIVE", 0);
  s.hide_output = read_int32(dir, "HIDEOUT", 1);
  s.analyse = read_int32(dir, "ANALYSE", 0);
  s.plot_bytes = static_cast<float>(read_int(dir, "PLOTBYTES", 1));
  s.plot_seconds = static_cast<float>(read_int(dir, "PLOTSECONDS", 1));
  s.plot_metres = static_cast<float>(read_int(dir, "PLOTMMETER", 1)) * 0.001f;
  s.min_seconds = read_int32(dir, "MINSECONDS", 0);
  s.retry_endless = read_setting_flag(dir, settings_section, "RETRYENDLESS", false);
  s.run_idle = read_int32(dir, "RUNIDLE", 0);
  s.poll_period_ms = period_ms(read_int(dir, "PLOTTIMER", 10));
  s.retry_period_ms = period_ms(read_int(dir, "RETRYTIMER", 30));
  s.check_period_ms = period_ms(read_int(dir, "CHECKTIMER", 1));
  s.bytes_share = static_cast<float>(read_int(dir, "TIMECALCBYTES", 100)) * 0.01f;
  s.timeout_seconds = read_int32(dir, "TIMEOUTSEC", 0);
  // The history weighs as one second against later plots; the rates stay the same.
  if (s.plot_seconds > 1.0f) {
    s.plot_bytes /= s.plot_seconds;
    s.plot_metres /= s.plot_seconds;
    s.plot_seconds = 1.0f;
  }
  s.manager_mode = read_setting_flag(dir, settings_section, "EPN_MANAGER", false);
  s.settle_seconds =
      static_cast<int>(std::clamp<std::int64_t>(read_int(dir, "SETTLESECONDS", 2), 0, 86400));
  if (auto target = output_target_at_load(s.command_text)) {
    s.output = std::move(*target);
    s.show_command = true;
  } else {
    s.output.kind = OutputKind::command;
  }
}

bool save_settings(const SpoolDir& dir, const Settings& s) {
  auto number = [](std::int64_t value) { return std::to_string(value); };
  auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  const std::vector<std::pair<std::string_view, std::string>> keys = {
      {"COMMAND", command_value(s.command_text)},
      {"ACTIVE", number(s.plotting_active)},
      {"HIDEOUT", number(s.hide_output)},
      {"ANALYSE", number(s.analyse)},
      {"RUNIDLE", number(s.run_idle)},
      {"PLOTBYTES", number(round_half_away(s.plot_bytes))},
      {"PLOTSECONDS", number(round_half_away(s.plot_seconds))},
      {"PLOTMMETER", number(round_half_away(s.plot_metres * 1000.0f))},
      {"TIMECALCBYTES", number(round_half_away(s.bytes_share * 100.0f))},
      {"PLOTTIMER", number(s.poll_period_ms / 1000)},
      {"RETRYTIMER", number(s.retry_period_ms / 1000)},
      {"CHECKTIMER", number(s.check_period_ms / 1000)},
      {"SHOWCMD", flag(s.show_command)},
      {"MINSECONDS", number(s.min_seconds)},
      {"RETRYENDLESS", flag(s.retry_endless)},
      {"TIMEOUTSEC", number(s.timeout_seconds)},
  };
  auto existing = dir.read_file(settings_file);
  // A file that is there but cannot be read is never replaced by one holding only our keys.
  if (!existing && dir.exists(settings_file)) return false;
  std::string content = existing.value_or(std::string());
  for (const auto& [key, value] : keys) {
    content = ini_replace(content, settings_section, key, value);
  }
  return dir.write_atomic(settings_file, content);
}

bool write_setting_number(const SpoolDir& dir, std::string_view section, std::string_view key,
                          std::int64_t value) {
  return ini_write_string(dir, settings_file, section, key, std::to_string(value));
}

bool write_setting_flag(const SpoolDir& dir, std::string_view section, std::string_view key,
                        bool flag) {
  return ini_write_string(dir, settings_file, section, key, flag ? "1" : "0");
}

bool read_setting_flag(const SpoolDir& dir, std::string_view section, std::string_view key,
                       bool fallback) {
  std::int64_t value = ini_read_int(dir, settings_file, section, key, -1);
  if (value == -1) return fallback;
  return value != 0;
}

std::string read_server_name(const SpoolDir& dir) {
  return ini_read_string(dir, settings_file, settings_section, "NAME", "", 80);
}

void read_plot_statistics(const SpoolDir& dir, Settings& s) {
  s.plot_bytes = static_cast<float>(read_int(dir, "PLOTBYTES", 1));
  s.plot_seconds = static_cast<float>(read_int(dir, "PLOTSECONDS", 1));
  s.plot_metres = static_cast<float>(read_int(dir, "PLOTMMETER", 1)) * 0.001f;
}

SerialSettings read_serial_settings(const SpoolDir& dir) {
  auto get = [&](std::string_view key, std::int64_t fallback) {
    return ini_read_int(dir, settings_file, "SERIALPORT", key, fallback);
  };
  SerialSettings serial;
  serial.flow = static_cast<std::uint32_t>(get("FLOW", 0));
  serial.baud_rate = static_cast<std::uint32_t>(get("BAUDRATE", 9600));
  serial.parity = static_cast<std::uint8_t>(get("PARITY", 0) & 0xFF);
  serial.data_bits = static_cast<std::uint8_t>(get("DATABIT", 8) & 0xFF);
  serial.stop_bits = static_cast<std::uint8_t>(get("STOPBIT", 0) & 0xFF);
  return serial;
}

std::optional<std::string> port_device_path(const SpoolDir& dir, std::string_view device) {
  std::string upper = upper_1252(device);
  bool com = upper.rfind("COM", 0) == 0;
  bool lpt = upper.rfind("LPT", 0) == 0;
  if (!com && !lpt) return std::nullopt;
  std::size_t end = 3;
  while (end < upper.size() && std::isdigit(static_cast<unsigned char>(upper[end]))) ++end;
  if (end == 3 || end - 3 > 3) return std::nullopt;
  int number = std::stoi(upper.substr(3, end - 3));
  if (number < 1) return std::nullopt;
  std::string key = upper.substr(0, end);
  std::string configured = ini_read_string(dir, settings_file, "PORTS", key, "", 256);
  if (!configured.empty()) return configured;
  return std::string(com ? "/dev/ttyS" : "/dev/lp") + std::to_string(number - 1);
}

}  // namespace kwart
