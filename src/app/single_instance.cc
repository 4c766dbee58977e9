/*
 * Decides at start whether this launch holds the machine's single-instance address or passes its
 * arguments to the launch that does, and then feeds the lists of later launches to the
 * application.
 */
#include "app/single_instance.h"

#include "app/my_app.h"
#include "app/process_records.h"
#include "gobject_ptr.h"
#include "log.h"
#include "thread_name.h"

#include <thread>

namespace plumo {

std::unique_ptr<SingleInstanceServer> claim_single_instance(const std::string& startup_arguments_json) {
    std::string error;
    bool taken = false;
    std::unique_ptr<SingleInstanceServer> server = SingleInstanceServer::open(&error, kSingleInstancePort, &taken);
    if (server) return server;
    // Any address that cannot be had is another instance's, so that no two run.
    if (!taken) log_line("The single-instance address can't be had: " + error);
    std::string send_error;
    if (!send_to_running_instance(startup_arguments_json, &send_error)) {
        log_line("Couldn't contact existing instance.");
    }
    return nullptr;
}

void serve_single_instance(std::unique_ptr<SingleInstanceServer> server) {
    std::thread([server = std::move(server)] {
        name_this_thread("plumo-instance");
        server->handle_connection([](std::vector<std::string> list) {
            // The application is looked up when the main loop runs this, not on the server's
            // thread, so a list that arrives while no application is recorded is dropped.
            post_to_main_loop([items = items_after_program_path(std::move(list))] {
                if (MyApp* app = process_records().app) app->receive_items(items);
            });
        });
    }).detach();
}

}  // namespace plumo
