#pragma once
// Small pictures of every kind the readers take, written as the fuzz seeds
// of the picture readers: DIR/ilbm, DIR/packed_bitmap, DIR/tga, DIR/jpeg.

#include <string>

namespace pictures {

bool WriteSeeds(const std::string& dir);

}  // namespace pictures
