// The printer the server holds for "WINSPOOL:" output, for the life of the server.
//
// `valid` says whether a choice has been made (a stored name accepted, a dialog answer,
// or a new choice asked for); `dc` is the printer to print to, which may be none while
// `valid` is set (a new choice was cancelled). `last_choice` is the dialog's last answer;
// the next dialog opens with it. Only server/printer_output.cpp reads or changes these.
#pragma once

#include <memory>
#include <optional>

#include "common/prompter.h"

namespace kwart {

struct PrinterHandle;  // a spooler destination; defined by the printer output

struct PrinterState {
  bool valid = false;
  std::shared_ptr<PrinterHandle> dc;
  std::optional<PrinterChoice> last_choice;
};

}  // namespace kwart
