// kwartweb's HTTP side: the routes of the status page and its JSON API over the plot rooms.
//
//   GET  /                     the page (language from Accept-Language)
//   GET  /page.css, /page.js   its style sheet and script
//   GET  /api/plotters         every room: {"name", "status", "queue", ..., "previews",
//                              "preview_png"} for the page
//   GET  /api/status, /api/queue   the JSON of `kwartctl status|queue --json` for the room
//                              ?plotter=NAME (the first without it)
//   GET  /api/history          `kwartctl history --json`: sums (?by=, ?since=) and last attempts
//   GET  /preview/ENTRY.svg, /preview/ENTRY.png?width=N   a picture of a queue entry (404
//                              for a name that is no current job; PNG 16 to 2048 pixels wide,
//                              256 without width, 501 in a build without a PNG encoder);
//                              with an ETag, so the browser asks again but is sent nothing
//                              while the plot files stay as they are
//   GET  /events               {"tag", "poll_ms"}: the tag changes with every file shown
//   POST /login                form field token: sets the token cookie
//   POST /api/edit             plotter, action (up, down, top, pause, delete, on, off), entry
//
// Edits are refused (403) unless a token was given, the request carries it and comes from
// the page's own origin. Wrong tokens are limited per client address (LoginGuard): a locked
// out address is answered 429 with Retry-After, by /login and /api/edit, and shown the page
// signed out. Errors answer {"error": "..."}.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "web/login_guard.h"
#include "web/plot_room.h"
#include "web/preview_cache.h"
#include "web/queue_cache.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace kwart {

struct WebLimits {
  std::size_t payload_max = 64 * 1024;  // request bodies
  std::size_t threads = 8;              // requests served at once
  std::size_t queued = 64;              // accepted connections waiting for a thread
  int timeout_seconds = 5;              // each read and write
  int poll_ms = 1000;                   // how often the page asks /events
  PreviewLimits previews;               // pictures of queue entries
  LoginLimits login;                    // wrong tokens per client address
};

// Where the sign-in limits read the time and tell of their lock-outs. Null: the system clock,
// standard error. A clock given must outlive the server.
struct WebServices {
  Clock* clock = nullptr;
  LoginGuard::Log log;
};

class WebServer {
 public:
  // `token`: edits allowed with it; nullopt: edits off. `png`: the encoder of PNG pictures
  // (null: SVG only).
  WebServer(std::vector<PlotRoom> rooms, std::optional<std::string> token, WebLimits limits = {},
            PngEncoder png = nullptr, WebServices services = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds `host`:`port` (0: a free port). The port bound, or nullopt.
  [[nodiscard]] std::optional<int> bind(const std::string& host, int port);
  // Serves until stop(); false when it could not.
  bool run();
  void stop();

 private:
  void add_routes();
  // The queue cache of the room the request names (called after the room was found).
  QueueCache& cache_of(const httplib::Request& req);
  // How the token the request carries (a bearer token, else the cookie) fares with the
  // login guard; nullopt when it carries none (then nothing is counted).
  struct Credential {
    bool cookie = false;  // else a bearer token
    LoginVerdict verdict;
  };
  [[nodiscard]] std::optional<Credential> check_credential(const httplib::Request& req);

  std::vector<PlotRoom> rooms_;
  std::optional<std::string> token_;
  WebLimits limits_;
  SystemClock system_clock_;  // when no clock was given
  LoginGuard login_guard_;
  // Reads the queues anew once a poll period while run() serves.
  void refresh_queues();

  std::vector<std::unique_ptr<QueueCache>> caches_;  // one per room
  PreviewCache previews_;                            // of all rooms: keyed by file identity
  std::mutex refresh_mutex_;
  std::condition_variable refresh_wake_;
  bool stopping_ = false;
  std::unique_ptr<httplib::Server> http_;
};

// The command line: kwartweb -C DIR [-C DIR ...] [--listen HOST:PORT] [--allow-edits FILE].
// Gives the exit code of the program. `png`: as for WebServer.
int kwartweb_main(int argc, char** argv, PngEncoder png = nullptr);

}  // namespace kwart
