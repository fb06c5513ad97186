#include "headless/service_notify.h"

#ifdef KWART_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace kwart {

#ifdef KWART_WITH_SYSTEMD
void service_notify_ready() {
  ::sd_notify(0, "READY=1\nSTATUS=serving");
}
void service_notify_alive() {
  ::sd_notify(0, "WATCHDOG=1");
}
void service_notify_stopping() {
  ::sd_notify(0, "STOPPING=1\nSTATUS=closing once no job runs");
}
#else
void service_notify_ready() {}
void service_notify_alive() {}
void service_notify_stopping() {}
#endif

}  // namespace kwart
