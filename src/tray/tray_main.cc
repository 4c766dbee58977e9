// plumo-tray: shows Plumo's tray icon while the main program runs in the background, and
// reports the choices in its menu over the tray channel. It is started by the main program
// with the two translated menu labels and the channel key in its environment, and it ends
// when the main program kills it or closes the channel.
#include "dbus_menu.h"
#include "gobject_ptr.h"
#include "log.h"
#include "status_notifier_item.h"
#include "tray_channel.h"
#include "tray_connect.h"
#include "tray_icon_image.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gio/gio.h>
#include <glib-unix.h>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace {

using namespace plumo;
using namespace plumo::tray;

constexpr const char* kMenuPath = "/MenuBar";

// The folder of this program itself, wherever it was started from.
std::filesystem::path program_directory() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

void fail(const std::string& reason) { log_line("plumo-tray: " + reason); }

struct MainLoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fail("usage: plumo-tray SHOW-LABEL QUIT-LABEL");
        return 2;
    }
    std::string error;
    std::unique_ptr<TrayChannelClient> channel = connect_to_main_program(&error);
    if (!channel) {
        fail(error);
        return 1;
    }

    std::vector<IconPixmap> icon = load_tray_icon(program_directory() / "tray.png", &error);
    if (icon.empty()) {
        fail(error);
        return 1;
    }

    std::unique_ptr<GMainLoop, MainLoopDeleter> main_loop(g_main_loop_new(nullptr, FALSE));
    GMainLoop* loop = main_loop.get();
    auto send = [&](const char* message) {
        if (Status sent = channel->send(message); !sent.ok()) {
            // Plumo is gone; there is nothing left to show.
            fail(sent.message());
            g_main_loop_quit(loop);
        }
    };

    GErrorSlot bus_error;
    auto session = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
    if (!session) {
        fail(std::string("no session bus: ") + bus_error.message());
        return 1;
    }
    GDBusConnection* bus = session.get();

    int status = 0;
    {
        DbusMenu menu({{argv[1], [&] { send("show"); }}, {argv[2], [&] { send("quit"); }}});
        // No menu entry is the default: a plain click on the icon does nothing, the menu is
        // where the user chooses.
        StatusNotifierItem item({"Plumo", "Plumo", std::move(icon), kMenuPath}, nullptr);
        if (!menu.export_on(bus, kMenuPath, &error) || !item.publish(bus, &error)) {
            fail("cannot put the tray icon on the session bus: " + error);
            status = 1;
        } else {
            // Plumo sends nothing: the channel turns readable only when Plumo closes it.
            g_unix_fd_add(
                channel->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                +[](int fd, GIOCondition, gpointer data) -> gboolean {
                    char buffer[64];
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) return G_SOURCE_CONTINUE;
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
            auto quit_on_signal = +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_CONTINUE;
            };
            g_unix_signal_add(SIGTERM, quit_on_signal, loop);
            g_unix_signal_add(SIGINT, quit_on_signal, loop);
            g_main_loop_run(loop);
        }
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return status;
}
