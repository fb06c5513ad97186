#include "server/serial_line.h"

#include <sys/ioctl.h>

#include <array>

namespace kwart {

namespace {

void set_flag(tcflag_t& field, tcflag_t bit, bool on) {
  field = on ? (field | bit) : (field & ~bit);
}

}  // namespace

std::optional<speed_t> line_speed(std::uint32_t baud_rate) {
  struct Rate {
    std::uint32_t baud;
    speed_t speed;
  };
  static constexpr std::array rates{
      Rate{50, B50},           Rate{75, B75},           Rate{110, B110},
      Rate{134, B134},         Rate{150, B150},         Rate{200, B200},
      Rate{300, B300},         Rate{600, B600},         Rate{1200, B1200},
      Rate{1800, B1800},       Rate{2400, B2400},       Rate{4800, B4800},
      Rate{9600, B9600},       Rate{19200, B19200},     Rate{38400, B38400},
      Rate{57600, B57600},     Rate{115200, B115200},   Rate{230400, B230400},
      Rate{460800, B460800},   Rate{500000, B500000},   Rate{576000, B576000},
      Rate{921600, B921600},   Rate{1000000, B1000000}, Rate{1152000, B1152000},
      Rate{1500000, B1500000}, Rate{2000000, B2000000}, Rate{2500000, B2500000},
      Rate{3000000, B3000000}, Rate{3500000, B3500000}, Rate{4000000, B4000000},
  };
  for (const auto& rate : rates) {
    if (rate.baud == baud_rate) return rate.speed;
  }
  return std::nullopt;
}

std::uint32_t line_flags(const termios& t, std::optional<int> modem_lines) {
  std::uint32_t flags = flow_bit::binary;
  if (t.c_iflag & INPCK) flags |= flow_bit::parity_check;
  if (t.c_cflag & CRTSCTS) flags |= flow_bit::cts_out;
  if (t.c_iflag & IXON) flags |= flow_bit::xon_out;
  if (t.c_iflag & IXOFF) flags |= flow_bit::xon_in;
  const int lines = modem_lines.value_or(TIOCM_DTR | TIOCM_RTS);
  if (lines & TIOCM_DTR) flags |= 1u << flow_bit::dtr_shift;
  if (lines & TIOCM_RTS) flags |= 1u << flow_bit::rts_shift;
  return flags;
}

std::uint32_t flags_with_flow(std::uint32_t line, std::uint32_t flow) {
  if (flow == 0) return line | flow_bit::dsr_out;
  return (line & ~flow_bit::replaced) | flow;
}

void make_transparent(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
}

bool apply_serial_settings(termios& t, const SerialSettings& serial, std::uint32_t flags) {
  const auto speed = line_speed(serial.baud_rate);
  if (!speed) return false;
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);

  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
  switch (serial.parity) {
    case 0:
      break;
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      t.c_cflag |= PARENB;
      break;
    case 3:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  switch (serial.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      return false;
  }
  switch (serial.stop_bits) {
    case 0:
      t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
      break;
    case 1:
    case 2:
      t.c_cflag |= CSTOPB;
      break;
    default:
      return false;
  }
  set_flag(t.c_iflag, INPCK, flags & flow_bit::parity_check);
  set_flag(t.c_cflag, CRTSCTS, flags & flow_bit::cts_out);
  set_flag(t.c_iflag, IXON, flags & flow_bit::xon_out);
  set_flag(t.c_iflag, IXOFF, flags & flow_bit::xon_in);
  make_transparent(t);
  return true;
}

}  // namespace kwart
