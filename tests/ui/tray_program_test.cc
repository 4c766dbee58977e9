// The real plumo-tray against a tray channel held by the test and a tray host on the private
// session bus.
#include "app_harness.h"
#include "child_process.h"
#include "fake_tray_host.h"
#include "sandbox.h"
#include "scripted_tray_server.h"
#include "silent_clients.h"
#include "tray_channel.h"
#include "app/tray_link.h"

#include <functional>
#include <future>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Splits a /proc file at its zero bytes. Each argument there ends with one, so the loop stops once
// `begin` reaches the size and adds no empty part after the last terminator. "a\0b\0" has four
// bytes: the parts start at 0 and 2, then `begin` is 4 and the result is {"a", "b"}. An empty
// argument in the middle is kept as an empty string.
std::vector<std::string> nul_separated(const fs::path& file) {
    std::vector<std::string> parts;
    std::string text = read_file(file);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\0', begin);
        // Text that does not end with a zero byte still yields its rest as the last part; `begin`
        // then lies past the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// The tray program as the main program would start it: `key` in its environment, or none.
std::unique_ptr<ChildProcess> start_tray(const std::optional<std::string>& key,
                                         std::vector<std::string> labels = {"Show", "Quit"},
                                         const fs::path& program = tray_program_path()) {
    ChildOptions options;
    // No key leaves the variable out, while an empty key still sets it to an empty value. The test
    // for wrong keys relies on these being two different cases.
    if (key) options.extra_environment[kTrayKeyEnvironment] = *key;
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), labels.begin(), labels.end());
    std::string error;
    auto tray = ChildProcess::start(argv, options, &error);
    // A gtest ASSERT needs a function that returns void, so a failed start is only recorded here
    // and the caller receives a null pointer.
    EXPECT_TRUE(tray) << error;
    return tray;
}

// The main program's end of the channel, linked to one tray program.
struct LinkedTray {
    std::string key = make_tray_key();
    // Members are destroyed in reverse order, so the process object goes before the server and the
    // channel is still open while the process is being cleaned up.
    std::unique_ptr<TrayChannelServer> server;
    std::unique_ptr<ChildProcess> process;

    // `before_start` runs once the channel listens, before the tray program starts.
    explicit LinkedTray(std::vector<std::string> labels = {"Show", "Quit"},
                        const std::function<void()>& before_start = {}) {
        std::string error;
        server = TrayChannelServer::open(key, &error);
        EXPECT_TRUE(server) << error;
        if (!server) return;
        if (before_start) before_start();
        // Accepting needs a peer, and that peer is started only on the next line, so the call runs
        // on its own thread. Called directly, it would hold up the very start it depends on.
        auto linked = std::async(std::launch::async, [this] { return server->accept_peer(); });
        process = start_tray(key, std::move(labels));
        // Waiting for the result also ends the other thread's use of `server`, so a test may call
        // receive() or reset the server as soon as the constructor is done.
        EXPECT_TRUE(linked.get()) << "the tray program did not link";
    }
    // The name follows the StatusNotifierItem convention of process id and item number: process
    // 4321 gives "org.kde.StatusNotifierItem-4321-1". It needs a started process.
    std::string bus_name() const { return "org.kde.StatusNotifierItem-" + std::to_string(process->pid()) + "-1"; }
};

// `count` is a minimum, not an exact number: a test that must rule out an extra icon compares
// items().size() itself. The host's list keeps earlier registrations, so a second one is awaited
// with 2.
bool registered(FakeTrayHost& host, std::size_t count = 1) {
    return spin_until([&] { return host.items().size() >= count; }, std::chrono::seconds(10));
}

TEST(TrayProgram, registersWithTheTrayHostAndShowsItsTwoLabelsInOrder) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"Show", "Quit"}, {"Show", "Quit"}},
        {{"Anzeigen", "Beenden"}, {"Anzeigen", "Beenden"}},
        // An underscore would mark an access key in the menu; a label shows it as it is.
        {{"Zeige_n", "Ende"}, {"Zeige__n", "Ende"}},
    };
    for (const auto& [labels, shown] : cases) {
        FakeTrayHost host;
        host.start_watcher();
        LinkedTray tray(labels);
        ASSERT_TRUE(registered(host)) << labels[0];
        const FakeTrayHost::Item& item = host.items()[0];
        EXPECT_EQ(item.service, tray.bus_name());
        EXPECT_EQ(host.menu_labels(item), shown);
        // registered() would also accept two icons, so the exact number is checked here, after the
        // menu has been read.
        EXPECT_EQ(host.items().size(), 1u);
    }
}

TEST(TrayProgram, itemShowsPlumoWithTheImageBesideTheProgram) {
    FakeTrayHost host;
    host.start_watcher();
    LinkedTray tray;
    ASSERT_TRUE(registered(host));
    const FakeTrayHost::Item& item = host.items()[0];
    for (const char* name : {"Id", "Title"}) {
        VariantPtr value = host.item_property(item, name);
        ASSERT_TRUE(value) << name;
        EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), "Plumo") << name;
    }
    VariantPtr tooltip = host.item_property(item, "ToolTip");
    ASSERT_TRUE(tooltip);
    const char* tooltip_title = nullptr;
    // The tooltip is a tuple of icon name, icon pixmaps, title and text, so child 2 is the title.
    // "&s" borrows the string from `tooltip`, which has to stay alive while the title is used.
    g_variant_get_child(tooltip.get(), 2, "&s", &tooltip_title);
    EXPECT_STREQ(tooltip_title, "Plumo");
    VariantPtr status = host.item_property(item, "Status");
    EXPECT_STREQ(g_variant_get_string(status.get(), nullptr), "Active");

    // Every pixel of tray.png, as ARGB in network byte order.
    GErrorSlot error;
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_file((source_root() / "data" / "tray.png").c_str(), error.out()));
    ASSERT_TRUE(pixbuf) << error.message();
    GdkPixbuf* image = pixbuf.get();
    VariantPtr pixmaps = host.item_property(item, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_GE(g_variant_n_children(pixmaps.get()), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a new reference to the byte array, which `own_bytes` takes over. The pixel
    // pointer read from it below is valid only as long as that reference is held.
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
    VariantPtr own_bytes(bytes);
    ASSERT_EQ(width, gdk_pixbuf_get_width(image));
    ASSERT_EQ(height, gdk_pixbuf_get_height(image));
    gsize length = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
    // The loop below indexes both buffers by width and height, so the sizes and the four channels
    // must be settled first. An image of 64 by 64 needs 64 * 64 * 4 = 16384 bytes.
    ASSERT_EQ(length, static_cast<gsize>(width) * height * 4);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(image), 4);
    const guint8* rgba = gdk_pixbuf_read_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    // Differences are counted, so a wrong image gives one failure instead of one for every pixel.
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows of a pixbuf may be padded, hence the stride; the pixmap's rows follow each
            // other without gaps. At width 64, pixel x = 3, y = 2 starts at byte (2 * 64 + 3) * 4
            // = 524 of the pixmap, but at 2 * stride + 12 of the pixbuf.
            const guint8* want = rgba + y * stride + x * 4;
            const guint8* got = argb + (static_cast<std::size_t>(y) * width + x) * 4;
            // The pixbuf stores red, green, blue, alpha and the pixmap alpha first: 10 20 30 FF in
            // the file has to arrive as FF 10 20 30.
            if (got[0] != want[3] || got[1] != want[0] || got[2] != want[1] || got[3] != want[2]) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    // Smaller sizes for panels, each complete.
    for (gsize i = 1; i < g_variant_n_children(pixmaps.get()); ++i) {
        GVariant* smaller = nullptr;
        g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &width, &height, &smaller);
        VariantPtr own(smaller);
        EXPECT_LT(width, 64);
        // Entry 0 was compared in full above; for the others only the size is checked. One of 32
        // by 32 must carry 4096 bytes.
        EXPECT_EQ(g_variant_n_children(smaller), static_cast<gsize>(width) * height * 4);
    }
}

TEST(TrayProgram, menuChoicesArriveInOrderAndAPlainClickOnTheIconSendsNothing) {
    FakeTrayHost host;
    host.start_watcher();
    LinkedTray tray;
    ASSERT_TRUE(registered(host));
    const FakeTrayHost::Item& item = host.items()[0];
    host.activate(item);
    host.click(item, 0);
    host.click(item, 0);
    host.activate(item);
    host.click(item, 1);
    // The clicks on the icon stand before, between and after the menu choices sent so far, so a
    // message from either of them would push "show" or "quit" out of its place in this sequence.
    for (const char* expected : {"show", "show", "quit"}) EXPECT_EQ(tray.server->receive(), expected);
    // "quit" is the main program's business: the tray program is still there.
    EXPECT_TRUE(tray.process->running());
    EXPECT_TRUE(host.name_has_owner(tray.bus_name()));
}

TEST(TrayProgram, keepsItsKeyOffTheCommandLineAndOutOfItsEnvironment) {
    FakeTrayHost host;
    host.start_watcher();
    LinkedTray tray({"Show", "Quit"});
    // The key is needed for the link, so the program is inspected only after it has linked and
    // registered.
    ASSERT_TRUE(registered(host));
    const fs::path proc = "/proc/" + std::to_string(tray.process->pid());
    EXPECT_EQ(nul_separated(proc / "cmdline"),
              (std::vector<std::string>{tray_program_path().string(), "Show", "Quit"}));
    // Linux shows here the memory that held the environment at the start. Unsetting the variable
    // alone leaves its text in place, so this passes only if the bytes themselves are gone.
    const std::string environment = read_file(proc / "environ");
    EXPECT_EQ(environment.find(tray.key), std::string::npos) << "the key is still in the tray program's environment";
    // Looking for the first 16 characters as well catches a key that was only partly overwritten.
    EXPECT_EQ(environment.find(tray.key.substr(0, 16)), std::string::npos);
}

TEST(TrayProgram, endsAtOnceWithoutTheRightKeyOrAMainProgram) {
    FakeTrayHost host;
    host.start_watcher();
    std::string error;
    auto server = TrayChannelServer::open(make_tray_key(), &error);
    ASSERT_TRUE(server) << error;
    // One accept call spans all three cases, because none of them may link and so complete it.
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    struct Case {
        const char* name;
        std::optional<std::string> key;
    };
    const Case cases[] = {{"no key", std::nullopt}, {"an empty key", ""}, {"another key", make_tray_key()}};
    for (const auto& [name, key] : cases) {
        auto tray = start_tray(key);
        ASSERT_TRUE(tray) << name;
        EXPECT_TRUE(tray->wait_for(std::chrono::seconds(10))) << name << ": the tray program kept running";
        EXPECT_EQ(tray->exit_status(), 1) << name;
    }
    // Nothing has linked, so the accept call is still pending; stopping the server makes it
    // return, and the get() below can finish.
    server->stop();
    EXPECT_FALSE(linked.get()) << "a tray program without the key was linked";
    EXPECT_EQ(server->rejected_peers(), kTrayConnectAttempts)
        << "only the one with another key gets as far as the handshake, once per try";
    server.reset();

    // Nobody listens on the channel at all.
    auto alone = start_tray(make_tray_key());
    EXPECT_TRUE(alone->wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(alone->exit_status(), 1);
    spin_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(host.items().empty()) << "an icon was shown without a main program";
}

// Connections that a stranger made the moment the port opened, and that say nothing: the
// tray program links beside them.
TEST(TrayProgram, linksBesideSilentConnectionsMadeBeforeIt) {
    for (const int strangers : {1, 8}) {
        SCOPED_TRACE(std::to_string(strangers) + " silent connections");
        FakeTrayHost host;
        host.start_watcher();
        // Declared before `tray`, because the callback fills it during the constructor and the
        // connections must stay open until the checks are done.
        std::unique_ptr<SilentClients> silent;
        LinkedTray tray({"Show", "Quit"}, [&] {
            silent = std::make_unique<SilentClients>(kTrayChannelPort, strangers);
            EXPECT_EQ(silent->connected(), strangers);
        });
        EXPECT_EQ(tray.server->rejected_peers(), 0) << "the link waited for a stranger's handshake to run out";
        EXPECT_EQ(silent->closed_by_other_side(), strangers) << "a stranger is still served after the link";
        ASSERT_TRUE(registered(host));
        host.click(host.items()[0], 0);
        EXPECT_EQ(tray.server->receive(), "show");
    }
}

TEST(TrayProgram, triesAgainWhenItsConnectionIsDroppedAndGivesUpAfterAFewTries) {
    using Act = ScriptedTrayServer::Act;
    FakeTrayHost host;
    host.start_watcher();
    const std::string key = make_tray_key();
    {
        // The block ends the first program and then its server, which frees the port for the
        // second server below.
        ScriptedTrayServer plumo(key, {Act::drop, Act::drop, Act::serve}, kTrayChannelPort);
        auto tray = start_tray(key);
        ASSERT_TRUE(registered(host)) << "the tray program did not come up after two dropped tries";
        EXPECT_EQ(plumo.connections(), 3);
        EXPECT_TRUE(tray->running());
    }
    // The first program's icon stays in the host's list, so the later check compares counts
    // instead of expecting an empty list.
    const std::size_t icons_before = host.items().size();
    ScriptedTrayServer plumo(key, {Act::drop}, kTrayChannelPort);
    auto tray = start_tray(key);
    EXPECT_TRUE(tray->wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(tray->exit_status(), 1);
    EXPECT_EQ(plumo.connections(), kTrayConnectAttempts);
    spin_for(std::chrono::milliseconds(100));
    EXPECT_EQ(host.items().size(), icons_before) << "an icon was shown without a link";
}

TEST(TrayProgram, waitsForATrayHostAndRegistersWithEachOneThatAppears) {
    FakeTrayHost host;
    LinkedTray tray;
    // Up on the bus, with nobody to register with.
    ASSERT_TRUE(wait_until([&] { return host.name_has_owner(tray.bus_name()); }));
    EXPECT_TRUE(tray.process->running());
    host.start_watcher();
    ASSERT_TRUE(registered(host, 1));
    EXPECT_EQ(host.items()[0].service, tray.bus_name());
    // A panel that restarts gets the icon again.
    host.stop_watcher();
    host.start_watcher();
    // The list still holds the registration from before the restart, so the new one is the second
    // entry.
    ASSERT_TRUE(registered(host, 2));
    EXPECT_EQ(host.menu_labels(host.items()[1]), (std::vector<std::string>{"Show", "Quit"}));
}

TEST(TrayProgram, endsWhenTheMainProgramClosesTheChannel) {
    FakeTrayHost host;
    host.start_watcher();
    LinkedTray tray;
    ASSERT_TRUE(registered(host));
    tray.server.reset();
    EXPECT_TRUE(tray.process->wait_for(std::chrono::seconds(10)));
    // A channel closed after linking is a normal end with status 0; a link that never came about
    // gives 1.
    EXPECT_EQ(tray.process->exit_status(), 0);
    EXPECT_TRUE(wait_until([&] { return !host.name_has_owner(tray.bus_name()); }));
}

TEST(TrayProgram, endsWithoutAnIconWhenItsImageIsMissing) {
    TempDir folder;
    // Only the program is copied into the empty folder, so there is no image beside it.
    const fs::path copy = folder / "plumo-tray";
    fs::copy_file(tray_program_path(), copy);
    fs::permissions(copy, fs::perms::owner_all);
    FakeTrayHost host;
    host.start_watcher();
    const std::string key = make_tray_key();
    std::string error;
    auto server = TrayChannelServer::open(key, &error);
    ASSERT_TRUE(server) << error;
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    auto tray = start_tray(key, {"Show", "Quit"}, copy);
    ASSERT_TRUE(linked.get());
    EXPECT_TRUE(tray->wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(tray->exit_status(), 1);
    // The link had succeeded, so the failure shows up on this side as a channel that ends without
    // a message.
    EXPECT_EQ(server->receive(), std::nullopt);
    EXPECT_TRUE(host.items().empty());
}

}  // namespace
}  // namespace plumo::test
