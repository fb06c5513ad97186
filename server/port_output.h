// Built-in output of a plot file to a serial or parallel port (COMn:, LPTn:) or a printer
// share.
//
// copy_nw streams the plot file of the spool directory (a window of 1 MB refilled as the
// blocks go out, so memory stays bounded; the size taken at the start is sent, and a file
// that got shorter meanwhile is a read failure), opens the device that the target's name
// maps to (port_device_path: section [PORTS] or the default device) write-only, so that a
// FIFO or device without a reader is a device that did not open, configures a serial
// port (OutputKind::serial_port) from section [SERIALPORT], and writes blocks of 256 bytes,
// each with one pump before it and its step of the bar after it, while the progress window
// (PortOutput::ui, may be null) shows the per-mille share sent and may be aborted.
// Blocks that a fast device takes at once leave together, up to 16 in one write. A write
// that stays pending is waited for in steps of PortOutputState::wait_step_ms; after 100
// steps without room, and then every 20, the operator is asked through the device-not-ready
// dialog. When a non-serial device refuses a write outright, the device is opened again
// and the rest of the file, from the first byte the device did not take, goes with the
// sequential writes of 128 bytes of copy_nw_fw (each block whole before the next, a device
// without room waited for with the pump going, an abort ending the wait); copy_nw_fw called on its
// own sends the whole file that way.
//
// Both give true when the whole file was sent without an abort by the operator, false
// otherwise; `result` says why (PortResult). Every event is one errors.log line. Messages to
// the operator are the network box, the "in use" box and the device-not-ready dialog, all
// through PortOutput::prompter. Pumped events may re-enter the server's handlers;
// PortOutputState::transfer_running is set meanwhile, and the poll tick then only publishes
// the state.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error_log.h"
#include "common/output_target.h"
#include "common/prompter.h"
#include "common/spool_dir.h"
#include "server/output_ui.h"

namespace kwart {

enum class PortResult {
  ok = 0,              // no failure: sent, aborted by the operator, or an empty file
  file_problem = 1,    // plot file missing or unreadable, also when it got shorter during
                       // the transfer (the bytes before the shortfall have gone out then), or
                       // no room for its window
  device_problem = 2,  // not opened, settings refused, given up in the dialog, a write failed
};

// What the port output keeps between and during transfers; the server holds it.
struct PortOutputState {
  bool continue_flag = false;      // the progress window's continue flag
  bool transfer_running = false;   // a transfer is sending a plot file
  int wait_step_ms = 100;          // one wait of a pending write
  bool dsr_flow_reported = false;  // the missing DSR output flow was logged once
  // The built-in output's bytes taken by the device so far; < 0 while none runs. The job
  // runner sets it around every built-in output; the remaining time follows it.
  std::int64_t bytes_sent = -1;
  // The device-not-ready question was asked during this job: its time is the operator's as
  // much as the plotter's, so the plot is no sample of the plotter. Cleared at a job's start.
  bool device_asked = false;
};

// The collaborators of the port output.
struct PortOutput {
  const SpoolDir& dir;  // the plot files, and kwart.ini for [PORTS] and [SERIALPORT]
  ErrorLog& errors;
  Prompter& prompter;
  OutputUi* ui;  // none: no progress window
  PortOutputState& state;
};

bool copy_nw(const PortOutput& out, std::string_view file, const OutputTarget& target,
             PortResult& result);
bool copy_nw_fw(const PortOutput& out, std::string_view file, const OutputTarget& target,
                PortResult& result);

}  // namespace kwart
