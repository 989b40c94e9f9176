#pragma once
// Makers of the 3D engine's type tables ("types\<name>.txt" and the packed
// "types\<name>.pck"), for tests and for the q7tab command that builds the
// sample game's tables.
//
// Every table file is a leading integer and then values, each followed by
// ';'. A table is described as lines of values kept as text, so that a
// test can write any spelling the reader must take or refuse (hexadecimal,
// binary, fractions, broken numbers, keywords). The text ends with a line
// feed: the game's loader overwrites a file's last byte with its
// terminator.
//
// The description the command reads, one table after another:
//   # comment
//   table Shadows
//   10005 7                 values of one line, split at blanks
//   3 1 "smoke puff"        a quoted value may hold blanks
//   table TLaser version 1  a space type table: "<version>;<count>;" heads it
//   =29491                  a 16.16 value, written so it reads back exactly
// A value may hold neither ';' nor '/' (the data files have no escape),
// nor a line break.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7tab {

using Line = std::vector<std::string>;

struct Table {
  std::string name;                    // "Shadows", "LightTypes", ...
  std::optional<std::string> leading;  // the ignored first integer; default: the line count
  std::vector<Line> lines;
  std::optional<std::string> version = std::nullopt;  // space tables: "<version>;<count>;" heads the file
};

// A decimal that the tables' 16.16 reader turns back into `raw` exactly:
// it truncates toward zero, so the value aims at the middle of the step.
std::string FixedText(int32_t raw);

// The table's text: "<leading>;\n" (or "<version>;<count>;\n") then each
// line as "v1; v2; ...;\n".
std::string TableText(const Table& table);
// The text as a packed file (through the catalog tool's packed writer).
std::vector<uint8_t> PackedTable(const Table& table);

// Reads a description; false with a message naming the line on error.
bool ParseDescription(std::string_view text, std::vector<Table>& tables, std::string* error);

// Writes "<folder>/types/<name>.txt" and, with `packed`, "<name>.pck" for
// every table. False with a message on failure.
bool WriteTables(const std::vector<Table>& tables, const std::string& folder, bool packed,
                 std::string* error);

}  // namespace q7tab
