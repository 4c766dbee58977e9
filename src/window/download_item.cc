/*
 * Wraps a download's task, state and sort figures in a GObject, so that a GListModel can hold
 * them. GObject allocates and frees the instance as plain memory, so init constructs the C++
 * members and finalize destroys them by hand.
 */
#include "window/download_item.h"

#include "gobject_ptr.h"

#include <new>

// The parent instance must stay first, as GObject casts between the two. A C++ member added here
// needs a matching line in both init and finalize.
struct _PlumoDownloadItem {
    GObject parent_instance;
    std::weak_ptr<plumo::DownloadTask> task;
    std::shared_ptr<plumo::DownloadState> state;
    plumo::SortFields sort_fields;
};

G_DEFINE_FINAL_TYPE(PlumoDownloadItem, plumo_download_item, G_TYPE_OBJECT)

namespace {

// The members go before the parent's finalize is called, which must come last.
void plumo_download_item_finalize(GObject* object) {
    auto* item = PLUMO_DOWNLOAD_ITEM(object);
    item->task.~weak_ptr();
    item->state.~shared_ptr();
    item->sort_fields.~SortFields();
    G_OBJECT_CLASS(plumo_download_item_parent_class)->finalize(object);
}

}  // namespace

static void plumo_download_item_class_init(PlumoDownloadItemClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = plumo_download_item_finalize;
}

// GObject zero-fills the instance; the C++ members are constructed in place here.
static void plumo_download_item_init(PlumoDownloadItem* item) {
    new (&item->task) std::weak_ptr<plumo::DownloadTask>();
    new (&item->state) std::shared_ptr<plumo::DownloadState>();
    new (&item->sort_fields) plumo::SortFields();
}

namespace plumo {

PlumoDownloadItem* download_item_new(const std::shared_ptr<DownloadTask>& task,
                                     std::shared_ptr<DownloadState> state) {
    auto* item = PLUMO_DOWNLOAD_ITEM(g_object_new(PLUMO_TYPE_DOWNLOAD_ITEM, nullptr));
    // The count only grows, so numbers are not reused after a removal: the first item gets 1, the
    // second 2.
    static std::uint64_t items_made = 0;
    item->task = task;
    item->state = std::move(state);
    item->sort_fields.added = ++items_made;
    if (item->state) {
        // A collation key makes later comparisons plain byte comparisons that still follow the
        // locale's order.
        GCharPtr key(g_utf8_collate_key(item->state->name().c_str(), -1));
        item->sort_fields.name_key = key ? key.get() : "";
    }
    return item;
}

// Null once the download list has dropped the task.
std::shared_ptr<DownloadTask> download_item_task(PlumoDownloadItem* item) { return item->task.lock(); }

// The reference points into the item and is valid only while the item lives.
const std::shared_ptr<DownloadState>& download_item_state(PlumoDownloadItem* item) { return item->state; }

SortFields& download_item_sort_fields(PlumoDownloadItem* item) { return item->sort_fields; }

}  // namespace plumo
