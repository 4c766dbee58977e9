/*
 * Fills the status page that stands in for a list whose downloads are all hidden. A lookup picks
 * the words from the search state and the filter, and the public function sets icon, title and
 * text together on each call, so nothing from an earlier state stays on the page.
 */
#include "window/filtered_out_page.h"

#include "stringstorage.h"

namespace plumo {

using stringstorage::gettext;

namespace {

// Bare pointers, not copies: the words must last until the page's setters have read them.
struct PageWords {
    const char* icon;
    const char* title;
    const char* text;
};

PageWords words_for(DownloadFilter filter, bool searching) {
    if (searching) return {"edit-find-symbolic", gettext("No downloads match"), gettext("Try other words")};
    // There is no default case, so a compiler that checks enum switches can point out a filter
    // added without words.
    switch (filter) {
        case DownloadFilter::downloading:
            return {"content-loading-symbolic", gettext("No downloads in progress"),
                    gettext("Downloads that are running or paused show here")};
        case DownloadFilter::completed:
            return {"object-select-symbolic", gettext("No completed downloads"),
                    gettext("Finished downloads show here")};
        case DownloadFilter::seeding:
            return {"go-up-symbolic", gettext("No seeding torrents"),
                    gettext("Finished torrents that others download from show here")};
        case DownloadFilter::failed:
            return {"process-stop-symbolic", gettext("No failed downloads"),
                    gettext("Downloads that stop with an error show here")};
        // Without a search this filter has no words of its own: it gets the general title below
        // and an empty text.
        case DownloadFilter::all:
            break;
    }
    return {"edit-find-symbolic", gettext("No downloads match"), ""};
}

}  // namespace

void describe_filtered_out(AdwStatusPage* page, DownloadFilter filter, bool searching) {
    const PageWords words = words_for(filter, searching);
    adw_status_page_set_icon_name(page, words.icon);
    adw_status_page_set_title(page, words.title);
    adw_status_page_set_description(page, words.text);
}

}  // namespace plumo
