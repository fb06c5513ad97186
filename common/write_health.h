// How the writes of one exchange file of the server have gone lately.
//
// An exchange file that cannot be written (a directory in its place, a full disk, a
// read-only mount) is reported once in errors.log, when the writes start failing, and once
// more when they work again; in between every tick fails silently. While a file keeps
// failing its writer tries once per tick instead of retrying, so that a lasting condition
// does not hold every tick for the retries that only a briefly busy file needs.
#pragma once

#include <string_view>

#include "common/error_log.h"

namespace kwart {

struct WriteHealth {
  bool failing = false;  // the last write of the file failed
};

// The writes the server keeps track of.
struct ExchangeHealth {
  WriteHealth status;   // status.log
  WriteHealth content;  // content.log
  WriteHealth details;  // status.ini
};

// Where a writer reports: the file's health and the log. Both outlive the call.
struct WriteReport {
  WriteHealth& health;
  ErrorLog& log;
};

// Records the outcome of one write of `file`: the first failure after a success is logged
// with `error_number` (errno), the first success after failures is logged as a recovery.
void note_write(WriteReport& report, std::string_view file, bool ok, int error_number);

}  // namespace kwart
