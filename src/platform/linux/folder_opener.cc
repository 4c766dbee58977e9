// The folder goes to xdg-open, which ends once it has handed it to the file manager.
#include "platform/folder_opener.h"

#include "gobject_ptr.h"
#include "stringstorage.h"

#include <gio/gio.h>

#include <memory>

namespace plumo {

using stringstorage::gettext;

namespace {

// Carries the folder and the callback from open_folder() to on_opener_ended(), which takes
// ownership and deletes it on every path.
struct Opening {
    std::string folder;
    FolderOpenFailure failed;
};

void on_opener_ended(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Opening> opening(static_cast<Opening*>(data));
    GSubprocess* opener = G_SUBPROCESS(source);
    GErrorSlot error;
    if (!g_subprocess_wait_finish(opener, result, error.out())) return;
    if (g_subprocess_get_if_exited(opener) && g_subprocess_get_exit_status(opener) == 0) return;
    // An opener ended by a signal has no exit status, so it gets 128 plus the signal, as in a
    // shell: signal 15 gives 143 and the general text.
    const int status = g_subprocess_get_if_exited(opener) ? g_subprocess_get_exit_status(opener)
                                                          : 128 + g_subprocess_get_term_sig(opener);
    // xdg-open's exit statuses (xdg-open(1)), in plain words; the folder below them.
    const char* why = status == 2   ? gettext("The folder doesn't exist.")
                      : status == 3 ? gettext("No file manager is installed to show the folder.")
                                    : gettext("The file manager couldn't open the folder.");
    opening->failed(std::string(why) + "\n" + opening->folder);
}

}  // namespace

void open_folder(const std::string& folder, FolderOpenFailure failed) {
    GErrorSlot error;
    const char* argv[] = {"xdg-open", folder.c_str(), nullptr};
    // The folder is an argument of its own with no shell between, so blanks and quotes in it need
    // no escaping.
    auto opener = GObjectPtr<GSubprocess>::adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, error.out()));
    if (!opener) {
        failed(error.message());
        return;
    }
    // The pending wait holds its own reference to the subprocess, so opener may go out of scope
    // here.
    g_subprocess_wait_async(opener.get(), nullptr, on_opener_ended, new Opening{folder, std::move(failed)});
}

}  // namespace plumo
