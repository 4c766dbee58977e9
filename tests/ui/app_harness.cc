#include "app_harness.h"

#include "app_config.h"
#include "window/add_queue.h"
#include "download/engine_supervisor.h"
#include "window/main_window.h"
#include "sandbox.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <thread>

namespace plumo::test {

namespace fs = std::filesystem;

namespace {

// Every test starts like a first start: no plumo.conf, no stored secrets, and an empty
// Downloads folder (no state files of an earlier test's downloads to restore).
class FreshStartListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        std::error_code ignored;
        fs::remove_all(home_dir() / ".plumo", ignored);
        for (const auto& entry : fs::directory_iterator(home_dir() / "Downloads", ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
        auto secrets = open_platform_secret_store();
        for (const char* key : {"auth_password", "remote_secret", "local_rpc_secret"}) {
            (void)secrets->erase(key);
        }
    }
};

const bool fresh_start_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshStartListener);
    return true;
}();

}  // namespace

bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void spin_for(std::chrono::milliseconds duration) {
    spin_until([] { return false; }, duration);
}

void write_config(const Json& overrides) {
    Json record = default_appconf((home_dir() / "Downloads").string());
    for (const auto& [key, value] : overrides.items()) record[key] = value;
    write_file(home_dir() / ".plumo" / "plumo.conf", to_json_text(record));
}

Json read_config() { return Json::parse(read_file(home_dir() / ".plumo" / "plumo.conf")); }

AppHarness::AppHarness(std::vector<std::string> arguments, bool is_snap) {
    Json list = Json::array();
    for (const auto& item : arguments) list.push_back(item);
    StartupData data = prepare_startup(find_program("aria2c").value_or("aria2c"),
                                       find_program("ffmpeg").value_or("ffmpeg"), is_snap,
                                       to_json_text(list));
    app_ = std::make_unique<MyApp>(std::move(data), G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    g_application_register(app_->gapplication(), nullptr, &error);
    if (error) g_error_free(error);
    activation_result_ = app_->on_activate();
    spin_for(std::chrono::milliseconds(50));
    // The window as its start leaves it: the restored downloads and their rows are made
    // after it is up.
    if (MainWindow* win = app_->win()) {
        spin_until([win] { return !win->restore_under_way() && !win->add_queue()->holds_rows(); },
                   std::chrono::seconds(60));
    }
}

AppHarness::~AppHarness() {
    if (app_->win() && app_->win()->engine().api && app_->startup().engine) {
        // The case is over: the engine's end below is no failure to bring it back from.
        app_->win()->engine_supervisor().reset();
        auto& process = app_->startup().engine->process;
        try {
            app_->win()->engine().api->shutdown(true);
            // aria2c lingers three seconds after a shutdown request so that its answer gets
            // out; the answer is in, so SIGTERM (its own quick way out) spares every case that
            // wait.
            if (process) process->terminate();
        } catch (const std::exception&) {
        }
        if (process && !process->wait_for(std::chrono::seconds(5))) process->kill();
    }
    for (GtkWindow* window : application_windows()) gtk_window_destroy(window);
    app_.reset();
    spin_for(std::chrono::milliseconds(20));
}

std::vector<GtkWindow*> AppHarness::application_windows() {
    std::vector<GtkWindow*> windows;
    for (GList* item = gtk_application_get_windows(GTK_APPLICATION(app_->application())); item;
         item = item->next) {
        windows.push_back(GTK_WINDOW(item->data));
    }
    return windows;
}

AdwDialog* AppHarness::visible_dialog() {
    if (window() && ADW_IS_APPLICATION_WINDOW(window())) {
        if (AdwDialog* dialog = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(window()))) {
            return dialog;
        }
    }
    // A dialog presented without a parent lives in a toplevel of its own.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        GObjectPtr<GtkWindow> toplevel =
            GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        if (toplevel.get() == window() || !gtk_widget_get_visible(GTK_WIDGET(toplevel.get()))) continue;
        if (GtkWidget* found = find_descendant(GTK_WIDGET(toplevel.get()),
                                               [](GtkWidget* w) { return ADW_IS_DIALOG(w); })) {
            return ADW_DIALOG(found);
        }
    }
    return nullptr;
}

GtkWidget* find_descendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches) {
    if (!root) return nullptr;
    if (matches(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = find_descendant(child, matches)) return found;
    }
    return nullptr;
}

}  // namespace plumo::test
