// HP-GL/2 geometry interpreter: turns a plot file into pen strokes for a StrokeSink.
//
// It understands the vector, polygon, character and configuration groups that a preview and
// true path lengths need: PA PR PU PD PE BZ BR CI AA AR AT RT EA ER RA RR EW WG EP FP PM RO IP IR
// SC IW PS SP PW WU LT CT LB DT SI SR DI DR SL CP SM FR PG IN DF; PJL lines, PCL escape sequences
// and PCL data between ESC%#A and ESC%#B are skipped. Any other command is skipped by the HP-GL/2
// rule: its mnemonic, then parameters up to the terminator or the next mnemonic (quoted
// strings passed over). Commands with parameters out of range are ignored. Filled areas are
// drawn as outlines; line types are passed on in the style but lengths count them as solid.
// Pen 1 is in the holder until an SP says otherwise (plotters that need an SP first draw
// nothing before it, but a preview should); after PE the pen stays as its last coordinate
// left it; a label leaves it as it was.
//
// Streaming: feed() takes the file in chunks of any size and keeps nothing but a bounded
// working state (the polygon buffer is capped), so a sink that keeps only sums interprets
// files of any size in bounded memory. Any input, however malformed, ends; no command does
// more than a bounded amount of work per byte (arcs and circles have at most 720 chords).
//
// Thread safety: an Interpreter and its sink belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hpgl/stroke_sink.h"

namespace kwart::hpgl {

struct InterpreterOptions {
  // The hard-clip area of the assumed device, for the default scaling points P1 and P2, IR
  // and the rotation (RO) of the coordinate system, until the file sets it (PS). ISO A4
  // landscape unless told.
  double page_length_mm = 297.0;  // along x
  double page_width_mm = 210.0;   // along y
  // Arcs and circles without a chord angle use this one (CT0 mode), in degrees.
  double default_chord_deg = 5.0;
};

// The working state behind an Interpreter; private to the implementation.
class InterpreterEngine;

class Interpreter {
 public:
  // `sink` must outlive the interpreter.
  explicit Interpreter(StrokeSink& sink, const InterpreterOptions& options = {});
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Interprets the next bytes of the file. Commands may span chunk boundaries.
  void feed(std::string_view bytes);
  // Ends the file: executes a command left open, closes the last run and frame and calls
  // plot_end. Further feed() and finish() calls do nothing.
  void finish();

  [[nodiscard]] std::uint64_t bytes_fed() const;

 private:
  std::unique_ptr<InterpreterEngine> engine_;
};

enum class ReadStatus { ok, open_failed, read_failed };

// Interprets a whole file (through finish()). On read_failed the sink has seen what was read
// before the failure, and plot_end.
[[nodiscard]] ReadStatus interpret_file(const char* path, StrokeSink& sink,
                                        const InterpreterOptions& options = {});
// The same over everything that can be read from `fd`, which stays open.
[[nodiscard]] ReadStatus interpret_fd(int fd, StrokeSink& sink,
                                      const InterpreterOptions& options = {});
// The same over bytes in memory.
void interpret_bytes(std::string_view bytes, StrokeSink& sink,
                     const InterpreterOptions& options = {});

}  // namespace kwart::hpgl
