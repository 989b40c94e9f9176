#include "gfx2d/raster.h"
