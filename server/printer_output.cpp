#include "server/printer_output.h"

namespace kwart {

// Printer output is not available in this build: no printer is ever held, and a document
// sent to the printer is refused, so a job sent here is reported as failed.
PrinterHandle* printer_dc(Server& /*server*/) {
  return nullptr;
}

void choose_printer(Server& /*server*/) {}

void copy_prn(Server& /*server*/, std::string_view /*file*/, PrinterHandle* /*printer*/,
              std::string_view /*document*/, int& result) {
  result = 2;
}

}  // namespace kwart
