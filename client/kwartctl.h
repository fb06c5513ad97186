// kwartctl: the client on the command line, for scripts and terminals.
//
//   kwartctl [-C DIR] [--json] status        the server's state in words, plotting on or off,
//                                            current job, remaining time, queue and totals
//   kwartctl [-C DIR] [--json] queue         the published queue with creator, length, time
//   kwartctl [-C DIR] up|down|top|pause ENTRY   UP, DWN, TOP, BRK requests
//   kwartctl [-C DIR] [-y] delete ENTRY      DEL request, then the job's files are deleted
//   kwartctl [-C DIR] on|off                 AT1, AT0 requests
//   kwartctl [-C DIR] [--json] analyse FILE...  plot path analysis and time estimate, and
//                                               the HP-GL/2 interpreter's figures
//   kwartctl [-C DIR] preview FILE -o OUT.svg|OUT.png [--width PX] [--pen-up]
//   kwartctl [-C DIR] history [--since YYYY-MM-DD] [--by user|day|month] [--json | --csv]
//
// The commands are one table (word, operands, help, handler): dispatch, the operand checks
// and the command lines of --help all come from it.
//
// Requests go through the same change file, format and lock as the window client's, and
// name an entry of the queue the server published (content.log), matched without regard to
// case. Relative FILE names of analyse and preview are taken in the spool directory; the
// picture of preview is written where -o says (relative to the current directory).
//
// Exit codes: 0 done; 1 the entry is not in the published queue, a file cannot be read or
// analysed (content.log or status.log among them), a request cannot be written; 2 a bad
// argument (unknown command or option, missing or extra operands, a spool directory that
// cannot be opened, delete without a terminal and without -y); 3 no server is running
// (status.log missing) or it does not respond (status.log older than three poll periods and
// a few seconds) for status and queue, which still print what there is. Requests are sent without a
// running server too: it applies them when it starts; but to a directory where no server has
// ever run (no kwart.ini, status.log or content.log) only with --force (else exit 1).
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "client/parallel_slices.h"
#include "client/preview_command.h"

namespace kwart {

namespace kwartctl_exit {
inline constexpr int ok = 0;
inline constexpr int failed = 1;
inline constexpr int usage = 2;
inline constexpr int no_server = 3;
}  // namespace kwartctl_exit

// `args` without the program name. `in` answers the delete confirmation, which is asked
// only when `stdin_is_terminal`.
int kwartctl_main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  std::istream& in, bool stdin_is_terminal);
// The same with the picture renderers of this build (PNG in the desktop build).
int kwartctl_main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  std::istream& in, bool stdin_is_terminal, const PreviewRenderers& renderers);
// The same with the threads that the job files and the table of a long queue are read and
// made with (client/parallel_slices.h).
int kwartctl_main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  std::istream& in, bool stdin_is_terminal, const PreviewRenderers& renderers,
                  const SliceThreads& threads);

}  // namespace kwart
