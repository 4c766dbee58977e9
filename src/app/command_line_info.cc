#include "app/command_line_info.h"

#include "app/plumomain.h"
#include "stringstorage.h"

namespace plumo {

using stringstorage::gettext;

namespace {

// An option, as opposed to an address, a magnet link or a file. A lone "-" is a file name.
bool is_option(const std::string& item) { return item.size() > 1 && item[0] == '-'; }

std::string help_text() {
    return std::string(gettext("Usage: plumo [ADDRESS | MAGNET-LINK | TORRENT-FILE]...")) + "\n\n" +
           gettext("Download files, torrents and videos.") + "\n\n" +
           gettext("Every web address (http, https or ftp), magnet link and torrent file named is added "
                   "as a download. When Plumo already runs, it takes them and comes to the front.") +
           "\n\n" + gettext("Options:") + "\n" +
           "  -h, --help     " + gettext("Show this help and exit") + "\n" +
           "  --version      " + gettext("Show the version and exit") + "\n";
}

}  // namespace

std::optional<int> answer_information_request(const std::vector<std::string>& items,
                                              std::ostream& out, std::ostream& errors) {
    for (const std::string& item : items) {
        if (item == "--") break;  // what follows are items, whatever they look like
        if (item == "-h" || item == "--help") {
            out << help_text() << std::flush;
            return 0;
        }
        if (item == "--version") {
            out << "Plumo " << plumoVersion << std::endl;
            return 0;
        }
    }
    for (const std::string& item : items) {
        if (item == "--") break;
        if (is_option(item)) {
            // The option's text comes from whoever started Plumo; it is only echoed back.
            errors << gettext("Unknown option:") << " " << item << "\n"
                   << gettext("Run “plumo --help” to see what Plumo takes.") << std::endl;
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace plumo
