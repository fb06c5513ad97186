// The instructions with which a sender asks the plotter something on the line.
//
// Device-control instructions (ESC . and a letter) are taken out of the byte stream as it
// arrives and answered at once, as the plotter's interface does: ESC.B free buffer space,
// ESC.L the buffer size, ESC.O the extended status (8: buffer empty and idle), ESC.E the
// interface error (0). The set-up instructions ESC.@ ESC.H ESC.I ESC.M ESC.N ESC.T and the
// like are removed with their parameters up to ':'; everything else passes on to the
// buffer. The output instructions of HP-GL itself (OI identification, OS status, OE error,
// OA position) are answered when the parser reaches them, so that a sender that waits for
// the answer knows the plotter has caught up; text of labels (LB to ETX) and encoded
// polylines (PE to ';') are passed over. Answers end with a carriage return.
#pragma once

#include <string>
#include <string_view>

namespace kwart::sim {

enum class DeviceQuery { none, buffer_space, buffer_size, extended_status, error };

// Splits the arriving bytes into HP-GL for the buffer and device-control queries.
class DeviceControlFilter {
 public:
  // Appends the bytes that go on to the buffer to `pass` and returns the query that `byte`
  // completed, if any.
  DeviceQuery feed(char byte, std::string& pass);

 private:
  enum class State { data, escape, dot, parameters };
  State state_ = State::data;
  int parameter_bytes_ = 0;
};

enum class OutputQuery { none, identification, status, error, position };

// Finds the output instructions in the HP-GL stream as the parser takes it.
class OutputInstructionScanner {
 public:
  OutputQuery feed(char byte);

 private:
  enum class State { commands, label, encoded };
  State state_ = State::commands;
  char previous_ = 0;
  bool previous_starts_ = false;  // `previous_` is the first letter of a mnemonic
};

}  // namespace kwart::sim
