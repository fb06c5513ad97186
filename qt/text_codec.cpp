#include "qt/text_codec.h"

#include "common/text_encoding.h"

namespace kwart {

QString cp1252_to_qstring(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char byte : bytes) {
    // Every code point of the page lies in the basic plane: one UTF-16 unit each.
    text.append(QChar(static_cast<char16_t>(code_point_1252(static_cast<unsigned char>(byte)))));
  }
  return text;
}

QString bytes_to_qstring(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return cp1252_to_qstring(bytes);
}

std::string qstring_to_bytes(const QString& text) {
  return text.toStdString();
}

QString message_text(std::string_view bytes) {
  QString text = bytes_to_qstring(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

}  // namespace kwart
