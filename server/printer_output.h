// Built-in output of a plot file through the system's printer spooler ("WINSPOOL:"), and
// the printer the server holds for it.
//
// A printer handle is a spooler destination (CUPS), with the options chosen for it in the
// printer dialog. The server holds one in its PrinterState, which PrinterOutput::held names:
// - printer_dc gives the held printer, making it first from the stored name
//   (WINSPOOL_DEVNAM of [KWART]) or from the printer dialog; nullptr when there is none
//   (the dialog was cancelled, or a new choice was cancelled: then nullptr until the next
//   choice). The pointer stays valid until the next choose_printer.
// - select_printer makes the held printer when there is none and stores a dialog choice
//   (WINSPOOL_DEVNAM, and WINSPOOL_DEVMOD with the chosen options as a profile struct).
// - choose_printer drops the held printer and asks for a new choice.
// The dialog is PrinterOutput::prompter.choose_printer over the spooler's destinations.
//
// copy_prn hands the file's bytes unchanged to `printer` (nullptr: the printer dialog is
// shown first) as one raw document named `document` (up to its first zero byte;
// "KESTAL-Plot" when that leaves nothing), in blocks of 2,048 bytes; `result` says how it
// ended (PrintResult). Every failure is one errors.log line; no message box is shown here.
// Every 32 KB it lets one pending event through (PrinterOutput::pump), with
// PrinterOutput::sending set meanwhile, so that the server's timers go on watching and
// publishing the job while a slow spooler takes it (and its poll tick leaves the directory
// alone).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_log.h"
#include "common/prompter.h"
#include "common/spool_dir.h"
#include "server/output_ui.h"
#include "server/printer_state.h"

namespace kwart {

// Escape numbers as winprn_returnvals names them.
namespace escape {
inline constexpr int query_support = 8;
inline constexpr int start_doc = 10;
inline constexpr int end_doc = 11;
inline constexpr int passthrough = 19;
inline constexpr int eps_printing = 33;
}  // namespace escape

enum class PrintResult {
  no_buffer = -1,    // the working buffer was not available
  sent = 0,          // the whole file was sent
  file_problem = 1,  // the plot file is missing, empty, too large or did not open
  // No document was started: the printer refused it, or no printer was chosen in the dialog
  // (nothing was printed, so the job must stay), or the build has no spooler.
  not_started = 2,
  no_raw_data = 3,  // the printer takes no raw data
  // A block could not be sent, the plot file could not be read to its end (the document is
  // ended either way), or the spooler refused the document when it was ended.
  send_failed = 4,
};

// The collaborators of the printer output.
struct PrinterOutput {
  const SpoolDir& dir;  // kwart.ini for the stored printer, and the plot files
  ErrorLog& errors;
  Prompter& prompter;        // the printer dialog
  PrinterState& held;        // the printer the server holds
  OutputUi* pump = nullptr;  // none: nothing runs during the transfer
  bool* sending = nullptr;   // set while the blocks go out
};

[[nodiscard]] PrinterHandle* printer_dc(const PrinterOutput& out);
void select_printer(const PrinterOutput& out);
void choose_printer(const PrinterOutput& out);
void copy_prn(const PrinterOutput& out, std::string_view file, PrinterHandle* printer,
              std::string_view document, PrintResult& result);

// Checks the answer of one escape: true when it means failure, after writing its errors.log
// line; `last_error` is the spooler's status (the IPP status code).
bool winprn_returnvals(ErrorLog& log, int answer, int escape_number, int last_error);

// A handle for the destination `name` ("queue" or "queue/instance") with the chosen
// `options` (name=value pairs as lp takes them); nullptr when the spooler has no such
// destination.
[[nodiscard]] std::shared_ptr<PrinterHandle> open_printer(std::string_view name,
                                                          std::string_view options = {});
[[nodiscard]] std::string printer_name(const PrinterHandle& printer);
// The destinations the printer dialog offers, "queue" or "queue/instance".
[[nodiscard]] std::vector<std::string> printer_destinations();
// True when the destination passes data to the device unchanged: a queue without driver,
// or one whose driver reads HP-GL itself.
[[nodiscard]] bool takes_raw_data(const PrinterHandle& printer);

}  // namespace kwart
