#include "secret_store.h"

#include "log.h"

#include <libsecret/secret.h>

#include <utility>

namespace plumo {

std::optional<std::string> MemorySecretStore::lookup(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

Status MemorySecretStore::store(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    return Status::success();
}

Status MemorySecretStore::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    return Status::success();
}

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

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

class LibsecretStore final : public SecretStore {
public:
    std::optional<std::string> lookup(const std::string& key) override {
        std::optional<std::string> value;
        const Status status = lookup_checked(key, value);
        if (!status.ok()) log_line(status.message());
        return value;
    }

    // Like lookup, but says whether the Secret Service answered at all.
    Status lookup_checked(const std::string& key, std::optional<std::string>& value) {
        ErrorSlot error;
        PasswordPtr password(secret_password_lookup_sync(plumo_schema(), nullptr, error.out(),
                                                         "key", key.c_str(), nullptr));
        if (auto failure = error.take()) {
            return Status::failure("Secret Service lookup of " + key + " failed: " +
                                   error_text(failure));
        }
        if (password) value = std::string(password.get());
        return Status::success();
    }

    Status store(const std::string& key, const std::string& value) override {
        ErrorSlot error;
        const std::string label = "Plumo: " + key;
        const gboolean stored = secret_password_store_sync(
            plumo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
            error.out(), "key", key.c_str(), nullptr);
        if (auto failure = error.take()) {
            return Status::failure("Cannot store " + key + " in the Secret Service: " +
                                   error_text(failure));
        }
        if (!stored) return Status::failure("Cannot store " + key + " in the Secret Service");
        return Status::success();
    }

    Status erase(const std::string& key) override {
        ErrorSlot error;
        // FALSE without an error only means there was nothing to remove.
        secret_password_clear_sync(plumo_schema(), nullptr, error.out(), "key", key.c_str(),
                                   nullptr);
        if (auto failure = error.take()) {
            return Status::failure("Cannot remove " + key + " from the Secret Service: " +
                                   error_text(failure));
        }
        return Status::success();
    }
};

}  // namespace

std::unique_ptr<SecretStore> open_platform_secret_store() {
    auto store = std::make_unique<LibsecretStore>();
    std::optional<std::string> ignored;
    const Status probe = store->lookup_checked("availability-probe", ignored);
    if (probe.ok()) return store;
    log_line("No Secret Service available (" + probe.message() +
             "); passwords and secrets are kept in memory only for this session");
    return std::make_unique<MemorySecretStore>();
}

}  // namespace plumo
