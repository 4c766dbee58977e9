/*
 * Builds two kinds of libadwaita alert and returns each one unpresented, so the caller chooses the
 * parent and the moment to show it.
 */
#include "window/ok_alert.h"

#include "stringstorage.h"

namespace plumo {

AdwDialog* new_ok_alert(const char* heading, const char* body) {
    AdwDialog* alert = adw_alert_dialog_new(heading, body);
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(alert), "ok", stringstorage::gettext("OK"));
    adw_alert_dialog_set_default_response(ADW_ALERT_DIALOG(alert), "ok");
    // Dismissing the alert without the button, with Escape for example, therefore reports "ok" as
    // well.
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(alert), "ok");
    return alert;
}

AdwDialog* new_spinner_alert(const char* text) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 25);
    gtk_widget_set_margin_top(box, 30);
    gtk_widget_set_margin_bottom(box, 30);
    gtk_widget_set_margin_start(box, 60);
    gtk_widget_set_margin_end(box, 60);
    GtkWidget* spinner = adw_spinner_new();
    gtk_widget_set_size_request(spinner, 30, 30);
    gtk_box_append(GTK_BOX(box), spinner);
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, "title-1");
    gtk_box_append(GTK_BOX(box), label);

    // Heading and body stay null, so the box set as extra child makes up the content.
    AdwDialog* dialog = adw_alert_dialog_new(nullptr, nullptr);
    adw_alert_dialog_set_extra_child(ADW_ALERT_DIALOG(dialog), box);
    return dialog;
}

}  // namespace plumo
