// Guessing the edit token: wrong tokens are limited per client address, on virtual time,
// against the real server through httplib's client from several loopback addresses.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/login_guard.h"
#include "web/web_auth.h"
#include "web_fixture.h"

namespace kwart {
namespace {

constexpr std::string_view token = "s3cret-token-0123456789";
constexpr std::string_view guess = "guessed-token-99999999";
constexpr std::uint32_t second = 1000;
constexpr std::uint32_t minute = 60 * second;

// Moved by the test while the server's threads read it.
class SharedClock final : public Clock {
 public:
  std::uint32_t tick_ms() override { return tick_.load(); }
  LocalTime local_time() override { return {}; }
  void advance(std::uint32_t ms) { tick_ += ms; }

 private:
  std::atomic<std::uint32_t> tick_{4'294'000'000u};  // wraps around during the longer rows
};

// The lines the server logged.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  LoginGuard::Log sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A served kwartweb with edits on, its clock and its log.
struct Served {
  explicit Served(LoginLimits login = {}) {
    // Only switching plotting on is asked for: no queue is needed.
    spool.write("kwart.ini", "[KWART]\nNAME=Halle\nACTIVE=0\n");
    WebLimits limits;
    limits.login = login;
    web = std::make_unique<test::ServedWeb>(std::vector<std::string>{spool.path()},
                                            std::string(token), limits, nullptr,
                                            WebServices{&clock, log.sink()});
  }
  test::TempDir spool;
  SharedClock clock;
  LogLines log;
  std::unique_ptr<test::ServedWeb> web;
};

enum class Try {
  wrong_login,   // the form with a wrong token
  right_login,   // the form with the token
  wrong_bearer,  // an edit with a wrong bearer token
  right_bearer,  // an edit with the token
  wait,          // the clock moves on by `wait_ms`
};

struct Step {
  Try what;
  std::string_view from = "127.0.0.2";
  int status = 0;                  // the answer expected
  std::string_view retry_after{};  // its Retry-After; empty: none
  std::uint32_t wait_ms = 0;
};

constexpr Step wait(std::uint32_t ms) {
  return Step{Try::wait, {}, 0, {}, ms};
}
constexpr Step wrong(std::string_view from = "127.0.0.2") {
  return Step{Try::wrong_login, from, 403};
}
constexpr Step right(std::string_view from = "127.0.0.2") {
  return Step{Try::right_login, from, 303};
}
constexpr Step refused(std::string_view retry_after, std::string_view from = "127.0.0.2") {
  return Step{Try::right_login, from, 429, retry_after};
}

struct Sequence {
  std::string_view name;
  std::vector<Step> steps;
  std::size_t lockouts_logged;
};

const std::array sequences{
    Sequence{"five wrong, then even the right token is refused",
             {wrong(), wrong(), wrong(), wrong(), wrong(), refused("60"), refused("60")},
             1},
    Sequence{"four wrong are let through", {wrong(), wrong(), wrong(), wrong(), right()}, 0},
    Sequence{"the lock-out ends when its time has passed",
             {wrong(), wrong(), wrong(), wrong(), wrong(), wait(59 * second), refused("1"),
              wait(second), right()},
             1},
    Sequence{
        "the right token forgets the failures",
        {wrong(), wrong(), wrong(), wrong(), right(), wrong(), wrong(), wrong(), wrong(), right()},
        0},
    Sequence{"failures a minute apart do not add up",
             {wrong(), wrong(), wrong(), wrong(), wait(minute), wrong(), wrong(), wrong(), wrong(),
              right()},
             0},
    Sequence{"another address is not affected",
             {wrong(), wrong(), wrong(), wrong(), wrong(), right("127.0.0.3"), wrong("127.0.0.3"),
              refused("60"), right("127.0.0.1")},
             1},
    Sequence{"a wrong token right after a lock-out locks out twice as long",
             {wrong(), wrong(), wrong(), wrong(), wrong(), wait(minute), wrong(), refused("120"),
              wait(119 * second), refused("1"), wait(second), right()},
             2},
    Sequence{
        "the back-off grows to a quarter of an hour and no further",
        {wrong(),           wrong(),        wrong(),          wrong(),           wrong(),
         wait(minute),      wrong(),        wait(2 * minute), wrong(),           wait(4 * minute),
         wrong(),           refused("480"), wait(8 * minute), wrong(),           refused("900"),
         wait(15 * minute), wrong(),        refused("900"),   wait(15 * minute), right()},
        6},
    Sequence{
        "a quarter of an hour of quiet after a lock-out forgets it",
        {wrong(), wrong(), wrong(), wrong(), wrong(), wait(minute + 15 * minute), wrong(), right()},
        1},
    Sequence{"wrong bearer tokens of edits count, and lock the form out too",
             {{Try::wrong_bearer, "127.0.0.2", 403},
              {Try::wrong_bearer, "127.0.0.2", 403},
              {Try::wrong_bearer, "127.0.0.2", 403},
              {Try::wrong_bearer, "127.0.0.2", 403},
              {Try::wrong_bearer, "127.0.0.2", 403},
              {Try::right_bearer, "127.0.0.2", 429, "60"},
              refused("60"),
              {Try::right_bearer, "127.0.0.3", 200}},
             1},
    Sequence{"wrong tokens of the form lock edits out too",
             {wrong(),
              wrong(),
              wrong(),
              wrong(),
              wrong(),
              {Try::right_bearer, "127.0.0.2", 429, "60"},
              wait(minute),
              {Try::right_bearer, "127.0.0.2", 200}},
             1},
};

httplib::Result attempt(const Served& served, const Step& step) {
  httplib::Client client = served.web->client_from(std::string(step.from));
  const std::string own = "http://" + served.web->host();
  switch (step.what) {
    case Try::wrong_login:
    case Try::right_login:
      return client.Post(
          "/login", httplib::Headers{{"Origin", own}},
          httplib::Params{{"token", std::string(step.what == Try::right_login ? token : guess)}});
    case Try::wrong_bearer:
    case Try::right_bearer:
      return client.Post(
          "/api/edit",
          httplib::Headers{
              {"Authorization",
               "Bearer " + std::string(step.what == Try::right_bearer ? token : guess)}},
          httplib::Params{{"action", "on"}});
    case Try::wait:
      break;
  }
  return httplib::Result{nullptr, httplib::Error::Unknown};
}

TEST(WebLoginLimit, WrongTokensArePutOffPerAddress) {
  for (const Sequence& row : sequences) {
    Served served;
    ASSERT_TRUE(served.web->serving()) << row.name;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      if (step.what == Try::wait) {
        served.clock.advance(step.wait_ms);
        continue;
      }
      const httplib::Result answer = attempt(served, step);
      ASSERT_TRUE(answer) << row.name << ", step " << i << ": " << answer.error();
      EXPECT_EQ(answer->status, step.status) << row.name << ", step " << i << ": " << answer->body;
      EXPECT_EQ(answer->get_header_value("Retry-After"), step.retry_after)
          << row.name << ", step " << i;
      EXPECT_EQ(answer->body.find(token), std::string::npos) << row.name << ", step " << i;
    }
    const std::vector<std::string> lines = served.log.taken();
    EXPECT_EQ(lines.size(), row.lockouts_logged) << row.name;
    for (const std::string& line : lines) {
      EXPECT_NE(line.find("127.0.0.2"), std::string::npos) << row.name << ": " << line;
      EXPECT_EQ(line.find(guess), std::string::npos) << row.name << ": " << line;
      EXPECT_EQ(line.find(token), std::string::npos) << row.name << ": " << line;
    }
  }
}

TEST(WebLoginLimit, ALockedOutAddressSeesThePageSignedOutAndAWrongCookieIsDropped) {
  Served served;
  httplib::Client client = served.web->client_from("127.0.0.2");
  const httplib::Headers wrong_cookie{{"Cookie", "kwart_token=" + std::string(guess)}};
  const httplib::Headers right_cookie{{"Cookie", "kwart_token=" + std::string(token)}};
  for (int i = 0; i < 5; ++i) {
    const auto page = client.Get("/", wrong_cookie);
    ASSERT_TRUE(page) << i;
    EXPECT_EQ(page->status, 200) << i;
    EXPECT_NE(page->body.find("data-login=\"0\""), std::string::npos) << i;
    // A cookie kept from a token since changed goes, so that reloads do not count again.
    const std::string dropped = page->get_header_value("Set-Cookie");
    EXPECT_TRUE(dropped.starts_with("kwart_token=;")) << dropped;
    EXPECT_NE(dropped.find("Max-Age=0"), std::string::npos) << dropped;
  }
  // Locked out: the right cookie is not even compared, but the page still shows.
  const auto page = client.Get("/", right_cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("data-login=\"0\""), std::string::npos);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  httplib::Headers edit_headers = right_cookie;
  edit_headers.emplace("Origin", "http://" + served.web->host());
  const auto edit = client.Post("/api/edit", edit_headers, httplib::Params{{"action", "on"}});
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->status, 429) << edit->body;
  EXPECT_EQ(edit->get_header_value("Retry-After"), "60");
  EXPECT_FALSE(served.spool.exists("changes.log"));
  // The page of another address is signed in with the same cookie.
  const auto other = served.web->client_from("127.0.0.3").Get("/", right_cookie);
  ASSERT_TRUE(other);
  EXPECT_NE(other->body.find("data-login=\"1\""), std::string::npos);
  EXPECT_EQ(served.log.taken().size(), 1u);
}

// Guesses sent at once cannot slip past the count together: exactly five are compared.
TEST(WebLoginLimit, GuessesSentAtOnceAreCountedOneByOne) {
  Served served;
  const std::string own = "http://" + served.web->host();
  std::atomic<int> compared = 0;
  std::atomic<int> put_off = 0;
  std::vector<std::thread> guessers;
  // As many at once as the server has threads, each on its own connection.
  for (int i = 0; i < 8; ++i) {
    guessers.emplace_back([&] {
      httplib::Client client = served.web->client_from("127.0.0.2");
      for (int j = 0; j < 3; ++j) {
        const auto answer = client.Post("/login", httplib::Headers{{"Origin", own}},
                                        httplib::Params{{"token", std::string(guess)}});
        if (answer && answer->status == 403) ++compared;
        if (answer && answer->status == 429) ++put_off;
      }
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  EXPECT_EQ(compared.load(), 5);
  EXPECT_EQ(put_off.load(), 19);
  EXPECT_EQ(served.log.taken().size(), 1u);
}

TEST(WebLoginLimit, AFloodOfAddressesPushesOutTheOldestOnly) {
  LoginLimits login;
  login.addresses_kept = 8;
  Served served(login);
  const std::string own = "http://" + served.web->host();
  const auto try_login = [&](const std::string& from, std::string_view given) {
    return served.web->client_from(from).Post("/login", httplib::Headers{{"Origin", own}},
                                              httplib::Params{{"token", std::string(given)}});
  };
  for (const char* locked : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(try_login(locked, guess)->status, 403) << locked;
  }
  // Seven newer addresses fail once each: the table is full with the first one gone.
  for (int i = 0; i < 7; ++i) {
    const std::string from = "127.0.1." + std::to_string(10 + i);
    ASSERT_EQ(try_login(from, guess)->status, 403) << from;
  }
  EXPECT_EQ(try_login("127.0.0.2", token)->status, 303) << "the oldest address was dropped";
  EXPECT_EQ(try_login("127.0.0.3", token)->status, 429) << "a newer address was kept";
}

// The table itself, without a server in between.
TEST(LoginGuard, RemembersNoMoreAddressesThanItMayAndForgetsTheSettledOnes) {
  VirtualClock clock;
  LoginLimits limits;
  limits.addresses_kept = 1000;
  std::size_t logged = 0;
  LoginGuard guard(clock, limits, [&](std::string_view) { ++logged; });
  for (int i = 0; i < 100'000; ++i) {
    const std::string address = "10." + std::to_string(i / 65536) + "." +
                                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    ASSERT_EQ(guard.check(address, guess, token).outcome, LoginOutcome::wrong) << address;
    ASSERT_LE(guard.addresses_remembered(), limits.addresses_kept) << address;
  }
  EXPECT_EQ(guard.addresses_remembered(), limits.addresses_kept);
  // The newest are the ones still counted.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(guard.check("10.1.134.159", guess, token).outcome, LoginOutcome::wrong);
  }
  EXPECT_EQ(guard.check("10.1.134.159", token, token).outcome, LoginOutcome::locked_out);
  EXPECT_EQ(logged, 1u);
  // Once their window has passed, the next attempt forgets them.
  clock.advance(limits.failure_window_ms);
  EXPECT_EQ(guard.check("10.9.9.9", token, token).outcome, LoginOutcome::accepted);
  EXPECT_EQ(guard.addresses_remembered(), 1u) << "the locked-out address stays";
  EXPECT_EQ(guard.locked_for_seconds("10.1.134.159"), 0u);
  EXPECT_EQ(guard.check("10.1.134.159", guess, token).outcome, LoginOutcome::wrong);
  EXPECT_EQ(guard.locked_for_seconds("10.1.134.159"), 120u);
  EXPECT_EQ(logged, 2u);
}

TEST(LoginGuard, AddressesAreLimitedByHostOrIpv6Network) {
  struct Row {
    std::string_view remote;
    std::string_view key;
  };
  constexpr std::array rows{
      Row{"127.0.0.1", "127.0.0.1"},
      Row{"192.168.4.20", "192.168.4.20"},
      Row{"::ffff:192.168.4.20", "192.168.4.20"},
      Row{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      Row{"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      Row{"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      Row{"::1", "::/64"},
      Row{"", ""},
      Row{"not an address", "not an address"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(login_address_key(row.remote), row.key) << row.remote;
  }
}

TEST(WebAuth, TokenComparisonLooksAtTheWholeToken) {
  struct Row {
    std::string_view given;
    std::string_view expected;
    bool same;
  };
  constexpr std::array rows{
      Row{"abcdefghijklmnopq", "abcdefghijklmnopq", true},
      Row{"abcdefghijklmnop", "abcdefghijklmnopq", false},
      Row{"abcdefghijklmnopqr", "abcdefghijklmnopq", false},
      Row{"abcdefghijklmnopQ", "abcdefghijklmnopq", false},
      Row{"Abcdefghijklmnopq", "abcdefghijklmnopq", false},
      Row{{"abcdefghijklmnopq\0", 18}, "abcdefghijklmnopq", false},
      Row{"", "abcdefghijklmnopq", false},
      Row{"abcdefghijklmnopq", "", false},
      Row{"", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(same_token(row.given, row.expected), row.same)
        << "'" << row.given << "' against '" << row.expected << "'";
  }
}

}  // namespace
}  // namespace kwart
