// Edits from the page: only with the token, only from the page's own origin, and then the
// very change requests (and file deletions) kwartctl makes.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string_view>
#include <vector>

#include "client/kwartctl.h"
#include "web/web_auth.h"
#include "web_fixture.h"

namespace kwart {
namespace {

constexpr std::string_view token = "s3cret-token-0123456789";

void fill(const test::TempDir& spool) {
  spool.write("kwart.ini", "[KWART]\nNAME=Halle\nACTIVE=1\n");
  spool.write("A.PLT", "a");
  spool.write("A.job", "[DATA]\nUSER=anna\n");
  spool.write("B.PLT", "b");
  spool.write("B.job", "[DATA]\nUSER=bert\n");
  spool.write("content.log", "A.PLT\n--------- Stop\nB.PLT\n");
}

int kwartctl(const std::string& dir, std::vector<std::string_view> words) {
  std::vector<std::string_view> args = {"-C", dir, "-y"};
  args.insert(args.end(), words.begin(), words.end());
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  return kwartctl_main(args, out, err, in, false);
}

enum class Credential { none, bearer, wrong_bearer, cookie, wrong_cookie };
enum class From { nowhere, own_origin, other_origin, own_referer, other_referer, cross_site };

struct EditCase {
  std::string_view what;
  bool edits_on;
  Credential credential;
  From from;
  std::string_view entry;
  int status;
};
constexpr std::array edit_cases{
    EditCase{"edits off", false, Credential::bearer, From::nowhere, "A.PLT", 403},
    EditCase{"no token", true, Credential::none, From::own_origin, "A.PLT", 403},
    EditCase{"wrong bearer token", true, Credential::wrong_bearer, From::nowhere, "A.PLT", 403},
    EditCase{"wrong cookie", true, Credential::wrong_cookie, From::own_origin, "A.PLT", 403},
    EditCase{"script with bearer token", true, Credential::bearer, From::nowhere, "A.PLT", 200},
    EditCase{"bearer from another origin", true, Credential::bearer, From::other_origin, "A.PLT",
             403},
    EditCase{"page with cookie", true, Credential::cookie, From::own_origin, "A.PLT", 200},
    EditCase{"page with cookie, referer only", true, Credential::cookie, From::own_referer, "A.PLT",
             200},
    EditCase{"cookie without any origin", true, Credential::cookie, From::nowhere, "A.PLT", 403},
    EditCase{"cookie, another origin", true, Credential::cookie, From::other_origin, "A.PLT", 403},
    EditCase{"cookie, another referer", true, Credential::cookie, From::other_referer, "A.PLT",
             403},
    EditCase{"cookie, cross-site fetch", true, Credential::cookie, From::cross_site, "A.PLT", 403},
    EditCase{"entry not in the queue", true, Credential::bearer, From::nowhere, "C.PLT", 404},
    EditCase{"entry that is a path", true, Credential::bearer, From::nowhere, "../A.PLT", 404},
};

TEST(WebEdits, NeedTheTokenAndThePagesOwnOrigin) {
  for (const EditCase& row : edit_cases) {
    test::TempDir spool;
    fill(spool);
    test::ServedWeb web({spool.path()},
                        row.edits_on ? std::optional<std::string>(token) : std::nullopt);
    httplib::Client client = web.client();
    httplib::Headers headers;
    const std::string own = "http://" + web.host();
    switch (row.credential) {
      case Credential::none:
        break;
      case Credential::bearer:
        headers.emplace("Authorization", "Bearer " + std::string(token));
        break;
      case Credential::wrong_bearer:
        headers.emplace("Authorization", "Bearer " + std::string(token) + "x");
        break;
      case Credential::cookie:
        headers.emplace("Cookie", "other=1; kwart_token=" + std::string(token));
        break;
      case Credential::wrong_cookie:
        headers.emplace("Cookie", "kwart_token=" + std::string(token.substr(1)));
        break;
    }
    switch (row.from) {
      case From::nowhere:
        break;
      case From::own_origin:
        headers.emplace("Origin", own);
        headers.emplace("Sec-Fetch-Site", "same-origin");
        break;
      case From::other_origin:
        headers.emplace("Origin", "http://evil.example");
        break;
      case From::own_referer:
        headers.emplace("Referer", own + "/");
        break;
      case From::other_referer:
        headers.emplace("Referer", "http://evil.example/" + web.host() + "/");
        break;
      case From::cross_site:
        headers.emplace("Origin", own);
        headers.emplace("Sec-Fetch-Site", "cross-site");
        break;
    }
    const httplib::Params form{{"action", "up"}, {"entry", std::string(row.entry)}};
    const auto answer = client.Post("/api/edit", headers, form);
    ASSERT_TRUE(answer) << row.what;
    EXPECT_EQ(answer->status, row.status) << row.what << ": " << answer->body;
    EXPECT_EQ(answer->body.find(token), std::string::npos) << row.what << ": token echoed";
    if (row.status == 200) {
      EXPECT_EQ(spool.read("changes.log"), "UP  A.PLT\n") << row.what;
    } else {
      EXPECT_FALSE(spool.exists("changes.log")) << row.what;
    }
  }
}

// The same edit from the page and from kwartctl leaves the same files behind.
struct SameCase {
  std::string_view action;
  std::string_view entry;
  std::vector<std::string_view> kwartctl_words;
};

TEST(WebEdits, WriteTheSameRequestsAndDeletionsAsKwartctl) {
  const std::array cases{
      SameCase{"up", "b.plt", {"up", "b.plt"}},
      SameCase{"down", "A.PLT", {"down", "A.PLT"}},
      SameCase{"top", "B.PLT", {"top", "B.PLT"}},
      SameCase{"pause", "B.PLT", {"pause", "B.PLT"}},
      SameCase{"delete", "A.PLT", {"delete", "A.PLT"}},
      SameCase{"delete", "--------- Stop", {"delete", "--", "--------- Stop"}},
      SameCase{"on", "", {"on"}},
      SameCase{"off", "", {"off"}},
  };
  for (const SameCase& row : cases) {
    test::TempDir by_page;
    test::TempDir by_kwartctl;
    fill(by_page);
    fill(by_kwartctl);
    ASSERT_EQ(kwartctl(by_kwartctl.path(), row.kwartctl_words), 0) << row.action;
    test::ServedWeb web({by_page.path()}, std::string(token));
    httplib::Client client = web.client();
    const httplib::Headers headers{{"Authorization", "Bearer " + std::string(token)}};
    const auto answer = client.Post(
        "/api/edit", headers,
        httplib::Params{{"action", std::string(row.action)}, {"entry", std::string(row.entry)}});
    ASSERT_TRUE(answer) << row.action;
    EXPECT_EQ(answer->status, 200) << row.action << ": " << answer->body;
    EXPECT_EQ(by_page.read("changes.log"), by_kwartctl.read("changes.log")) << row.action;
    for (const char* name : {"A.PLT", "A.job", "B.PLT", "B.job"}) {
      EXPECT_EQ(by_page.exists(name), by_kwartctl.exists(name)) << row.action << " " << name;
    }
  }
}

TEST(WebEdits, LoginSetsTheCookieOnlyForTheRightTokenFromThePage) {
  test::TempDir spool;
  fill(spool);
  test::ServedWeb web({spool.path()}, std::string(token));
  httplib::Client client = web.client();
  const std::string own = "http://" + web.host();
  const auto wrong = client.Post("/login", httplib::Headers{{"Origin", own}},
                                 httplib::Params{{"token", "not-the-token-at-all"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  const auto foreign = client.Post("/login", httplib::Headers{{"Origin", "http://evil.example"}},
                                   httplib::Params{{"token", std::string(token)}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  const auto right = client.Post("/login", httplib::Headers{{"Origin", own}},
                                 httplib::Params{{"token", std::string(token)}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  const std::string cookie = right->get_header_value("Set-Cookie");
  ASSERT_FALSE(cookie.empty());
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  // With the cookie the page shows its edit controls.
  const auto page =
      client.Get("/", httplib::Headers{{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("data-login=\"1\""), std::string::npos)
      << cookie << page->body.substr(0, 400);
}

TEST(WebEdits, OversizedRequestsAreRefused) {
  test::TempDir spool;
  fill(spool);
  test::ServedWeb web({spool.path()}, std::string(token));
  httplib::Client client = web.client();
  const std::string body(200 * 1024, 'a');
  const auto answer =
      client.Post("/api/edit", httplib::Headers{{"Authorization", "Bearer " + std::string(token)}},
                  "action=up&entry=" + body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  EXPECT_FALSE(spool.exists("changes.log"));
}

TEST(WebAuth, TokensCompareWholeAndTheTokenFileIsChecked) {
  EXPECT_TRUE(same_token("abcdefghijklmnopq", "abcdefghijklmnopq"));
  EXPECT_FALSE(same_token("abcdefghijklmnop", "abcdefghijklmnopq"));
  EXPECT_FALSE(same_token("abcdefghijklmnopqr", "abcdefghijklmnopq"));
  EXPECT_FALSE(same_token("", ""));
  test::TempDir dir;
  std::string problem;
  dir.write("good", "  s3cret-token-0123456789 \n");
  EXPECT_EQ(read_token_file(dir.file("good"), problem).value_or(""), "s3cret-token-0123456789");
  dir.write("short", "abc\n");
  EXPECT_FALSE(read_token_file(dir.file("short"), problem));
  dir.write("cookie-breaking", "abcdefghij;klmnopqrstu\n");
  EXPECT_FALSE(read_token_file(dir.file("cookie-breaking"), problem));
  EXPECT_FALSE(read_token_file(dir.file("missing"), problem));
}

}  // namespace
}  // namespace kwart
