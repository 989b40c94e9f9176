#pragma once
// The sample cockpit's instrument pictures under DIR/tex/true: the symbol
// sheet 219, the gauge icons 46, the gauge strip 47 and the scanner's
// background 158, as TGA so that their key colours stay exact. False when a
// file could not be written.

#include <string>

namespace pictures {

bool WriteCockpitPictures(const std::string& dir);

}  // namespace pictures
