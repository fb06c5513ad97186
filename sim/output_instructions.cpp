#include "sim/output_instructions.h"

namespace kwart::sim {

namespace {

constexpr char kEscape = 0x1B;
constexpr char kEndOfText = 0x03;
constexpr int kMaxParameterBytes = 80;

bool letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

DeviceQuery DeviceControlFilter::feed(char byte, std::string& pass) {
  switch (state_) {
    case State::data:
      if (byte == kEscape) {
        state_ = State::escape;
      } else {
        pass += byte;
      }
      return DeviceQuery::none;
    case State::escape:
      if (byte == '.') {
        state_ = State::dot;
      } else {
        // Not ours (PCL, for one): the interpreter sees it unchanged.
        pass += kEscape;
        state_ = State::data;
        return feed(byte, pass);
      }
      return DeviceQuery::none;
    case State::dot:
      state_ = State::data;
      switch (byte) {
        case 'B':
          return DeviceQuery::buffer_space;
        case 'L':
          return DeviceQuery::buffer_size;
        case 'O':
          return DeviceQuery::extended_status;
        case 'E':
          return DeviceQuery::error;
        case '@':
        case 'H':
        case 'I':
        case 'M':
        case 'N':
        case 'P':
        case 'S':
        case 'T':
          state_ = State::parameters;
          parameter_bytes_ = 0;
          return DeviceQuery::none;
        default:
          return DeviceQuery::none;  // ESC.( ESC.) ESC.R ESC.K and the like: nothing to say
      }
    case State::parameters:
      if (byte == ':' || ++parameter_bytes_ > kMaxParameterBytes) state_ = State::data;
      return DeviceQuery::none;
  }
  return DeviceQuery::none;
}

OutputQuery OutputInstructionScanner::feed(char byte) {
  switch (state_) {
    case State::label:
      if (byte == kEndOfText) state_ = State::commands;
      return OutputQuery::none;
    case State::encoded:
      if (byte == ';') state_ = State::commands;
      return OutputQuery::none;
    case State::commands:
      break;
  }
  if (!letter(byte)) {
    previous_ = 0;
    previous_starts_ = false;
    return OutputQuery::none;
  }
  const char c = upper(byte);
  if (!previous_starts_) {
    previous_ = c;
    previous_starts_ = true;
    return OutputQuery::none;
  }
  const char first = previous_;
  previous_ = 0;
  previous_starts_ = false;
  if (first == 'L' && c == 'B') state_ = State::label;
  if (first == 'P' && c == 'E') state_ = State::encoded;
  if (first != 'O') return OutputQuery::none;
  switch (c) {
    case 'I':
      return OutputQuery::identification;
    case 'S':
      return OutputQuery::status;
    case 'E':
      return OutputQuery::error;
    case 'A':
      return OutputQuery::position;
    default:
      return OutputQuery::none;
  }
}

}  // namespace kwart::sim
