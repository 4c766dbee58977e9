// Which of the toolkit's renderers draws Plumo's windows.
//
// Without a GPU, the display's GL is a software rasterizer (Mesa's llvmpipe): the GL renderer
// then draws on the CPU, compiling each new kind of drawing into machine code the first time
// it appears. The window froze for up to half a second while the first rows came, and each
// frame cost more than the cairo renderer needs for the same window. There the cairo renderer
// draws Plumo's windows, unless the user chose a renderer (GSK_RENDERER), which stands.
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

}  // namespace plumo
