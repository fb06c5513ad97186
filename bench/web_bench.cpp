// /api/queue of kwartweb on a large queue against the same JSON served as a static file by
// the same HTTP library, over loopback:
//
//   kwart_bench_web [ENTRIES] [REQUESTS] [PAIRS]     (defaults 10000, 300, 5)
//
// Builds a spool directory of ENTRIES jobs (plot file and job file each) in a temporary
// directory, then runs PAIRS pairs A B (kwartweb, static file), each REQUESTS requests over
// one keep-alive connection after a warm-up, and prints per run the requests per second and
// the 99th-percentile latency, then the medians and the median ratio of the pairs.
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "web/plot_room.h"
#include "web/web_server.h"

namespace {

struct Run {
  double per_second = 0.0;
  double p99_ms = 0.0;
};

Run measure(int port, const char* path, int requests) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  for (int i = 0; i < 10; ++i) client.Get(path);
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(requests));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto before = std::chrono::steady_clock::now();
    const auto answer = client.Get(path);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "request failed\n");
      std::exit(1);
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto p99 = static_cast<std::size_t>(0.99 * static_cast<double>(latencies.size() - 1));
  return {requests / seconds, latencies[p99]};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 300;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 5;
  char pattern[] = "/tmp/kwart_web_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path root = pattern;
  const std::filesystem::path spool = root / "spool";
  const std::filesystem::path files = root / "static";
  std::filesystem::create_directories(spool);
  std::filesystem::create_directories(files);
  {
    std::ofstream content(spool / "content.log");
    for (int i = 0; i < entries; ++i) {
      const std::string name = "JOB" + std::to_string(100000 + i);
      content << name << ".PLT\n";
      std::ofstream(spool / (name + ".PLT")) << "IN;SP1;PD100,100;PU;";
      std::ofstream(spool / (name + ".job"))
          << "[DATA]\nUSER=Anna Berger\nPAPERLENGTH=" << (500 + i % 700) << "\nSCALE=1:50\n";
    }
  }
  std::ofstream(spool / "kwart.ini") << "[KWART]\nNAME=Bench\nACTIVE=1\n";
  std::ofstream(spool / "status.log") << "    0\n \n                   0\n";

  std::string problem;
  std::optional<std::vector<kwart::PlotRoom>> rooms =
      kwart::name_plot_rooms({spool.string()}, problem);
  if (!rooms) return 1;
  kwart::WebServer web(std::move(*rooms), std::nullopt);
  const int web_port = web.bind("127.0.0.1", 0).value_or(-1);
  std::thread web_thread([&] { web.run(); });

  httplib::Client fetch("127.0.0.1", web_port);
  for (int i = 0; i < 200; ++i) {
    auto answer = fetch.Get("/api/queue");
    if (answer) {
      std::ofstream(files / "queue.json") << answer->body;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  httplib::Server plain;
  plain.set_tcp_nodelay(true);
  plain.set_mount_point("/", files.string());
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread plain_thread([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::printf("queue of %d entries, JSON of %ju bytes, %d requests per run\n", entries,
              static_cast<std::uintmax_t>(std::filesystem::file_size(files / "queue.json")),
              requests);
  std::vector<double> web_rps, plain_rps, web_p99, plain_p99, ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    const Run a = measure(web_port, "/api/queue", requests);
    const Run b = measure(plain_port, "/queue.json", requests);
    std::printf("pair %d: kwartweb %8.1f req/s p99 %7.3f ms | static %8.1f req/s p99 %7.3f ms\n",
                pair + 1, a.per_second, a.p99_ms, b.per_second, b.p99_ms);
    web_rps.push_back(a.per_second);
    plain_rps.push_back(b.per_second);
    web_p99.push_back(a.p99_ms);
    plain_p99.push_back(b.p99_ms);
    ratios.push_back(b.per_second / a.per_second);
  }
  std::printf("median: kwartweb %.1f req/s, p99 %.3f ms; static %.1f req/s, p99 %.3f ms\n",
              median(web_rps), median(web_p99), median(plain_rps), median(plain_p99));
  std::printf("median ratio static/kwartweb (requests per second): %.2f\n", median(ratios));

  web.stop();
  plain.stop();
  web_thread.join();
  plain_thread.join();
  std::filesystem::remove_all(root);
  return 0;
}
