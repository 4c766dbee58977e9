/*
 * Builds an alert in which Enter and Escape both give the response "ok"; it is returned not yet
 * presented, which is left to the caller.
 */
#include "ok_alert.h"

#include "stringstorage.h"

namespace plumo {

AdwDialog* new_ok_alert(const char* heading, const char* body) {
    AdwDialog* alert = adw_alert_dialog_new(heading, body);
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(alert), "ok", stringstorage::gettext("OK"));
    adw_alert_dialog_set_default_response(ADW_ALERT_DIALOG(alert), "ok");
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(alert), "ok");
    return alert;
}

}  // namespace plumo
