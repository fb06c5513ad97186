#include "web/login_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "web/web_auth.h"

namespace kwart {

std::string login_address_key(std::string_view remote_address) {
  const std::string text(remote_address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  char shown[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    if (inet_ntop(AF_INET, &v4, shown, sizeof shown) == nullptr) return text;
    return shown;
  }
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
  if (inet_ntop(AF_INET6, &v6, shown, sizeof shown) == nullptr) return text;
  return std::string(shown) + "/64";
}

LoginGuard::LoginGuard(Clock& clock, LoginLimits limits, Log log)
    : clock_(clock), limits_(limits), log_(std::move(log)) {
  limits_.failures_allowed = std::max(limits_.failures_allowed, 1);
  limits_.addresses_kept = std::max<std::size_t>(limits_.addresses_kept, 1);
  limits_.longest_lockout_ms = std::max(limits_.longest_lockout_ms, limits_.first_lockout_ms);
}

bool LoginGuard::settled(const Entry& entry, std::uint32_t now) const {
  // A failure "in the future" is one so long ago that the tick has wrapped since.
  if (tick_diff(now, entry.last_failure) < 0) return true;
  if (entry.lockouts == 0) {
    return tick_diff(now, entry.window_start) >=
           static_cast<std::int32_t>(limits_.failure_window_ms);
  }
  return tick_diff(now, entry.locked_until) >=
         static_cast<std::int32_t>(limits_.longest_lockout_ms);
}

std::uint32_t LoginGuard::remaining_ms(const Entry& entry, std::uint32_t now) const {
  if (entry.lockouts == 0) return 0;
  const std::int32_t left = tick_diff(entry.locked_until, now);
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

void LoginGuard::forget_settled(std::uint32_t now) {
  while (!entries_.empty() && settled(entries_.front(), now)) {
    by_address_.erase(entries_.front().address);
    entries_.pop_front();
  }
}

LoginGuard::Entries::iterator LoginGuard::find(std::string_view address, std::uint32_t now) {
  const auto found = by_address_.find(address);
  if (found == by_address_.end()) return entries_.end();
  const Entries::iterator entry = found->second;
  if (!settled(*entry, now)) return entry;
  by_address_.erase(found);
  entries_.erase(entry);
  return entries_.end();
}

std::string LoginGuard::count_failure(std::string_view address, std::uint32_t now) {
  Entries::iterator entry = find(address, now);
  if (entry == entries_.end()) {
    if (entries_.size() >= limits_.addresses_kept) {
      by_address_.erase(entries_.front().address);
      entries_.pop_front();
    }
    entries_.push_back(Entry{.address = std::string(address), .window_start = now});
    entry = std::prev(entries_.end());
    by_address_.emplace(entry->address, entry);
  } else {
    entries_.splice(entries_.end(), entries_, entry);
  }
  entry->last_failure = now;
  const bool again = entry->lockouts > 0;
  if (!again && ++entry->failures < limits_.failures_allowed) return {};

  ++entry->lockouts;
  std::uint32_t lockout = limits_.first_lockout_ms;
  for (int i = 1; i < entry->lockouts && lockout < limits_.longest_lockout_ms; ++i) {
    lockout = lockout > limits_.longest_lockout_ms / 2 ? limits_.longest_lockout_ms : lockout * 2;
  }
  lockout = std::min(lockout, limits_.longest_lockout_ms);
  entry->locked_until = now + lockout;
  entry->failures = 0;
  const std::string seconds = std::to_string((lockout + 999) / 1000);
  if (again) {
    return "another wrong token from " + entry->address +
           " after its lock-out: sign-ins from there are refused for " + seconds + " s";
  }
  return std::to_string(limits_.failures_allowed) + " wrong tokens from " + entry->address +
         ": sign-ins from there are refused for " + seconds + " s";
}

LoginVerdict LoginGuard::check(std::string_view address, std::string_view given,
                               std::string_view token) {
  std::string line;
  {
    // Held across the comparison, so that attempts sent at once cannot all slip past the
    // count; comparing takes microseconds.
    std::lock_guard lock(mutex_);
    const std::uint32_t now = clock_.tick_ms();
    forget_settled(now);
    const Entries::iterator entry = find(address, now);
    if (entry != entries_.end()) {
      const std::uint32_t left = remaining_ms(*entry, now);
      if (left > 0) return {LoginOutcome::locked_out, (left + 999) / 1000};
    }
    if (same_token(given, token)) {
      if (entry != entries_.end()) {
        by_address_.erase(entry->address);
        entries_.erase(entry);
      }
      return {LoginOutcome::accepted, 0};
    }
    line = count_failure(address, now);
  }
  if (!line.empty() && log_) log_(line);
  return {LoginOutcome::wrong, 0};
}

std::uint32_t LoginGuard::locked_for_seconds(std::string_view address) {
  std::lock_guard lock(mutex_);
  const std::uint32_t now = clock_.tick_ms();
  const Entries::iterator entry = find(address, now);
  if (entry == entries_.end()) return 0;
  return (remaining_ms(*entry, now) + 999) / 1000;
}

std::size_t LoginGuard::addresses_remembered() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kwart
