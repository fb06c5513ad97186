// Text helpers over byte strings in code page 1252.
//
// Positions are 1-based; a result of 0 means "nothing found" or "empty". Fixed-length,
// blank-padded text fields are passed as spans or string_views of their full length.
// None of these functions allocates except where noted, and none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwart {

class ErrorLog;

// Position of the first occurrence of `pattern` in `text`; 0 when there is none or either
// is empty. The comparison is exact (case-sensitive).
[[nodiscard]] int nsuche(std::string_view text, std::string_view pattern);
// Position of the last occurrence (highest starting position); 0 as for nsuche.
[[nodiscard]] int nsuche_H(std::string_view text, std::string_view pattern);
// Variants with explicit lengths as the callers of fixed fields pass them; a negative length
// (or a null text with a positive length) is reported to diag_arg and gives 0.
[[nodiscard]] int nsuche(const char* text, int n, const char* pattern, int m);
[[nodiscard]] int nsuche_H(const char* text, int n, const char* pattern, int m);

// Upper case in place, code page 1252; stops at the first zero byte inside the text.
void KleGro(std::span<char> text);
// Lower case when `mode` is odd, upper case when even; stops at the first zero byte.
void GroKleGro(std::span<char> text, std::int32_t mode);
// Single characters and whole strings, code page 1252; the string form converts every byte.
[[nodiscard]] char upper_1252(char c);
[[nodiscard]] char lower_1252(char c);
[[nodiscard]] std::string upper_1252(std::string_view text);
// ASCII-only folding, used wherever queue entries and file names are compared.
[[nodiscard]] char fold_ascii(char c);
[[nodiscard]] std::string fold_ascii(std::string_view text);
[[nodiscard]] bool equal_fold_ascii(std::string_view a, std::string_view b);

// Positions 1..n of `target` set to `c`; nothing when n <= 0. n is clamped to the target.
void text_fill(std::span<char> target, int n, char c);
// Position of the last character that is neither a blank nor a zero byte; 0 when none.
[[nodiscard]] int text_trimlen(std::string_view text);
// Length of a zero-terminated name stored in a field: first zero byte - 1, or the field length.
[[nodiscard]] int zstr_len(std::string_view field);
// Copies the string's characters up to its zero byte, at most 256 and at most the target's
// size, to the start of `target`; the rest of the target is left unchanged. Gives the count;
// a null source copies nothing and gives 0.
int cstr_copy(const char* source, std::span<char> target);

// Moves n bytes; the areas may overlap.
void mem_move(std::size_t n, const void* source, void* destination);
// Exchanges two n-byte areas (n < 1 does nothing).
void taupp(std::int64_t n, void* a, void* b);
// Reverses the order of `count` records of `size` bytes in place.
void rec_reverse(void* records, std::int64_t size, std::int64_t count);

// One line "F" + code as six digits with leading zeros + ":" + text in errors.log.
void log_code_line(ErrorLog& log, std::int32_t code, std::string_view text);

// Diagnostic sink: records nothing; the fixed results are never used by callers.
int diag_arg(std::string_view tag);
int diag_alloc(std::string_view tag);
int diag_sys(std::int64_t value, std::string_view tag);

// Removes blanks and zero bytes from the first n positions of `text`, moving the other
// characters to the front and blank-filling the rest. Gives the count of characters kept.
int text_squeeze(std::span<char> text);
// Drops trailing blanks and zero bytes.
[[nodiscard]] std::string_view trim_right(std::string_view text);

// One line of a text as the readers of the programs' files take it: the line's characters and
// its terminator, which is "\n", "\r\n", or empty for a last line that has none.
struct TextLine {
  std::string_view text;
  std::string_view end;
};
// The lines of `content`, views into it: a line ends at "\n", and a "\r" right before the
// "\n" belongs to the terminator; a "\r" anywhere else stays in its line. Empty lines count,
// a last line without terminator counts, and nothing follows a final "\n" (so "" has no
// lines and "a\n" one). Allocates the list, nothing else.
[[nodiscard]] std::vector<TextLine> split_lines_keeping_ends(std::string_view content);
// The same lines without their terminators.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view content);

}  // namespace kwart
