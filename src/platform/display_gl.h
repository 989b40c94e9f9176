#pragma once
// The display device on OpenGL 3.3 core through SDL2.
//
// Adapters are SDL's displays; every mode SDL lists is offered as
// X8R8G8B8 and as R5G6B5 (the back buffer keeps 8 bits per channel on the
// GPU either way, and locks convert), and so are the usual game sizes the
// display cannot switch to: those show full screen at the desktop's size,
// scaled to fit with their aspect kept (platform::FitPicture). While a
// full-screen device is on an adapter, the adapter's display mode is the
// device's. The device renders into an off-screen framebuffer whose row 0
// is the top of the picture, so CPU transfers need no flip; present turns
// it the right way up into the window, scaled when the window is of
// another size. Surfaces and texture levels keep a memory copy, as managed
// resources do: locks read the GPU copy of the back buffer first, and
// unlocks send the changed rectangle to the GPU.
//
// 3D draws go through the fixed pipeline emulated with generated GLSL
// (gl_pipeline.h, fixed_pipeline_glsl.h). The capabilities say what this
// back end does: four texture stages with the operations it blends, eight
// lights, vertex fog, a z-buffer (a w-buffer has no OpenGL counterpart and
// is not offered), vertex shaders 1.1 with 128 constants. There is no
// device loss on OpenGL: testCooperativeLevel always answers kDisplayOk.

#include "platform/display_device.h"

namespace platform {

// A display over SDL's video displays; null when SDL video cannot start.
// Device creation needs a window made with OpenGL support (the game
// window is) and fails when no 3.3 core context can be had.
Display* CreateGlDisplay();

// The capabilities this back end reports for every adapter.
DeviceCaps GlDeviceCaps();

}  // namespace platform
