// Which renderer draws the window: without a GPU (the sandbox's X server has none, so its GL
// is Mesa's llvmpipe) the cairo renderer, unless the user chose one.
#include "app_harness.h"
#include "process_table.h"
#include "running_plumo.h"
#include "window/renderer_choice.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace plumo::test {
namespace {

// The names of `pid`'s threads.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

int rasterizer_threads(pid_t pid) {
    int count = 0;
    for (const std::string& name : thread_names(pid)) count += name.rfind("llvmpipe", 0) == 0;
    return count;
}

// The NUL-separated environment `pid` was started with.
std::vector<std::string> environment_of(pid_t pid) {
    const std::string raw = proc_file(pid, "environ");
    std::vector<std::string> variables;
    for (std::size_t start = 0; start < raw.size();) {
        const std::size_t end = std::min(raw.find('\0', start), raw.size());
        variables.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return variables;
}

std::string renderer_type(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    return renderer ? G_OBJECT_TYPE_NAME(renderer) : "";
}

TEST(RendererChoice, softwareRasterizersAreToldFromGpus) {
    struct Case {
        const char* gl_renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 19.1.7, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 19.1.7, 256 bits) (MESA_LLVMPIPE))", true},
        // A GPU driver built with LLVM names it too.
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 19.1.7, DRM 3.61, 6.12.0-1-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (AMD Radeon RX 6600)", false},
        {"", false},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(is_software_rasterizer(each.gl_renderer), each.software) << each.gl_renderer;
    }
}

TEST(RendererChoice, withoutAGpuEveryWindowIsDrawnByCairoAndProgramsStartedKeepTheirOwnChoice) {
    ASSERT_EQ(std::getenv("GSK_RENDERER"), nullptr) << "the test needs the toolkit's own choice";
    AppHarness harness;
    ASSERT_TRUE(harness.win().constructed());
    GtkWidget* window = GTK_WIDGET(harness.window());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));

    const std::string gl_renderer = display_gl_renderer(gtk_widget_get_display(window));
    ASSERT_TRUE(is_software_rasterizer(gl_renderer)) << "the sandbox's X server should have no GPU: " << gl_renderer;
    EXPECT_EQ(renderer_type(window), "GskCairoRenderer");

    // A window of its own, made later, is drawn the same way.
    GtkWidget* other = gtk_window_new();
    gtk_window_present(GTK_WINDOW(other));
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(other); }));
    EXPECT_EQ(renderer_type(other), "GskCairoRenderer");
    gtk_window_destroy(GTK_WINDOW(other));

    // The choice is the display's, not the environment's, which files and programs opened
    // from Plumo inherit.
    EXPECT_EQ(std::getenv("GSK_RENDERER"), nullptr);
}

TEST(RendererChoice, aRendererTheUserChoseStands) {
    const char* name = gdk_display_get_name(gdk_display_get_default());
    ASSERT_NE(name, nullptr);
    // Displays of their own, which the display manager keeps until they are closed.
    GdkDisplay* chosen = gdk_display_open(name);
    ASSERT_TRUE(chosen);
    setenv("GSK_RENDERER", "gl", 1);
    EXPECT_FALSE(prefer_cairo_without_gpu(chosen));
    unsetenv("GSK_RENDERER");
    EXPECT_EQ(g_object_get_data(G_OBJECT(chosen), "gsk-renderer"), nullptr);
    // Asked once per display: the user's choice is not undone later.
    EXPECT_FALSE(prefer_cairo_without_gpu(chosen));
    EXPECT_EQ(g_object_get_data(G_OBJECT(chosen), "gsk-renderer"), nullptr);

    GdkDisplay* unchosen = gdk_display_open(name);
    ASSERT_TRUE(unchosen);
    EXPECT_TRUE(prefer_cairo_without_gpu(unchosen));
    EXPECT_STREQ(static_cast<const char*>(g_object_get_data(G_OBJECT(unchosen), "gsk-renderer")), "cairo");
    gdk_display_close(chosen);
    gdk_display_close(unchosen);
}

// The whole program, whose display's GL is the rasterizer: its windows are drawn by cairo, so
// it keeps none of the rasterizer's threads (it would start one per core), and the engine it
// starts later gets the environment the program got.
TEST(RendererChoice, theProgramKeepsNoThreadsOfTheRasterizerItDoesNotDrawWith) {
    ASSERT_EQ(std::getenv("LP_NUM_THREADS"), nullptr);
    RunningPlumo plumo;
    ASSERT_TRUE(plumo.engine_answers());
    const pid_t program = plumo.process().pid();
    // The window is up once its name is on the session bus and its engine answers; the display
    // opened before either.
    EXPECT_EQ(rasterizer_threads(program), 0) << testing::PrintToString(thread_names(program));
    std::vector<pid_t> engines = running_processes_named("aria2c");
    ASSERT_FALSE(engines.empty());
    for (const pid_t engine : engines) {
        for (const std::string& variable : environment_of(engine)) EXPECT_NE(variable.rfind("LP_NUM_THREADS=", 0), 0u);
    }
    plumo.quit();
}

// A rasterizer setting of the user's own stands, for the program and what it starts.
TEST(RendererChoice, aRasterizerSettingOfTheUserStands) {
    setenv("LP_NUM_THREADS", "1", 1);
    RunningPlumo plumo;
    unsetenv("LP_NUM_THREADS");
    ASSERT_TRUE(plumo.engine_answers());
    EXPECT_EQ(rasterizer_threads(plumo.process().pid()), 1) << testing::PrintToString(thread_names(plumo.process().pid()));
    plumo.quit();
}

}  // namespace
}  // namespace plumo::test
