#pragma once
// Prints a binary body file as text through the engine's own reader: the
// body's name, materials, every mesh with its parts and face groups, and
// the marker lists.
#include <cstdint>
#include <string>
#include <vector>

namespace q7body {

// False (with the reason in `text`) when the reader refuses the bytes.
bool DumpBob(const std::vector<uint8_t>& bytes, std::string& text);

}  // namespace q7body
