#include "web/web_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <regex>
#include <thread>

#include "client/history_view.h"
#include "client/json_text.h"
#include "client/published_view.h"
#include "common/change_request.h"
#include "common/clock.h"
#include "common/content_file.h"
#include "common/job_deletion.h"
#include "common/job_file.h"
#include "common/version.h"
#include "web/queue_cache.h"
#include "web/web_auth.h"
#include "web/web_page.h"
#include "web/web_texts.h"

namespace kwart {

namespace {

// A fixed set of threads and a bounded queue of accepted connections: when it is full the
// listener waits, so the connections held stay bounded and the kernel's backlog holds the
// rest.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t queued) : limit_(queued) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < limit_ || closing_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (closing_ && workers_.empty()) return;
      closing_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || closing_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }

  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool closing_ = false;
};

constexpr std::string_view json_type = "application/json; charset=utf-8";

void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body + "\n", std::string(json_type));
}

void answer_error(httplib::Response& res, int status, std::string_view message) {
  answer_json(res, status, "{\"error\":" + json_string(message) + "}");
}

// The answer to a request the routes do not take (httplib's own refusals among them).
std::string_view error_text(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 413:
      return "request too large";
    case 414:
      return "URL too long";
    default:
      return "request refused";
  }
}

std::int64_t now_seconds() {
  return SystemClock().epoch_seconds();
}

// Status readers here never wait: a status.log caught unreadable is read again at the next
// poll, while the retries would hold a thread for ten seconds.
void no_pause(int) {}

const PlotRoom* room_named(const std::vector<PlotRoom>& rooms, const httplib::Request& req) {
  if (rooms.empty()) return nullptr;
  if (!req.has_param("plotter")) return &rooms.front();
  const std::string wanted = req.get_param_value("plotter");
  for (const PlotRoom& room : rooms) {
    if (room.name == wanted) return &room;
  }
  return nullptr;
}

// The room's directory, opened anew; an error answer when it is gone.
std::optional<SpoolDir> open_room(const PlotRoom* room, httplib::Response& res) {
  if (!room) {
    answer_error(res, 404, "no such plotter");
    return std::nullopt;
  }
  std::optional<SpoolDir> dir = SpoolDir::open(room->path);
  if (!dir) answer_error(res, 503, "the spool directory cannot be opened");
  return dir;
}

constexpr std::size_t history_attempts_shown = 50;
constexpr std::size_t page_attempts_shown = 5;

std::string room_json(const PlotRoom& room, QueueCache& cache, bool png) {
  std::string text = "{\"name\":" + json_string(room.name);
  const std::optional<SpoolDir> dir = SpoolDir::open(room.path);
  if (!dir) return text + ",\"error\":" + json_string("the spool directory cannot be opened") + "}";
  const std::int64_t now = now_seconds();
  const Settings settings = current_settings(*dir);
  const StatusView view = read_status_view(*dir, no_pause, now, &cache.get(*dir, settings)->queue);
  if (view.reading.condition == StatusCondition::unreadable) {
    return text + ",\"error\":" + json_string("status.log cannot be read") + "}";
  }
  text += ",\"status\":" + status_json(view);
  text += ",\"queue\":" + queue_json(view.queue, view.running);
  std::int32_t current_estimate = 0;
  if (view.has_job) {
    const JobData job = read_job_data(*dir, view.reading.status.job);
    current_estimate = byte_estimate(view.settings, job.size);
  }
  text += ",\"current_estimate_seconds\":" +
          (view.has_job ? json_number(std::int64_t{current_estimate}) : std::string("null"));
  const PaperToday today = paper_today(*dir, now);
  text += ",\"paper_today_m\":" + json_number(total_length_mm_exact(today.paper_m));
  text += ",\"plots_today\":" + json_number(std::int64_t{today.plots});
  // The last attempts for the page, newest first.
  text += ",\"history\":" +
          history_json(read_history(*dir).entries, HistoryGrouping::none, "", page_attempts_shown);
  text += ",\"previews\":true";
  text += std::string(",\"preview_png\":") + (png ? "true" : "false");
  text += "}";
  return text;
}

struct EditAction {
  std::string_view word;
  RequestKind kind;
};
constexpr EditAction edit_actions[] = {
    {"up", RequestKind::move_up},        {"down", RequestKind::move_down},
    {"top", RequestKind::move_to_head},  {"pause", RequestKind::insert_stop},
    {"delete", RequestKind::delete_job}, {"on", RequestKind::plotting_on},
    {"off", RequestKind::plotting_off},
};

// Sent in place of a token cookie that is wrong.
std::string dropped_cookie() {
  return std::string(token_cookie_name) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
}

void answer_locked_out(httplib::Response& res, const LoginVerdict& verdict) {
  const std::string seconds = std::to_string(verdict.retry_after_seconds);
  res.set_header("Retry-After", seconds);
  answer_error(res, 429, "too many wrong tokens from this address: try again in " + seconds + " s");
}

EditOrigin origin_of(const httplib::Request& req, std::string& host, std::string& origin,
                     std::string& referer, std::string& site) {
  host = req.get_header_value("Host");
  origin = req.get_header_value("Origin");
  referer = req.get_header_value("Referer");
  site = req.get_header_value("Sec-Fetch-Site");
  return EditOrigin{host, origin, referer, site};
}

}  // namespace

WebServer::WebServer(std::vector<PlotRoom> rooms, std::optional<std::string> token,
                     WebLimits limits, PngEncoder png, WebServices services)
    : rooms_(std::move(rooms)),
      token_(std::move(token)),
      limits_(limits),
      login_guard_(
          services.clock ? *services.clock : system_clock_, limits.login,
          services.log
              ? std::move(services.log)
              : [](std::string_view line) { std::cerr << "kwartweb: " << line << std::endl; }),
      previews_(limits.previews, png),
      http_(std::make_unique<httplib::Server>()) {
  for (std::size_t i = 0; i < rooms_.size(); ++i) {
    caches_.push_back(std::make_unique<QueueCache>());
  }
  httplib::Server& http = *http_;
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(limits_.payload_max);
  http.set_read_timeout(limits_.timeout_seconds, 0);
  http.set_write_timeout(limits_.timeout_seconds, 0);
  http.set_keep_alive_timeout(limits_.timeout_seconds);
  http.set_keep_alive_max_count(100);
  const std::size_t threads = limits_.threads;
  const std::size_t queued = limits_.queued;
  http.new_task_queue = [threads, queued] { return new BoundedPool(threads, queued); };
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "same-origin"},
                            {"X-Frame-Options", "DENY"}});
  http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answer_error(res, res.status, error_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  add_routes();
}

WebServer::~WebServer() = default;

std::optional<int> WebServer::bind(const std::string& host, int port) {
  if (port == 0) {
    const int bound = http_->bind_to_any_port(host);
    if (bound <= 0) return std::nullopt;
    return bound;
  }
  if (!http_->bind_to_port(host, port)) return std::nullopt;
  return port;
}

bool WebServer::run() {
  {
    std::lock_guard lock(refresh_mutex_);
    stopping_ = false;
  }
  std::thread refresher([this] { refresh_queues(); });
  const bool served = http_->listen_after_bind();
  {
    std::lock_guard lock(refresh_mutex_);
    stopping_ = true;
  }
  refresh_wake_.notify_all();
  refresher.join();
  return served;
}

void WebServer::stop() {
  http_->stop();
}

void WebServer::refresh_queues() {
  std::unique_lock lock(refresh_mutex_);
  // Only job files rewritten in place are left to notice here: a few poll periods will do.
  while (!refresh_wake_.wait_for(lock, std::chrono::milliseconds(5 * limits_.poll_ms),
                                 [this] { return stopping_; })) {
    lock.unlock();
    for (std::size_t i = 0; i < rooms_.size(); ++i) {
      const std::optional<SpoolDir> dir = SpoolDir::open(rooms_[i].path);
      if (dir) caches_[i]->refresh(*dir, current_settings(*dir), std::chrono::seconds(30));
    }
    lock.lock();
  }
}

std::optional<WebServer::Credential> WebServer::check_credential(const httplib::Request& req) {
  if (!token_) return std::nullopt;
  const std::string authorization = req.get_header_value("Authorization");
  constexpr std::string_view bearer = "Bearer ";
  const std::string cookies = req.get_header_value("Cookie");
  std::string_view given;
  bool cookie = false;
  if (authorization.starts_with(bearer)) {
    given = std::string_view(authorization).substr(bearer.size());
  } else if (const std::optional<std::string_view> value =
                 cookie_value(cookies, token_cookie_name)) {
    given = *value;
    cookie = true;
  } else {
    return std::nullopt;
  }
  return Credential{cookie, login_guard_.check(login_address_key(req.remote_addr), given, *token_)};
}

QueueCache& WebServer::cache_of(const httplib::Request& req) {
  const PlotRoom* room = room_named(rooms_, req);
  return *caches_[room ? static_cast<std::size_t>(room - rooms_.data()) : 0];
}

void WebServer::add_routes() {
  httplib::Server& http = *http_;

  http.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    // A locked-out address sees the page signed out; a wrong cookie (kept from a token
    // since changed) is dropped, so that reloading the page does not count again.
    const std::optional<Credential> credential = check_credential(req);
    const bool signed_in = credential && credential->verdict.outcome == LoginOutcome::accepted;
    if (credential && credential->cookie && credential->verdict.outcome == LoginOutcome::wrong) {
      res.set_header("Set-Cookie", dropped_cookie());
    }
    const PageLanguage language = language_from_accept(req.get_header_value("Accept-Language"));
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Language", std::string(language_tag(language)));
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                   "connect-src 'self'; form-action 'self'; base-uri 'none'; "
                   "frame-ancestors 'none'");
    res.set_content(page_html(language, token_.has_value(), signed_in), "text/html; charset=utf-8");
  });
  http.Get("/page.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(page_css()), "text/css; charset=utf-8");
  });
  http.Get("/page.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(page_script()), "text/javascript; charset=utf-8");
  });

  http.Get("/api/plotters", [this](const httplib::Request&, httplib::Response& res) {
    std::string text = "{\"version\":" + json_string(program_version) + ",\"plotters\":[";
    for (std::size_t i = 0; i < rooms_.size(); ++i) {
      if (i > 0) text += ',';
      text += room_json(rooms_[i], *caches_[i], previews_.draws_png());
    }
    text += "]}";
    answer_json(res, 200, text);
  });
  http.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) {
    const std::optional<SpoolDir> dir = open_room(room_named(rooms_, req), res);
    if (!dir) return;
    const Settings settings = current_settings(*dir);
    const StatusView view =
        read_status_view(*dir, no_pause, now_seconds(), &cache_of(req).get(*dir, settings)->queue);
    if (view.reading.condition == StatusCondition::unreadable) {
      answer_error(res, 503, "status.log cannot be read");
      return;
    }
    answer_json(res, 200, status_json(view));
  });
  http.Get("/api/queue", [this](const httplib::Request& req, httplib::Response& res) {
    const std::optional<SpoolDir> dir = open_room(room_named(rooms_, req), res);
    if (!dir) return;
    const Settings settings = current_settings(*dir);
    const std::shared_ptr<const CachedQueue> cached = cache_of(req).get(*dir, settings);
    if (cached->queue.read == ContentRead::unreadable) {
      answer_error(res, 503, "content.log exists but cannot be read");
      return;
    }
    const bool running = server_presence(*dir, settings, now_seconds()) == ServerPresence::running;
    // Sent from the cached text itself: a long queue is not copied for every answer.
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    const std::size_t size = cached->json(running).size();
    res.set_content_provider(
        size, std::string(json_type),
        [cached, running](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::string& body = cached->json(running);
          if (offset >= body.size()) return false;
          return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        });
  });
  // The same as `kwartctl history --json`, with ?since=YYYY-MM-DD and ?by=user|day|month.
  http.Get("/api/history", [this](const httplib::Request& req, httplib::Response& res) {
    const std::optional<SpoolDir> dir = open_room(room_named(rooms_, req), res);
    if (!dir) return;
    const std::optional<HistoryGrouping> by = history_grouping(req.get_param_value("by"));
    const std::string since = req.get_param_value("since");
    if (!by || (!since.empty() && !is_history_date(since))) {
      answer_error(res, 400, "by takes user, day or month; since a date as YYYY-MM-DD");
      return;
    }
    answer_json(res, 200,
                history_json(read_history(*dir).entries, *by, since, history_attempts_shown));
  });
  // The name is checked first, so that nothing but a current job of the queue can ever be
  // looked up, and its files are opened through the spool directory only.
  http.Get(R"(/preview/(.+)\.(svg|png))",
           [this](const httplib::Request& req, httplib::Response& res) {
             const std::optional<SpoolDir> dir = open_room(room_named(rooms_, req), res);
             if (!dir) return;
             const std::optional<std::string> entry =
                 current_entry(*dir, req.matches[1].str(), /*jobs_only=*/true);
             if (!entry) {
               answer_error(res, 404, "no such job in the queue");
               return;
             }
             const bool png = req.matches[2] == "png";
             int width = default_web_preview_width;
             if (png) {
               const std::optional<int> asked = web_preview_width(req.get_param_value("width"));
               if (!asked) {
                 answer_error(res, 400,
                              "width must be a whole number of pixels from " +
                                  std::to_string(min_web_preview_width) + " to " +
                                  std::to_string(max_web_preview_width));
                 return;
               }
               width = *asked;
             }
             if (png && !previews_.draws_png()) {
               answer_error(res, 501,
                            "PNG pictures need the desktop build (kwartweb built with Qt); ask "
                            "for .svg instead");
               return;
             }
             const PreviewAnswer answer =
                 previews_.get(*dir, *entry, png ? PreviewFormat::png : PreviewFormat::svg, width,
                               req.get_header_value("If-None-Match"));
             switch (answer.outcome) {
               case PreviewOutcome::unreadable:
                 answer_error(res, 404, "the plot file of this job cannot be opened");
                 return;
               case PreviewOutcome::read_failed:
                 answer_error(res, 500, "the plot file of this job cannot be read");
                 return;
               case PreviewOutcome::not_drawn:
                 answer_error(res, 500, "the picture cannot be drawn");
                 return;
               case PreviewOutcome::not_modified:
               case PreviewOutcome::picture:
                 break;
             }
             // Kept by the browser, but asked for again each time: the same name may stand
             // for a rewritten file; an unchanged one is answered with 304 and no body.
             res.set_header("Cache-Control", "no-cache");
             res.set_header("ETag", answer.etag);
             if (answer.outcome == PreviewOutcome::not_modified) {
               res.status = 304;
               return;
             }
             const std::shared_ptr<const PreviewPicture> picture = answer.picture;
             if (picture->truncated) res.set_header("X-Preview-Truncated", "1");
             // An SVG opened on its own runs in no context of the page's.
             if (!png) res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
             res.status = 200;
             // Sent from the kept picture itself, not a copy per answer.
             res.set_content_provider(
                 picture->body.size(), png ? "image/png" : "image/svg+xml",
                 [picture](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                   const std::string& body = picture->body;
                   if (offset >= body.size()) return false;
                   return sink.write(body.data() + offset, std::min(length, body.size() - offset));
                 });
           });

  http.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    std::string tag;
    for (const PlotRoom& room : rooms_) {
      const std::optional<SpoolDir> dir = SpoolDir::open(room.path);
      tag += dir ? change_tag(*dir) : std::string("gone");
      tag += '|';
    }
    answer_json(res, 200,
                "{\"tag\":" + json_string(tag) +
                    ",\"poll_ms\":" + json_number(std::int64_t{limits_.poll_ms}) + "}");
  });

  http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
    std::string host, origin, referer, site;
    if (!token_) {
      answer_error(res, 403, "edits are switched off");
      return;
    }
    if (!from_own_origin(origin_of(req, host, origin, referer, site), false)) {
      answer_error(res, 403, "refused: the request does not come from this page");
      return;
    }
    const LoginVerdict verdict = login_guard_.check(login_address_key(req.remote_addr),
                                                    req.get_param_value("token"), *token_);
    if (verdict.outcome == LoginOutcome::locked_out) {
      answer_locked_out(res, verdict);
      return;
    }
    if (verdict.outcome == LoginOutcome::wrong) {
      answer_error(res, 403, "wrong token");
      return;
    }
    res.set_header("Set-Cookie", std::string(token_cookie_name) + "=" + *token_ +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);
  });

  http.Post("/api/edit", [this](const httplib::Request& req, httplib::Response& res) {
    if (!token_) {
      answer_error(res, 403, "edits are switched off (start kwartweb with --allow-edits)");
      return;
    }
    const std::optional<Credential> credential = check_credential(req);
    if (credential && credential->verdict.outcome == LoginOutcome::locked_out) {
      answer_locked_out(res, credential->verdict);
      return;
    }
    if (!credential || credential->verdict.outcome != LoginOutcome::accepted) {
      if (credential && credential->cookie) res.set_header("Set-Cookie", dropped_cookie());
      answer_error(res, 403, "a valid token is needed");
      return;
    }
    const bool by_bearer = !credential->cookie;
    std::string host, origin, referer, site;
    if (!from_own_origin(origin_of(req, host, origin, referer, site), by_bearer)) {
      answer_error(res, 403, "refused: the request does not come from this page");
      return;
    }
    const std::optional<SpoolDir> dir = open_room(room_named(rooms_, req), res);
    if (!dir) return;
    const std::string action = req.get_param_value("action");
    const EditAction* chosen = nullptr;
    for (const EditAction& candidate : edit_actions) {
      if (candidate.word == action) chosen = &candidate;
    }
    if (!chosen) {
      answer_error(res, 400, "unknown action");
      return;
    }
    std::string entry;
    if (names_an_entry(chosen->kind)) {
      const std::optional<std::string> found =
          current_entry(*dir, req.get_param_value("entry"), /*jobs_only=*/false);
      if (!found) {
        answer_error(res, 404, "no such entry in the queue");
        return;
      }
      if (found->size() > max_request_entry) {
        answer_error(res, 400, "the entry's name is too long for a change request");
        return;
      }
      entry = *found;
    }
    const ChangeRequest request{chosen->kind, entry};
    if (!append_change_request(*dir, request, default_pause)) {
      answer_error(res, 500, "the request cannot be written to changes.log");
      return;
    }
    // As kwartctl does: the files go only once the request is written.
    if (request.kind == RequestKind::delete_job && !is_stop_marker(entry)) {
      delete_job_files(*dir, entry);
    }
    answer_json(res, 200,
                "{\"sent\":" + json_string(format_change_request(request).value_or("")) + "}");
  });
}

// --- the program ------------------------------------------------------------------------

namespace {

constexpr std::string_view usage =
    "Usage: kwartweb -C DIR [-C DIR ...] [--listen HOST:PORT] [--allow-edits TOKENFILE]\n"
    "Shows the plot queues of kwart servers as a web page and as JSON.\n"
    "\n"
    "  -C DIR                  a spool directory (give one per plotter)\n"
    "  --listen HOST:PORT      where to listen (default 127.0.0.1:8631; port 0: any free)\n"
    "  --allow-edits FILE      let the page move, pause and delete entries and switch\n"
    "                          plotting, for whoever gives the token in FILE\n"
    "  --help, --version\n";

}  // namespace

int kwartweb_main(int argc, char** argv, PngEncoder png) {
  std::vector<std::string> dirs;
  std::string listen = "127.0.0.1:8631";
  std::optional<std::string> token_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "kwartweb " << program_version << "\n";
      return 0;
    }
    if ((arg == "-C" || arg == "--listen" || arg == "--allow-edits") && !has_value) {
      std::cerr << "kwartweb: " << arg << " needs a value\n";
      return 2;
    }
    if (arg == "-C") {
      dirs.emplace_back(argv[++i]);
    } else if (arg.starts_with("-C")) {
      dirs.emplace_back(arg.substr(2));
    } else if (arg == "--listen") {
      listen = argv[++i];
    } else if (arg == "--allow-edits") {
      token_file = argv[++i];
    } else {
      std::cerr << "kwartweb: unknown argument '" << arg << "'\n" << usage;
      return 2;
    }
  }
  if (dirs.empty()) {
    std::cerr << "kwartweb: give at least one spool directory with -C DIR\n" << usage;
    return 2;
  }
  const std::size_t colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos) {
    const std::string digits = listen.substr(colon + 1);
    if (!digits.empty() && digits.size() <= 5 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      port = std::stoi(digits);
    }
  }
  std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port < 0 || port > 65535 || host.empty()) {
    std::cerr << "kwartweb: --listen takes HOST:PORT, e.g. 127.0.0.1:8631\n";
    return 2;
  }
  std::string problem;
  std::optional<std::vector<PlotRoom>> rooms = name_plot_rooms(dirs, problem);
  if (!rooms) {
    std::cerr << "kwartweb: " << problem << "\n";
    return 2;
  }
  std::optional<std::string> token;
  if (token_file) {
    token = read_token_file(*token_file, problem);
    if (!token) {
      std::cerr << "kwartweb: " << problem << "\n";
      return 2;
    }
  }
  WebServer server(std::move(*rooms), std::move(token), WebLimits{}, png);
  const std::optional<int> bound = server.bind(host, port);
  if (!bound) {
    std::cerr << "kwartweb: cannot listen on " << listen << "\n";
    return 1;
  }
  const bool v6 = host.find(':') != std::string::npos;
  if (!host.starts_with("127.") && host != "::1" && host != "localhost") {
    std::cerr << "kwartweb: warning: listening beyond this machine: whoever reaches " << listen
              << " sees the queues\n";
  }
  std::cout << "kwartweb: listening on http://" << (v6 ? "[" : "") << host << (v6 ? "]" : "") << ":"
            << *bound << "/" << (token_file ? " (edits allowed with the token)" : "") << std::endl;
  return server.run() ? 0 : 1;
}

}  // namespace kwart
