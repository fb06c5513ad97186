// The settings of a serial port as the settings file gives them ([SERIALPORT]), applied to
// a POSIX terminal line.
//
// The flag word is the device control block's flag word of the system the settings come
// from: bit 0 binary mode, 1 parity check, 2 CTS output flow, 3 DSR output flow, 4-5 DTR
// control, 8 XON/XOFF output, 9 XON/XOFF input, 12-13 RTS control. FLOW 0 adds DSR output
// flow to the line's own flags; any other FLOW replaces bits 2 to 14. DSR output flow has
// no POSIX form: it stays in the word and the caller reports it. DTR and RTS are modem
// lines, which the caller raises or drops from bits 4-5 and 12-13.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "common/settings.h"

namespace kwart {

namespace flow_bit {
inline constexpr std::uint32_t binary = 1u << 0;
inline constexpr std::uint32_t parity_check = 1u << 1;
inline constexpr std::uint32_t cts_out = 1u << 2;
inline constexpr std::uint32_t dsr_out = 1u << 3;
inline constexpr int dtr_shift = 4;  // 2 bits: 0 drop, 1 raise, 2 handshake
inline constexpr std::uint32_t xon_out = 1u << 8;
inline constexpr std::uint32_t xon_in = 1u << 9;
inline constexpr int rts_shift = 12;                // 2 bits: 0 drop, other values raise
inline constexpr std::uint32_t replaced = 0x7FFCu;  // bits 2 to 14
}  // namespace flow_bit

// The line's speed constant for a baud rate; nullopt for a rate POSIX lines lack.
[[nodiscard]] std::optional<speed_t> line_speed(std::uint32_t baud_rate);

// The flag word of a line with terminal settings `t` and modem lines `modem_lines`
// (TIOCM_* bits; nullopt: the device has none, counted as both raised).
[[nodiscard]] std::uint32_t line_flags(const termios& t, std::optional<int> modem_lines);

// The flag word after FLOW: bit 3 added for FLOW 0, else bits 2 to 14 replaced.
[[nodiscard]] std::uint32_t flags_with_flow(std::uint32_t line, std::uint32_t flow);

// Sets speed, parity, data bits, stop bits and the flow control of `flags` in `t`, and
// makes the line pass bytes unchanged. False (with `t` partly changed) for a value the
// line cannot take: an unknown baud rate, parity above 4, data bits outside 5 to 8, stop
// bits above 2. One and a half stop bits become two.
[[nodiscard]] bool apply_serial_settings(termios& t, const SerialSettings& serial,
                                         std::uint32_t flags);

// Clears the processing of a terminal that would change bytes on their way (output
// post-processing, line editing, echo, input translation).
void make_transparent(termios& t);

}  // namespace kwart
