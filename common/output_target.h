// Which output serves the command text: the plot command, a serial or parallel port, or the
// printer spooler. Decided once, when the command is loaded or committed, and held in the
// settings record; the job runner and the output routines dispatch on it.
//
// output_target_of is the one reading of a device name, exact in case: "WINSPOOL:" is the
// spooler; a longer name that begins with it names a printer no routine serves; "COMx:" and
// "LPTx:" (":" as the fifth character, anything after it) are a serial and a parallel
// port; a name that begins with two backslashes is a network printer share; anything else is
// no device. The load and commit rules of the settings (length, upper case) are built on it.
#pragma once

#include <string>
#include <string_view>

namespace kwart {

enum class OutputKind {
  command,        // the plot command is started for each job
  serial_port,    // COMn:, configured from [SERIALPORT]
  parallel_port,  // LPTn:
  spooler,        // "WINSPOOL:"
  named_printer,  // "WINSPOOL:" and more: taken for built-in output, served by no routine
  network_share,  // \\server\share: a port name only, never a command's device
};

struct OutputTarget {
  OutputKind kind = OutputKind::command;
  // The output device field, as the output routines report it ("WINSPOOL:", "COM1:"); its
  // port's device path comes from port_device_path (settings.h).
  std::string device{"WINSPOOL:"};

  // The server writes the plot file itself instead of starting the command.
  [[nodiscard]] bool builtin() const {
    return kind != OutputKind::command && kind != OutputKind::network_share;
  }
};

// The kind of a device name (cut at a zero byte); `device` holds the name as given.
[[nodiscard]] OutputTarget output_target_of(std::string_view name);

}  // namespace kwart
