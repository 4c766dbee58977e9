#include "autostart_entry.h"

#include "atomic_file.h"

#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

fs::path autostart_entry_path(const fs::path& config_home) {
    return config_home / "autostart" / kAutostartFileName;
}

std::string desktop_exec_argument(std::string_view argument) {
    // Inside double quotes the Exec syntax reserves ", `, $ and \, each escaped with a
    // backslash; "%" starts a field code anywhere and is doubled. The whole value is then a
    // desktop-entry string, whose own escaping doubles every backslash once more.
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
            case '"': quoted += "\\\\\""; break;
            case '`': quoted += "\\\\`"; break;
            case '$': quoted += "\\\\$"; break;
            case '\\': quoted += "\\\\\\\\"; break;
            case '%': quoted += "%%"; break;
            // A line break would end the value and start a key of its own.
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default: quoted += c;
        }
    }
    return quoted + "\"";
}

std::string autostart_entry_text(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Plumo\n"
           "Comment=Download manager\n"
           "Exec=" + desktop_exec_argument(program.string()) + "\n"
           "Icon=org.plumo.Plumo\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status install_autostart_entry(const fs::path& config_home, const fs::path& program) {
    const fs::path entry = autostart_entry_path(config_home);
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) {
        return Status::failure("Can't create the folder " + entry.parent_path().string() + ": " +
                               error.message());
    }
    return write_file_atomically(entry, autostart_entry_text(program));
}

Status remove_autostart_entry(const fs::path& config_home) {
    const fs::path entry = autostart_entry_path(config_home);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry, error);
    if (status.type() == fs::file_type::not_found) return Status::success();
    if (!error) fs::remove(entry, error);
    if (error) return Status::failure("Can't remove " + entry.string() + ": " + error.message());
    return Status::success();
}

}  // namespace plumo
