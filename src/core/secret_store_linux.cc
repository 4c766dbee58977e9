#include "secret_store.h"

#include "thread_name.h"

#include <libsecret/secret.h>

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

namespace plumo {

using Clock = std::chrono::steady_clock;

namespace {

// How long a change of the keyring may keep its caller, and how long the store's closing
// waits for a call in progress to end before leaving it behind.
constexpr std::chrono::seconds kKeyringCallLimit{2};
constexpr std::chrono::seconds kKeyringCloseLimit{1};

// Owns a libsecret or GLib value and frees it with `Free`.
template <auto Free>
struct FreedBy {
    template <typename T>
    void operator()(T* value) const { Free(value); }
};
using ErrorPtr = std::unique_ptr<GError, FreedBy<g_error_free>>;

// Collects a GError out-parameter into an owning pointer.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

void free_item_list(GList* items) { g_list_free_full(items, g_object_unref); }
using ServicePtr = std::unique_ptr<SecretService, FreedBy<g_object_unref>>;
using ItemListPtr = std::unique_ptr<GList, FreedBy<free_item_list>>;
using ValuePtr = std::unique_ptr<SecretValue, FreedBy<secret_value_unref>>;
using TablePtr = std::unique_ptr<GHashTable, FreedBy<g_hash_table_unref>>;

const SecretSchema* plumo_schema() {
    static const SecretSchema schema = {
        "org.plumo.Plumo",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

std::string error_text(const ErrorPtr& error) {
    return error && error->message ? error->message : "unknown error";
}

// The Secret Service calls themselves; they block for as long as the service takes.
SecretRead lookup_now(const std::string& key) {
    ErrorSlot error;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (auto failure = error.take()) return SecretRead::unavailable(error_text(failure));
    TablePtr attributes(secret_attributes_build(plumo_schema(), "key", key.c_str(), nullptr));
    // Asks the desktop to unlock a locked keyring; the answer comes when the user has replied.
    ItemListPtr items(secret_service_search_sync(
        service.get(), plumo_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        error.out()));
    if (auto failure = error.take()) return SecretRead::unavailable(error_text(failure));
    if (!items) return SecretRead::absent();
    auto* item = static_cast<SecretItem*>(items->data);
    // An entry that stayed locked is there, but its value is unknown.
    if (secret_item_get_locked(item)) return SecretRead::unavailable("the keyring is locked");
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return SecretRead::unavailable("the keyring gave no value");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretRead::found(std::string(bytes, length));
}

Status store_now(const std::string& key, const std::string& value) {
    ErrorSlot error;
    const std::string label = "Plumo: " + key;
    const gboolean stored =
        secret_password_store_sync(plumo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                   nullptr, error.out(), "key", key.c_str(), nullptr);
    if (auto failure = error.take()) {
        return Status::failure("Cannot store " + key + " in the Secret Service: " + error_text(failure));
    }
    if (!stored) return Status::failure("Cannot store " + key + " in the Secret Service");
    return Status::success();
}

Status erase_now(const std::string& key) {
    ErrorSlot error;
    // FALSE without an error only means there was nothing to remove.
    secret_password_clear_sync(plumo_schema(), nullptr, error.out(), "key", key.c_str(), nullptr);
    if (auto failure = error.take()) {
        return Status::failure("Cannot remove " + key + " from the Secret Service: " + error_text(failure));
    }
    return Status::success();
}

// The worker's side, shared with the worker thread, which may outlive the store when a call
// hangs. A hanging call is never cancelled: dismissing the desktop's unlock prompt from here
// can take the keyring daemon down; the call ends with the process.
class KeyringWorker {
public:
    using Job = std::function<void()>;

    // Queues `job`; `skip` tells, when its turn comes, whether its caller still wants it.
    void queue(Job job, std::shared_ptr<std::atomic<bool>> skip = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
            jobs_.push_back({std::move(job), std::move(skip)});
        }
        changed_.notify_all();
    }

    // A call has been running longer than a caller waits: the service hangs (a locked
    // keyring waiting for its user, an activation that does not come).
    bool stuck() const {
        std::lock_guard lock(mutex_);
        return stuck_locked();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (closing_) break;
            Queued next = std::move(jobs_.front());
            jobs_.pop_front();
            if (next.skip && next.skip->load()) continue;
            running_since_ = Clock::now();
            lock.unlock();
            next.job();
            lock.lock();
            running_since_.reset();
        }
        finished_ = true;
        changed_.notify_all();
    }

    // Drops what waits and lets a call in progress end; true when the thread has ended.
    bool close() {
        std::unique_lock lock(mutex_);
        closing_ = true;
        jobs_.clear();
        changed_.notify_all();
        if (stuck_locked()) return false;
        return changed_.wait_for(lock, kKeyringCloseLimit, [this] { return finished_; });
    }

private:
    struct Queued {
        Job job;
        std::shared_ptr<std::atomic<bool>> skip;
    };

    bool stuck_locked() const { return running_since_ && Clock::now() - *running_since_ > kKeyringCallLimit; }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> jobs_;
    std::optional<Clock::time_point> running_since_;
    bool closing_ = false;
    bool finished_ = false;
};

class KeyringStore final : public SecretStore {
public:
    KeyringStore() : worker_(std::make_shared<KeyringWorker>()) {
        thread_ = std::thread([worker = worker_] {
            name_this_thread("plumo-keyring");
            worker->run();
        });
    }

    ~KeyringStore() override {
        if (worker_->close()) {
            thread_.join();
        } else {
            // Still inside a hanging call; it owns its share of the worker and ends with the
            // process.
            thread_.detach();
        }
    }

    std::shared_ptr<PendingSecretRead> read_async(const std::string& key) override {
        auto pending = std::make_shared<PendingSecretRead>();
        worker_->queue([pending, key] { pending->complete(lookup_now(key)); });
        return pending;
    }

    Status store(const std::string& key, const std::string& value) override {
        return change([key, value] { return store_now(key, value); });
    }

    Status erase(const std::string& key) override {
        return change([key] { return erase_now(key); });
    }

protected:
    std::chrono::milliseconds call_limit() const override { return kKeyringCallLimit; }

private:
    Status change(std::function<Status()> call) {
        if (worker_->stuck()) return Status::failure("The Secret Service is not answering");
        auto outcome = std::make_shared<PendingAnswer<Status>>();
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        worker_->queue([outcome, call = std::move(call)] { outcome->complete(call()); }, abandoned);
        std::optional<Status> status = outcome->wait_until(Clock::now() + kKeyringCallLimit);
        if (!status) {
            abandoned->store(true);
            return Status::failure("The Secret Service did not answer within " +
                                   std::to_string(kKeyringCallLimit.count()) + " s");
        }
        return std::move(*status);
    }

    std::shared_ptr<KeyringWorker> worker_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SecretStore> open_platform_secret_store() { return std::make_unique<KeyringStore>(); }

}  // namespace plumo
