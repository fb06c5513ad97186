// Tells a service manager (systemd, Type=notify) how the headless server is doing: ready
// once it serves its spool directory, alive at every turn of its loop, stopping once a
// stop signal came. Without a manager (no NOTIFY_SOCKET) or in a build without libsystemd
// every call does nothing.
#pragma once

namespace kwart {

void service_notify_ready();
void service_notify_alive();
void service_notify_stopping();

}  // namespace kwart
