// The folder goes to the shell's open action, as a file address.
#include "platform/folder_opener.h"

#include "gobject_ptr.h"

#include <gio/gio.h>

namespace plumo {

void open_folder(const std::string& folder, FolderOpenFailure) {
    GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (uri) g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr);
}

}  // namespace plumo
