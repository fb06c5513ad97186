#include "common/write_health.h"

#include <cstring>
#include <string>

#include "common/text_utils.h"

namespace kwart {

void note_write(WriteReport& report, std::string_view file, bool ok, int error_number) {
  if (ok == !report.health.failing) return;
  report.health.failing = !ok;
  std::string text(file);
  if (ok) {
    report.log.write_line(text + ": wird wieder geschrieben");
  } else {
    log_code_line(report.log, error_number,
                  text + ": kann nicht geschrieben werden (" + std::strerror(error_number) + ")");
  }
}

}  // namespace kwart
