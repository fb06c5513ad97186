// The settings file "kwart.ini" of the spool directory and the in-memory settings record.
//
// The server reads section [KWART] once at start-up (load_settings), writes ACTIVE and the
// plot statistics at once while it runs, and the other keys when its window closes
// (save_settings). The client reads the same file and never writes it. Every write replaces
// the file atomically, so an interrupted write leaves the previous file intact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/output_target.h"
#include "common/spool_dir.h"

namespace kwart {

inline constexpr std::string_view settings_file = "kwart.ini";
inline constexpr std::string_view settings_section = "KWART";
// A fresh spool directory plots to the second parallel port through the built-in output
// (LPT2 of [PORTS], else /dev/lp1); a command that copies to "lpt2:" through a Windows
// shell would fail to start at every tick here.
inline constexpr std::string_view default_command = "LPT2:";
// Longest command text a read or a commit takes.
inline constexpr std::size_t command_max = 1023;
// The output device field holds at most this many characters before its end.
inline constexpr std::size_t output_device_max = 19;

struct Settings {
  std::string command_text{default_command};  // command length is command_text.size()
  int plotting_active = 0;                    // only 1 counts as on
  int hide_output = 1;                        // 0, 1, 2
  int analyse = 0;                            // 0, 1
  int run_idle = 0;                           // 0, 1, 2
  float plot_bytes = 1.0f;
  float plot_seconds = 1.0f;
  float plot_metres = 0.001f;
  float bytes_share = 1.0f;  // 0..1
  int min_seconds = 0;
  bool retry_endless = false;
  int poll_period_ms = 10000;
  int retry_period_ms = 30000;
  int check_period_ms = 1000;
  int timeout_seconds = 0;
  // SETTLESECONDS: a listed file becomes a job only once its size and last-write time have
  // stayed the same this long (a file still being written is never plotted); 0 takes files
  // at once. Read only; held within 0 to one day.
  int settle_seconds = 2;
  bool show_command = false;
  bool manager_mode = false;
  // The output that serves the command: its kind says whether the output is built-in; its
  // device is upper case ("WINSPOOL:", "COM1:", "LPT2:") and kept while the kind is command.
  OutputTarget output;
};

// Reads every [KWART] key except NAME and the printer keys into `settings`, normalises the
// statistics and makes the built-in output test. `settings.command_text` must hold the
// default command before the call; a COMMAND key replaces it.
void load_settings(const SpoolDir& dir, Settings& settings);
// Writes the keys back in one atomic replacement of the file.
bool save_settings(const SpoolDir& dir, const Settings& settings);

// Plain decimal text, a minus sign for negative values; 64-bit, so running totals of many
// gigabytes are written exactly.
bool write_setting_number(const SpoolDir& dir, std::string_view section, std::string_view key,
                          std::int64_t value);
bool write_setting_flag(const SpoolDir& dir, std::string_view section, std::string_view key,
                        bool flag);
// -1 (missing or stored) gives `fallback`, 0 false, any other number true.
[[nodiscard]] bool read_setting_flag(const SpoolDir& dir, std::string_view section,
                                     std::string_view key, bool fallback);

// NAME of section [KWART], at most 79 characters; empty when missing.
[[nodiscard]] std::string read_server_name(const SpoolDir& dir);

// The statistics as the client reads them at every refresh: raw key values, no
// normalisation (PLOTBYTES, PLOTSECONDS, PLOTMMETER, default 1 each).
void read_plot_statistics(const SpoolDir& dir, Settings& settings);

// The built-in output test of load_settings on a command text, exact in case: the target
// (its device upper case) when a command of 5 to 19 characters names a device the server
// serves itself; nullopt for an external command (the device is then left as it was).
[[nodiscard]] std::optional<OutputTarget> output_target_at_load(std::string_view command);
// The test of a command committed in the window: made on the upper-case copy of its first
// 19 characters (up to a zero byte), which becomes the device, with the kind command when it
// names no built-in device. nullopt for commands of fewer than 5 characters (device left
// unchanged).
[[nodiscard]] std::optional<OutputTarget> output_target_at_commit(std::string_view command);

// Section [SERIALPORT], read each time a serial port is opened.
struct SerialSettings {
  std::uint32_t flow = 0;
  std::uint32_t baud_rate = 9600;
  std::uint8_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t data_bits = 8;  // 5..8
  std::uint8_t stop_bits = 0;  // 0 one, 1 one and a half, 2 two
};
[[nodiscard]] SerialSettings read_serial_settings(const SpoolDir& dir);

// The device path of COMn: or LPTn: from section [PORTS] (key COM1, LPT2, ...), else
// /dev/ttyS<n-1> or /dev/lp<n-1>. nullopt for a name that is no numbered port.
[[nodiscard]] std::optional<std::string> port_device_path(const SpoolDir& dir,
                                                          std::string_view device);

}  // namespace kwart
