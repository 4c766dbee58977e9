// The launcher on Linux: finds the engine and FFmpeg on PATH, tells a Snap from the
// environment, installs the default translation lookup and calls the entry.
#include "app/plumomain.h"
#include "child_process.h"
#include "json_text.h"
#include "stringstorage.h"

#include "build-config.h"

#include <clocale>
#include <cstdlib>
#include <libintl.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    bindtextdomain(GETTEXT_PACKAGE, PLUMO_LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
    plumo::stringstorage::setstrings_linux();

    std::string aria2c = plumo::find_program("aria2c").value_or("aria2c");
    std::string ffmpeg = plumo::find_program("ffmpeg").value_or("ffmpeg");
    bool is_snap = std::getenv("SNAP") != nullptr;

    // Only the items after the program path: a start in background mode stays hidden unless
    // it was handed something to add.
    plumo::Json arguments = plumo::Json::array();
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);

    return plumo::main(plumo::plumoVersion, aria2c, ffmpeg, is_snap, plumo::to_json_text(arguments));
}
