#include "common/output_target.h"

namespace kwart {

OutputTarget output_target_of(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  OutputTarget target;
  target.device = std::string(name);
  constexpr std::string_view spooler = "WINSPOOL:";
  if (name.starts_with(spooler)) {
    target.kind = name.size() == spooler.size() ? OutputKind::spooler : OutputKind::named_printer;
  } else if (name.size() >= 5 && name[4] == ':' &&
             (name.starts_with("COM") || name.starts_with("LPT"))) {
    target.kind = name.starts_with("COM") ? OutputKind::serial_port : OutputKind::parallel_port;
  } else if (name.starts_with("\\\\")) {
    target.kind = OutputKind::network_share;
  }
  return target;
}

}  // namespace kwart
