#pragma once
// Prints a cut file (either form, told by its first bytes) as text through
// the engine's own readers: every path with its keys, notes and
// constraints.
#include <cstdint>
#include <string>
#include <vector>

namespace q7cut {

// False (with the reason in `text`) when the reader refuses the bytes.
bool DumpCut(const std::vector<uint8_t>& bytes, std::string& text);

}  // namespace q7cut
