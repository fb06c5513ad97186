// Limits how fast one client can guess the edit token. Every comparison of a token that a
// client sends (the login form, a bearer token, the token cookie) goes through check():
// after `failures_allowed` wrong tokens within `failure_window_ms` the client's address is
// locked out for `first_lockout_ms`; while it is locked out its tokens are not even compared.
// A wrong token soon after a lock-out (before the address was quiet for `longest_lockout_ms`)
// locks it out again at once, each time twice as long, up to `longest_lockout_ms`. The right
// token forgets the address. At most `addresses_kept` addresses are remembered; a new one
// then pushes out the one that failed longest ago, so a flood of addresses costs no more
// memory than that.
//
// Each lock-out is reported once through `log` (the address and how long; never a token).
// Safe to call from several threads; `clock` and `log` must outlive the guard, and `log` is
// called with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"

namespace kwart {

struct LoginLimits {
  int failures_allowed = 5;
  std::uint32_t failure_window_ms = 60'000;
  std::uint32_t first_lockout_ms = 60'000;
  std::uint32_t longest_lockout_ms = 15 * 60'000;
  std::size_t addresses_kept = 4096;
};

enum class LoginOutcome {
  accepted,    // the right token; the address's failures are forgotten
  wrong,       // compared and wrong; counted
  locked_out,  // not compared: the address must wait `retry_after_seconds`
};

struct LoginVerdict {
  LoginOutcome outcome = LoginOutcome::wrong;
  std::uint32_t retry_after_seconds = 0;  // locked_out: at least 1
};

// The part of a client address that is limited together: an IPv4 address as it stands (also
// when it comes IPv4-mapped), an IPv6 address by its /64 network, which one end site
// usually holds whole. Anything else as it stands.
[[nodiscard]] std::string login_address_key(std::string_view remote_address);

class LoginGuard {
 public:
  using Log = std::function<void(std::string_view line)>;
  LoginGuard(Clock& clock, LoginLimits limits, Log log);

  // Whether `given` is `token` (in a time that does not depend on where they differ), for
  // a client at `address` (as login_address_key gives it). An empty `token` is never right.
  [[nodiscard]] LoginVerdict check(std::string_view address, std::string_view given,
                                   std::string_view token);
  // The seconds `address` must still wait, or 0: asks without counting anything.
  [[nodiscard]] std::uint32_t locked_for_seconds(std::string_view address);

  // How many addresses are remembered now.
  [[nodiscard]] std::size_t addresses_remembered();

 private:
  struct Entry {
    std::string address;
    int failures = 0;  // within the window that began at window_start
    std::uint32_t window_start = 0;
    int lockouts = 0;  // since the address was last forgotten
    std::uint32_t locked_until = 0;
    std::uint32_t last_failure = 0;
  };
  using Entries = std::list<Entry>;  // longest ago failed first

  [[nodiscard]] bool settled(const Entry& entry, std::uint32_t now) const;
  [[nodiscard]] std::uint32_t remaining_ms(const Entry& entry, std::uint32_t now) const;
  void forget_settled(std::uint32_t now);
  // The entry of `address`, if remembered and not settled.
  Entries::iterator find(std::string_view address, std::uint32_t now);
  // Counts a wrong token; the line to log when it locks the address out, else empty.
  std::string count_failure(std::string_view address, std::uint32_t now);

  Clock& clock_;
  LoginLimits limits_;
  Log log_;
  std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string_view, Entries::iterator> by_address_;  // keys in entries_
};

}  // namespace kwart
