#include "headless/event_journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace kwart {

namespace {

std::string duration(std::int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600,
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string job_facts(const ServerEvent& event) {
  std::string facts;
  if (!event.user.empty()) facts += " for " + event.user;
  if (event.estimate >= 0)
    facts += (facts.empty() ? ", estimate " : ", estimate ") + duration(event.estimate);
  return facts;
}

std::string event_text(const ServerEvent& event) {
  switch (event.kind) {
    case ServerEventKind::started:
      return "started " + event.entry + job_facts(event);
    case ServerEventKind::plotted:
      return "plotted " + event.entry + " in " +
             duration(std::max<std::int64_t>(event.seconds, 0)) + job_facts(event);
    case ServerEventKind::failed:
      return "failed " + event.entry + " after " +
             duration(std::max<std::int64_t>(event.seconds, 0)) + ": " + event.error +
             "; kept at the head of the queue, plotting switched off";
    case ServerEventKind::cancelled:
      return "cancelled " + event.entry + "; kept at the head of the queue";
    case ServerEventKind::retry:
      return "retry " + std::to_string(event.retry) + ": plotting switched on again";
    case ServerEventKind::gave_up:
      return "gave up: " + event.error;
    case ServerEventKind::queue_empty:
      return "queue empty";
    case ServerEventKind::request:
      return event.text;
  }
  return {};
}

}  // namespace

bool stderr_is_journal(const char* journal_stream) {
  if (!journal_stream) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(journal_stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat st {};
  if (::fstat(2, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

int event_priority(ServerEventKind kind) {
  switch (kind) {
    case ServerEventKind::failed:
    case ServerEventKind::gave_up:
      return 3;
    case ServerEventKind::retry:
      return 4;
    case ServerEventKind::cancelled:
    case ServerEventKind::request:
      return 5;
    default:
      return 6;
  }
}

std::string journal_line(const ServerEvent& event, const LocalTime& when, bool journal) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", when.year, when.month,
                when.day, when.hour, when.minute, when.second);
  std::string line;
  if (journal) line = "<" + std::to_string(event_priority(event.kind)) + ">";
  line += "kwart: ";
  line += stamp;
  for (char c : event_text(event)) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

void write_journal_line(const ServerEvent& event, Clock& clock, bool journal) {
  const std::string line = journal_line(event, clock.local_time(), journal) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kwart
