#include "sim/plotter_params.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>

namespace kwart::sim {

namespace {

std::optional<double> number(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

struct Option {
  std::string_view name;
  std::string_view help;
  // Takes the value; false when it is out of range.
  std::function<bool(PlotterParams&, std::string_view)> set;
};

template <typename T>
std::function<bool(PlotterParams&, std::string_view)> positive(T PlotterParams::*field,
                                                               bool zero_allowed = false) {
  return [field, zero_allowed](PlotterParams& p, std::string_view text) {
    const auto v = number(text);
    if (!v || *v < 0 || (*v == 0 && !zero_allowed)) return false;
    if constexpr (std::is_integral_v<T>) {
      if (*v != std::floor(*v) || *v > 1e9) return false;
    }
    p.*field = static_cast<T>(*v);
    return true;
  };
}

const std::vector<Option>& options() {
  static const std::vector<Option> all = {
      {"--baud", "line speed (9600)", positive(&PlotterParams::baud)},
      {"--bits", "bits per byte on the line (10 for 8N1)", positive(&PlotterParams::bits_per_byte)},
      {"--buffer", "input buffer in bytes (1024)", positive(&PlotterParams::buffer_bytes)},
      {"--xoff-free", "free bytes at which XOFF is sent (128)",
       positive(&PlotterParams::xoff_free, true)},
      {"--xon-free", "free bytes at which XON is sent (512)", positive(&PlotterParams::xon_free)},
      {"--handshake", "xon, cts, both or none (xon)",
       [](PlotterParams& p, std::string_view v) {
         if (v == "xon")
           p.handshake = Handshake::xon;
         else if (v == "cts")
           p.handshake = Handshake::cts;
         else if (v == "both")
           p.handshake = Handshake::both;
         else if (v == "none")
           p.handshake = Handshake::none;
         else
           return false;
         return true;
       }},
      {"--pen-down-speed", "mm/s with the pen down (400)", positive(&PlotterParams::pen_down_mm_s)},
      {"--pen-up-speed", "mm/s with the pen up (600)", positive(&PlotterParams::pen_up_mm_s)},
      {"--acceleration", "mm/s^2 (39227, 4 g)", positive(&PlotterParams::acceleration_mm_s2)},
      {"--pen-lift", "seconds to lower and lift the pen per stroke (0.03)",
       positive(&PlotterParams::pen_lift_s, true)},
      {"--pen-change", "seconds per pen change (4)", positive(&PlotterParams::pen_change_s, true)},
      {"--frame", "seconds per frame advance (10)", positive(&PlotterParams::frame_s, true)},
      {"--setup", "seconds to set up each plot (2)", positive(&PlotterParams::setup_s, true)},
      {"--speed", "simulated seconds per real second (1)", positive(&PlotterParams::speed)},
      {"--idle", "real seconds without input that end a plot (2)",
       positive(&PlotterParams::idle_gap_s)},
      {"--plots", "end after this many plots (0: run until stopped)",
       positive(&PlotterParams::plots, true)},
      {"--identity", "answer to OI (7586B)",
       [](PlotterParams& p, std::string_view v) {
         p.identity = v;
         return !v.empty();
       }},
      {"--paper", "directory for the paper of each plot (.)",
       [](PlotterParams& p, std::string_view v) {
         p.paper_dir = v;
         return true;
       }},
      {"--link", "make a symbolic link to the line here",
       [](PlotterParams& p, std::string_view v) {
         p.link = v;
         return !v.empty();
       }},
  };
  return all;
}

}  // namespace

ParsedArgs parse_plotter_args(std::span<const std::string_view> args) {
  ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (arg == "--keep-input") {
      parsed.params.keep_input = true;
      continue;
    }
    if (arg == "--virtual") {
      for (++i; i < args.size(); ++i) parsed.virtual_files.emplace_back(args[i]);
      if (parsed.virtual_files.empty()) parsed.error = "--virtual needs plot files";
      break;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const Option* option = nullptr;
    for (const Option& o : options()) {
      if (o.name == name) option = &o;
    }
    if (!option) {
      parsed.error = "unknown option " + std::string(arg);
      return parsed;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        parsed.error = std::string(name) + " needs a value";
        return parsed;
      }
      value = args[++i];
    }
    if (!option->set(parsed.params, *value)) {
      parsed.error = "bad value for " + std::string(name) + ": " + std::string(*value);
      return parsed;
    }
  }
  const PlotterParams& p = parsed.params;
  if (parsed.error.empty() && (p.xon_free > p.buffer_bytes || p.xoff_free >= p.xon_free)) {
    parsed.error = "need --xoff-free < --xon-free <= --buffer";
  }
  return parsed;
}

std::string plotter_usage() {
  std::string text =
      "usage: kwart-plotter-sim [OPTION...]            a plotter on a pseudo-terminal\n"
      "       kwart-plotter-sim [OPTION...] --virtual FILE...\n"
      "                                 the seconds the plotter takes for each file\n"
      "\n"
      "Prints the line's path, then one line per plot; each plot's paper is an SVG file.\n"
      "A plot ends when no byte has come for --idle seconds.\n\n";
  for (const Option& o : options()) {
    text += "  " + std::string(o.name) + " VALUE";
    text += std::string(o.name.size() < 20 ? 20 - o.name.size() : 1, ' ');
    text += std::string(o.help) + "\n";
  }
  text += "  --keep-input              also keep what each plot received (.plt)\n";
  return text;
}

}  // namespace kwart::sim
