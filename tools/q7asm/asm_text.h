#pragma once
// The lexical layer of the assembler language, shared by the assembler and
// the disassembler so that what one prints the other reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7asm {

struct Token {
  std::string text;  // a string literal's bytes with escapes undone
  bool quoted = false;
};

// Splits one line into tokens: blanks and commas separate; ';' starts a
// comment; "..." is a string literal with the escapes \" \\ \n \r \t \0
// and \xHH. Returns false (with `error`) on an unterminated literal or a
// bad escape.
bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& error);

// A string literal that Tokenize reads back as exactly `bytes`.
std::string Quote(std::string_view bytes);

// Decimal or 0x-hexadecimal, with an optional sign.
bool ParseInteger(std::string_view text, int64_t& out);
bool ParseUnsigned64(std::string_view text, uint64_t& out);
bool ParseDouble(const std::string& text, double& out);
bool ParseFloat(const std::string& text, float& out);

// Letters, digits, '_', '.', '$', not starting with a digit.
bool IsIdentifier(std::string_view text);
int HexDigit(char c);

}  // namespace q7asm
