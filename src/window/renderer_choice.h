// Which of the toolkit's renderers draws Plumo's windows.
//
// Without a GPU, the display's GL is a software rasterizer (Mesa's llvmpipe): the GL renderer
// then draws on the CPU, compiling each new kind of drawing into machine code the first time
// it appears. The window froze for up to half a second while the first rows came, and each
// frame cost more than the cairo renderer needs for the same window. There the cairo renderer
// draws Plumo's windows, unless the user chose a renderer (GSK_RENDERER), which stands.
//
// Mesa's llvmpipe also starts a rasterizer thread per core as soon as the display's GL is
// started (the toolkit does that when it opens the display, to pick the windows' visual) and
// keeps them while the display lives, although the cairo renderer never uses them. So before the
// display opens they are held back, and once it is open the environment is as it was.
//
// Main loop only; before the first window is realized.
#pragma once

#include <gdk/gdk.h>

#include <string>
#include <string_view>

namespace plumo {

// Whether a GL_RENDERER text names a rasterizer that runs on the CPU.
bool is_software_rasterizer(std::string_view gl_renderer);

// The GL_RENDERER text of `display`'s GL; empty when it has none.
std::string display_gl_renderer(GdkDisplay* display);

// Picks the cairo renderer for every window on `display` when its GL is a software rasterizer
// and GSK_RENDERER is not set. Done once per display. Whether the cairo renderer was picked.
bool prefer_cairo_without_gpu(GdkDisplay* display);

// Before the display opens: a software rasterizer started with it starts no threads of its own
// (LP_NUM_THREADS=0; no GPU's driver reads it). Not done when the user chose a renderer
// (GSK_RENDERER), which may draw with the rasterizer, or its threads (LP_NUM_THREADS).
void hold_back_rasterizer_threads();

// Once the display is open: the environment as it was before hold_back_rasterizer_threads(), so
// programs and files opened from Plumo, which may draw with the rasterizer, get its threads.
void restore_rasterizer_threads();

}  // namespace plumo
