// "changes.log": the clients' queue edits for the server, one request per line ("\n"; the
// server also accepts "\r\n").
//
// A line is a 3-character code, one blank and the queue entry (at most 252 characters):
// "DEL ", "UP  ", "TOP ", "DWN ", "BRK " + entry, or "AT1 " / "AT0 " alone. An entry that
// does not fit is refused, never sent cut. This module holds a request as a value
// (ChangeRequest) and nothing of a window: which control of the client's window asks for
// which request is client/change_request_window.h.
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

namespace kwart {

inline constexpr std::string_view changes_file_name = "changes.log";
inline constexpr std::string_view change_journal_name = "changes-taken.log";
inline constexpr std::size_t max_request_entry = 252;

// What a request asks of the server; each kind has its code of columns 1 to 4.
enum class RequestKind {
  delete_job,    // "DEL ": delete the entry and its files
  move_up,       // "UP  ": one place towards the head
  move_to_head,  // "TOP ": to the head
  move_down,     // "DWN ": one place towards the end
  insert_stop,   // "BRK ": a stop marker right before the entry
  plotting_on,   // "AT1 ": switch plotting on (no entry)
  plotting_off,  // "AT0 ": switch plotting off (no entry)
};

// Whether the kind names a queue entry (all but plotting_on and plotting_off).
[[nodiscard]] bool names_an_entry(RequestKind kind);

struct ChangeRequest {
  RequestKind kind = RequestKind::delete_job;
  std::string entry;  // empty for plotting_on and plotting_off

  friend bool operator==(const ChangeRequest&, const ChangeRequest&) = default;
};

// The request line, without terminator. The entry of plotting_on and plotting_off is not
// written. nullopt for an entry longer than max_request_entry or one holding a line break.
[[nodiscard]] std::optional<std::string> format_change_request(const ChangeRequest& request);

// A line as the server reads it: columns 1 to 3 are the code, column 4 is skipped, the next
// 256 characters are the entry (trailing blanks and zero bytes dropped; none for AT0 and
// AT1); a trailing "\r\n" or "\n" is ignored. nullopt for a code that is none of the seven.
// The entry is not checked: whether it can stand in the queue is the server's to judge.
[[nodiscard]] std::optional<ChangeRequest> parse_change_request(std::string_view line);

// Client: appends the line of `request` (one retry after pause(1000)). False when it cannot
// be formatted (see format_change_request) or written.
bool append_change_request(const SpoolDir& dir, const ChangeRequest& request, const Pause& pause);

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
