// The INI parser and writer. Input: SECTION \x01 KEY \x01 VALUE \x01 FILE CONTENT (missing
// fields take defaults). Besides not failing, a write that the writer accepts must read back
// as written, and a removal must read back as missing.
#include <cstdlib>
#include <optional>
#include <string>

#include "common/ini_file.h"
#include "fuzz_spool.h"

namespace {

constexpr std::string_view blanks = " \t\r";

std::string_view cut_at_zero(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// How a reader gives the value back: trimmed, one pair of outer quotes (double or single)
// dropped.
std::string read_back_form(std::string_view value) {
  value = cut_at_zero(value);
  const auto first = value.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  value = value.substr(first, value.find_last_not_of(blanks) - first + 1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const std::string_view text = fuzz::as_text(data, size);
  const auto fields = fuzz::split_fields(text, '\x01', 4);
  const std::string_view section = fields.size() > 1 ? fields[0] : "KWART";
  const std::string_view key = fields.size() > 1 ? fields[1] : "COMMAND";
  const std::string_view value = fields.size() > 2 ? fields[2] : "x";
  const std::string_view content = fields.back();

  const IniDocument document = IniDocument::parse(content);
  (void)document.value(section, key);
  for (std::size_t buffer : {0u, 1u, 20u, 256u}) {
    (void)document.read_string(section, key, value, buffer);
  }
  (void)document.read_int(section, key, -1);
  (void)leading_integer(content);

  if (auto bytes = decode_struct(content)) (void)encode_struct(*bytes);
  const std::span<const std::uint8_t> raw(data, size);
  const auto round_trip = decode_struct(encode_struct(raw));
  if (!raw.empty() && (!round_trip || !std::equal(raw.begin(), raw.end(), round_trip->begin(),
                                                  round_trip->end()))) {
    std::abort();
  }

  const std::string written = ini_replace(content, section, key, value);
  if (written != content) {
    const auto back = IniDocument::parse(written).value(section, key);
    if (!back || *back != read_back_form(value)) std::abort();
  }
  const std::string removed = ini_replace(content, section, key, std::nullopt);
  if (removed != content && IniDocument::parse(removed).value(section, key)) std::abort();
  return 0;
}
