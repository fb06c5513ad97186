// A kwartweb served in the test process on a free loopback port, over a temporary spool
// directory, and the library's own client to ask it.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "web/plot_room.h"
#include "web/web_server.h"

namespace kwart::test {

class ServedWeb {
 public:
  ServedWeb(const std::vector<std::string>& dirs, std::optional<std::string> token,
            WebLimits limits = {}, PngEncoder png = nullptr, WebServices services = {}) {
    std::string problem;
    std::optional<std::vector<PlotRoom>> rooms = name_plot_rooms(dirs, problem);
    if (!rooms) return;
    server_ = std::make_unique<WebServer>(std::move(*rooms), std::move(token), limits, png,
                                          std::move(services));
    const std::optional<int> bound = server_->bind("127.0.0.1", 0);
    if (!bound) return;
    port_ = *bound;
    thread_ = std::thread([this] { server_->run(); });
    // stop() only ends a server that listens: wait until it answers.
    for (int i = 0; i < 500 && !client().Get("/events"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~ServedWeb() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  ServedWeb(const ServedWeb&) = delete;
  ServedWeb& operator=(const ServedWeb&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool serving() const { return thread_.joinable(); }
  [[nodiscard]] httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    client.set_url_encode(false);
    return client;
  }
  // A client whose connections come from `address` (any of 127.0.0.0/8 on Linux).
  [[nodiscard]] httplib::Client client_from(const std::string& address) const {
    httplib::Client from = client();
    from.set_interface(address);
    return from;
  }
  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<WebServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kwart::test
