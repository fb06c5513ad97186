// "changes.log": the clients' queue edits for the server, one request per line ("\n"; the
// server also accepts "\r\n").
//
// A line is a 3-character code, one blank and the queue entry (at most 252 characters):
// "DEL ", "UP  ", "TOP ", "DWN ", "BRK " + entry, or "AT1 " / "AT0 " alone. An entry that
// does not fit is refused, never sent cut.
//
// Appends and the server's take are serialised with flock on the file: a writer that got its
// lock checks that the name still refers to the file it opened (else it opens again), and the
// server moves the file away while it holds the lock, so no request is lost between an append
// and the take.
//
// The server takes the requests into its journal "changes-taken.log" (never a job: a log
// file), which it deletes only once the queue they changed is published in "content.log".
// Before each publication it appends a mark: how many of the journal's requests the queue
// holds applied, and a hash of the text about to be published. A server that died in
// between finds the journal at its next start; the last mark whose hash matches the
// "content.log" that stands tells how many requests had reached it, and only the rest are
// applied again. So no taken request is lost and none is applied twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/pause.h"
#include "common/spool_dir.h"
#include "common/window_model.h"

namespace kwart {

inline constexpr std::string_view changes_file_name = "changes.log";
inline constexpr std::string_view change_journal_name = "changes-taken.log";
inline constexpr std::size_t max_request_entry = 252;

// The request line (without terminator) for a pressed control: ctl::plotting_active gives
// "AT1 " when `box_checked`, else "AT0 "; the queue commands give their code and `entry`.
// nullopt for another control or an entry longer than max_request_entry.
[[nodiscard]] std::optional<std::string> format_change_request(int control, bool box_checked,
                                                               std::string_view entry);

struct ChangeRequest {
  std::string code;   // columns 1 to 3, blank-filled
  std::string entry;  // the next 256 characters after column 4, trailing blanks/zeros dropped
};

[[nodiscard]] ChangeRequest parse_change_request(std::string_view line);

// Client: builds the request from `control`, check box ctl::plotting_active and the selected
// entry of ctl::queue_list, and appends it (one retry after pause(1000)). False when no
// request could be built (no selection, entry too long, other control) or written.
bool append_change_request(Window& window, const SpoolDir& dir, int control, const Pause& pause);

// Server: every line of the file in append order (terminators removed); the file is moved
// into the journal (appended to it when one exists). nullopt at once, without pause, when
// there is no changes.log; nullopt also when it exists but cannot be opened, or a writer
// holds its lock, at the attempt after pause(1000).
[[nodiscard]] std::optional<std::vector<std::string>> take_change_requests(const SpoolDir& dir,
                                                                           const Pause& pause);

// The journal as a server left it: its requests in order, and how many of them the
// "content.log" that stands now holds applied. nullopt when there is no journal.
struct ChangeJournal {
  std::vector<std::string> requests;
  std::size_t published = 0;
};
[[nodiscard]] std::optional<ChangeJournal> read_change_journal(const SpoolDir& dir);
// Marks that `applied` requests of the journal are applied in `content_text`, which is
// about to be published. False when the mark could not be written and made durable.
bool mark_change_journal(const SpoolDir& dir, std::size_t applied, std::string_view content_text);
// Deletes the journal once its requests are published.
void drop_change_journal(const SpoolDir& dir);

}  // namespace kwart
