// Runs the real application object in the test process under the sandbox's X server, with
// the real engine started by the program's own start-up code.
#pragma once

#include "json_text.h"
#include "window/main_window.h"
#include "app/my_app.h"
#include "app/plumomain.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

// Runs the main loop until `condition` holds or `timeout` passes.
bool spin_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the main loop for a while.
void spin_for(std::chrono::milliseconds duration);

// The first widget at or below `root` that `matches`, depth first.
GtkWidget* find_descendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches);

// Every widget of `type` at or below `root`, depth first.
template <typename T>
std::vector<T*> descendants(GtkWidget* root, GType type) {
    std::vector<T*> found;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(reinterpret_cast<T*>(widget));
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            walk(child);
        }
    };
    if (root) walk(root);
    return found;
}

// Writes ~/.plumo/plumo.conf with the defaults overlaid by `overrides`.
void write_config(const Json& overrides);
Json read_config();

class AppHarness {
public:
    // Prepares the start-up (configuration and engine) and activates the application once.
    explicit AppHarness(std::vector<std::string> arguments = {}, bool is_snap = false);
    ~AppHarness();

    MyApp& app() { return *app_; }
    MainWindow& win() { return *app_->win(); }
    GtkWindow* window() { return app_->win() ? app_->win()->window() : nullptr; }
    // The dialog shown over the main window, or, failing that, in a window of its own.
    AdwDialog* visible_dialog();
    int activation_result() const { return activation_result_; }
    std::vector<GtkWindow*> application_windows();

private:
    std::unique_ptr<MyApp> app_;
    int activation_result_ = 0;
};

}  // namespace plumo::test
