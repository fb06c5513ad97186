// Built-in output of a plot file to a serial or parallel port (COMn:, LPTn:) or a printer
// share.
//
// copy_nw streams the plot file of the spool directory (a window of 1 MB refilled as the
// blocks go out, so memory stays bounded; the size taken at the start is sent, and a file
// that got shorter meanwhile is a read failure), opens the device that the name
// maps to (port_device_path: section [PORTS] or the default device) write-only, so that a
// FIFO or device without a reader is a device that did not open, configures a serial
// port ("COM..." in upper case) from section [SERIALPORT], and writes blocks of 256 bytes,
// each with one pump before it and its step of the bar after it, while the progress window
// (server.env.output_ui, may be null) shows the per-mille share sent and may be aborted.
// Blocks that a fast device takes at once leave together, up to 16 in one write. A write
// that stays pending is waited for in steps of server.state.port_wait_step_ms; after 100
// steps without room, and then every 20, the operator is asked through the device-not-ready
// dialog. When a non-serial device refuses a write outright, the device is opened again
// and the rest of the file, from the first byte the device did not take, goes with the
// blocking writes of 128 bytes of copy_nw_fw; copy_nw_fw called on its own sends the whole
// file that way.
//
// Both give true when the whole file was sent without an abort by the operator, false
// otherwise; `result` says why: 0 no failure (sent, aborted or empty file), 1 plot file
// missing or unreadable, also when it got shorter during the transfer (the bytes before the
// shortfall have gone out then), or no room for its window; 2 device problem (not opened,
// settings refused, given up in the dialog, a write failed). Every event is one errors.log
// line. Messages to the operator are the network box, the "in use" box and the
// device-not-ready dialog, all through server.env.prompter. Pumped events may re-enter the
// server's handlers; server.state.output_transfer is set meanwhile, and the poll tick then
// only publishes the state.
#pragma once

#include <string_view>

#include "server/server.h"

namespace kwart {

bool copy_nw(Server& server, std::string_view file, std::string_view device, int& result);
bool copy_nw_fw(Server& server, std::string_view file, std::string_view device, int& result);

}  // namespace kwart
