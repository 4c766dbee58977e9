#include "window/renderer_choice.h"

#include "gobject_ptr.h"

#include <epoxy/gl.h>

#include <array>

namespace plumo {

namespace {

// The toolkit asks the display for a renderer's name before it reads GSK_RENDERER; setting it
// there keeps the choice out of the environment that opened files and programs inherit.
constexpr const char* kDisplayRendererKey = "gsk-renderer";
constexpr const char* kChoiceMadeKey = "plumo-renderer-chosen";
constexpr const char* kRasterizerThreadsVariable = "LP_NUM_THREADS";

bool renderer_chosen_by_user() {
    const char* chosen = g_getenv("GSK_RENDERER");
    return chosen && *chosen;
}

// Whether LP_NUM_THREADS is Plumo's own setting rather than the user's.
bool rasterizer_threads_held = false;

}  // namespace

bool is_software_rasterizer(std::string_view gl_renderer) {
    // Mesa's software drivers: llvmpipe (the usual one), softpipe and the old swrast.
    static constexpr std::array<std::string_view, 3> kSoftware = {"llvmpipe", "softpipe", "Software Rasterizer"};
    for (std::string_view name : kSoftware) {
        if (gl_renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

std::string display_gl_renderer(GdkDisplay* display) {
    GErrorSlot error;
    auto context = GObjectPtr<GdkGLContext>::adopt(gdk_display_create_gl_context(display, error.out()));
    if (!context) return {};
    GErrorSlot realize_error;
    if (!gdk_gl_context_realize(context.get(), realize_error.out())) return {};
    gdk_gl_context_make_current(context.get());
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    gdk_gl_context_clear_current();
    return renderer;
}

bool prefer_cairo_without_gpu(GdkDisplay* display) {
    if (!display || g_object_get_data(G_OBJECT(display), kChoiceMadeKey)) return false;
    g_object_set_data(G_OBJECT(display), kChoiceMadeKey, GINT_TO_POINTER(1));
    if (renderer_chosen_by_user()) return false;
    if (!is_software_rasterizer(display_gl_renderer(display))) return false;
    g_object_set_data_full(G_OBJECT(display), kDisplayRendererKey, g_strdup("cairo"), g_free);
    return true;
}

void hold_back_rasterizer_threads() {
    if (rasterizer_threads_held || renderer_chosen_by_user() || g_getenv(kRasterizerThreadsVariable)) return;
    g_setenv(kRasterizerThreadsVariable, "0", TRUE);
    rasterizer_threads_held = true;
}

void restore_rasterizer_threads() {
    if (!rasterizer_threads_held) return;
    g_unsetenv(kRasterizerThreadsVariable);
    rasterizer_threads_held = false;
}

}  // namespace plumo
