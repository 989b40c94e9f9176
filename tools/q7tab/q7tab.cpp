/*
 * Turns a description into tables held as text values, and those tables into the files the engine
 * loads. ParseDescription cuts the text into lines and SplitValues cuts each line into values;
 * WriteTables then renders each table through TableText. Values stay text all the way, and only
 * one of the form =N is converted, when the table is rendered. The packed twin is made from the
 * same rendering, so both files hold the same text.
 */
#include "q7tab.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "catalog_tool.h"

namespace q7tab {
namespace {

bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Splits a description line at blanks; quoted values keep theirs.
bool SplitValues(std::string_view line, Line& values, std::string& problem) {
  size_t i = 0;
  while (i < line.size()) {
    // The carriage return counts as a blank, so descriptions with CR LF line ends read the same.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string value;
    // A quote opens a quoted value only at the value's start; further in it is an ordinary
    // character. Two quotes with nothing between give an empty value.
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        problem = "a quoted value is not closed";
        return false;
      }
      value = std::string(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const size_t end = line.find_first_of(" \t\r", i);
      value = std::string(line.substr(i, end == std::string_view::npos ? end : end - i));
      i = end == std::string_view::npos ? line.size() : end;
    }
    if (value.find_first_of(";/") != std::string::npos) {
      problem = "value \"" + value + "\" holds ';' or '/', which a data file cannot";
      return false;
    }
    values.push_back(std::move(value));
  }
  return true;
}

}  // namespace

std::string FixedText(int32_t raw) {
  // Widened before negating, because -INT32_MIN does not fit in 32 bits.
  const int64_t magnitude = raw < 0 ? -static_cast<int64_t>(raw) : raw;
  char buffer[64];
  // Half a step is added to the magnitude and the sign put in front, so truncation toward zero
  // lands on raw for both signs: 29491 gives 29491.5 / 65536 = 0.4500045776, which scales back to
  // 29491.5 and truncates to 29491. Ten decimals keep the rounding error far below half a step.
  std::snprintf(buffer, sizeof buffer, "%s%.10f", raw < 0 ? "-" : "",
                (static_cast<double>(magnitude) + 0.5) / 65536.0);
  return buffer;
}

std::string TableText(const Table& table) {
  std::string text;
  // A version takes precedence over leading. The count is that of lines, not of values.
  if (table.version) {
    text = *table.version + ";" + std::to_string(table.lines.size());
  } else {
    text = table.leading.value_or(std::to_string(table.lines.size()));
  }
  text += ";\n";
  for (const Line& line : table.lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i != 0) text += ' ';
      const std::string& value = line[i];
      char* end = nullptr;
      const long long raw = value.size() > 1 && value[0] == '=' ? std::strtoll(value.c_str() + 1, &end, 0) : 0;
      // end stays null unless the value starts with '=' and has more behind it. Text that is no
      // whole number, such as =x, or a number outside 32 bits is written unchanged.
      if (end != nullptr && *end == '\0' && raw >= INT32_MIN && raw <= INT32_MAX) {
        text += FixedText(static_cast<int32_t>(raw));
      } else {
        text += value;
      }
      text += ';';
    }
    text += '\n';
  }
  return text;
}

std::vector<uint8_t> PackedTable(const Table& table) {
  const std::string text = TableText(table);
  return q7cat::PackBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Appends to tables; after a failure those read so far remain.
bool ParseDescription(std::string_view text, std::vector<Table>& tables, std::string* error) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank and comment lines count too, so messages match the line numbers of the description.
    ++number;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line = line.substr(first);
    // An unquoted "table " at the start of a line always opens a table; a row whose first value is
    // that word must quote it.
    if (line.rfind("table ", 0) == 0) {
      Table table;
      Line words;
      std::string problem;
      if (!SplitValues(line.substr(6), words, problem) ||
          !(words.size() == 1 || (words.size() == 3 && words[1] == "version")))
        return Fail(error, "line " + std::to_string(number) +
                               ": table wants one name, and may add version <n>");
      table.name = words[0];
      if (words.size() == 3) table.version = words[2];
      tables.push_back(std::move(table));
      continue;
    }
    if (tables.empty())
      return Fail(error, "line " + std::to_string(number) + ": values before any table");
    Line values;
    std::string problem;
    if (!SplitValues(line, values, problem))
      return Fail(error, "line " + std::to_string(number) + ": " + problem);
    tables.back().lines.push_back(std::move(values));
  }
  return true;
}

bool WriteTables(const std::vector<Table>& tables, const std::string& folder, bool packed,
                 std::string* error) {
  const std::filesystem::path types = std::filesystem::path(folder) / "types";
  std::error_code ec;
  // A folder that already exists is no error here, and failures come back in ec instead of as an
  // exception.
  std::filesystem::create_directories(types, ec);
  if (ec) return Fail(error, "cannot create " + types.string() + ": " + ec.message());
  for (const Table& table : tables) {
    const std::string text = TableText(table);
    const std::string base = (types / table.name).string();
    if (!q7cat::WriteWholeFile(
            base + ".txt", std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
      return Fail(error, "cannot write " + base + ".txt");
    // The first failure ends the run and leaves the files already written. Without packed, an
    // existing .pck is not touched.
    if (packed && !q7cat::WriteWholeFile(base + ".pck", PackedTable(table)))
      return Fail(error, "cannot write " + base + ".pck");
  }
  return true;
}

}  // namespace q7tab
