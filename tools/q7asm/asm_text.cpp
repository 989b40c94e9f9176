/*
 * Turns lines of assembler text into tokens and back, and number words into values. Tokenize
 * undoes a literal's escapes and marks the token as quoted, so a caller can still tell "12" in
 * quotes from the number 12; Quote writes such escapes the other way. The integer parsers build on
 * HexDigit, the floating-point ones on strtod and strtof, and a number is accepted when the whole
 * text is used up.
 */
#include "q7asm/asm_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace q7asm {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // A carriage return counts as a blank, so a line of a CRLF file, split at the newline, leaves
    // no stray byte on its last word.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
    } else if (c == ';') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text.push_back(d);
          continue;
        }
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case '"':
            t.text.push_back('"');
            break;
          case '\\':
            t.text.push_back('\\');
            break;
          case 'n':
            t.text.push_back('\n');
            break;
          case 'r':
            t.text.push_back('\r');
            break;
          case 't':
            t.text.push_back('\t');
            break;
          case '0':
            t.text.push_back('\0');
            break;
          case 'x': {
            int hi = i < line.size() ? HexDigit(line[i]) : -1;
            int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              error = "\\x takes two hex digits";
              return false;
            }
            t.text.push_back(static_cast<char>(hi << 4 | lo));
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!closed) {
        error = "unterminated string literal";
        return false;
      }
      out.push_back(std::move(t));
    } else {
      Token t;
      // A quote ends a word as well, so ab"cd" gives two tokens. The first character is known to
      // be no stop character, so a word token holds at least one.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' &&
             line[i] != ';' && line[i] != '"' && line[i] != '\r') {
        t.text.push_back(line[i++]);
      }
      out.push_back(std::move(t));
    }
  }
  return true;
}

std::string Quote(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other bytes go out as exactly two hex digits, which is what Tokenize takes: byte 0x01
        // before the character 2 becomes \x012 and reads back as the same two bytes.
        if (c >= 0x20 && c < 0x7F) {
          out.push_back(static_cast<char>(c));
        } else {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool ParseUnsigned64(std::string_view text, uint64_t& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    // Tests before multiplying, so value * base + d cannot wrap: 1844674407370955161 followed by 5
    // is still accepted, followed by 6 it is refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = value;
  return true;
}

bool ParseInteger(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude;
  // The limit of 2^62 keeps the cast and the negation within int64_t. A second sign, as in --5,
  // fails in ParseUnsigned64.
  if (!ParseUnsigned64(text, magnitude) || magnitude > (uint64_t{1} << 62)) return false;
  out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // Stopping short of the end refuses trailing characters, as in 1.5x; isfinite refuses inf, nan
  // and values too large for a double, which strtod returns as infinity.
  return end == text.c_str() + text.size() && std::isfinite(out);
}

bool ParseFloat(const std::string& text, float& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtof(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(out);
}

bool IsIdentifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '$';
    if (!ok) return false;
  }
  return true;
}

}  // namespace q7asm
