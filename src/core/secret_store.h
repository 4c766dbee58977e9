// The platform's secret store, one entry per key. The Linux implementation is the Secret
// Service through libsecret; a store in memory stands in when no Secret Service answers.
#pragma once

#include "status.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace plumo {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored value, or nothing when the store holds none for this key.
    virtual std::optional<std::string> lookup(const std::string& key) = 0;
    virtual Status store(const std::string& key, const std::string& value) = 0;
    virtual Status erase(const std::string& key) = 0;
};

class MemorySecretStore final : public SecretStore {
public:
    std::optional<std::string> lookup(const std::string& key) override;
    Status store(const std::string& key, const std::string& value) override;
    Status erase(const std::string& key) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// The Secret Service (schema org.plumo.Plumo, attribute "key"). Returns a memory store, and
// prints why, when no Secret Service can be reached.
std::unique_ptr<SecretStore> open_platform_secret_store();

}  // namespace plumo
