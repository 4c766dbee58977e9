// Checks of the Windows entry's own steps, run under Wine by tests/windows/run-checks:
//   entry_check language EXPECTED-LOCALE EXPECTED-SHOW   the user's language, its catalogue
//   entry_check arguments STARTED-IN EXPECTED-JSON ITEMS...  the start-up list's items
//   entry_check serve PORT                               holds the single-instance address,
//                                                        prints each list, ends after "end"
//   entry_check claim PORT                               0 when the address is free, 3 when taken
//   entry_check send PORT JSON                           a later launch's hand-over
#include "json_text.h"
#include "platform/windows/entry_steps.h"
#include "single_instance_channel.h"
#include "stringstorage.h"

#include <iostream>
#include <string>

namespace {

int fail(const std::string& what) {
    std::cout << "FAIL " << what << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "language" && argc == 4) {
        const auto name = plumo::install_user_language(plumo::program_path().parent_path() / "locale", "plumo");
        if (name.value_or("") != argv[2]) return fail("locale name " + name.value_or("(none)"));
        const std::string show = plumo::stringstorage::gettext("Show");
        if (show != argv[3]) return fail("\"Show\" is \"" + show + "\"");
        std::cout << "OK " << *name << " " << show << std::endl;
        return 0;
    }
    if (command == "arguments" && argc >= 4) {
        const plumo::Json list = plumo::Json::parse(plumo::startup_argument_list(argv[2]));
        if (!list.is_array() || list.size() < 4) return fail("no list");
        // The program path first, then this check's own three arguments, then the items.
        if (list[0].get<std::string>().find("entry_check") == std::string::npos) return fail("program path first");
        plumo::Json items = plumo::Json::array();
        for (std::size_t i = 4; i < list.size(); ++i) items.push_back(list[i]);
        const std::string got = plumo::to_json_text(items);
        if (got != argv[3]) return fail("list " + got);
        std::cout << "OK " << got << std::endl;
        return 0;
    }
    if (command == "serve" && argc == 3) {
        std::string error;
        auto server = plumo::SingleInstanceServer::open(&error, std::stoi(argv[2]));
        if (!server) return fail("open: " + error);
        std::cout << "LISTENING" << std::endl;
        server->handle_connection([&](std::vector<std::string> list) {
            std::cout << "LIST " << plumo::to_json_text(plumo::Json(list)) << std::endl;
            if (list.size() == 1 && list[0] == "end") server->stop();
        });
        std::cout << "DROPPED " << server->dropped_connections() << std::endl;
        return 0;
    }
    if (command == "claim" && argc == 3) {
        std::string error;
        bool taken = false;
        auto server = plumo::SingleInstanceServer::open(&error, std::stoi(argv[2]), &taken);
        std::cout << (server ? "FREE" : taken ? "TAKEN" : "ERROR " + error) << std::endl;
        return server ? 0 : taken ? 3 : 1;
    }
    if (command == "send" && argc == 4) {
        std::string error;
        if (!plumo::send_to_running_instance(argv[3], &error, std::stoi(argv[2]))) return fail("send: " + error);
        std::cout << "SENT" << std::endl;
        return 0;
    }
    return fail("usage");
}
