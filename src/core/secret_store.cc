/*
 * Builds the waiting reads on top of the asynchronous one, and implements a store that lives in
 * memory and answers at once. read and lookup rely on the virtual read_async and call_limit, so a
 * derived store sets only how it reads and how long a caller waits.
 */
#include "secret_store.h"

#include <utility>

namespace plumo {

using Clock = std::chrono::steady_clock;

SecretRead SecretStore::read(const std::string& key) {
    auto answer = read_async(key)->wait_until(Clock::now() + call_limit());
    if (answer) return *answer;
    return SecretRead::unavailable("the secret store did not answer in time");
}

std::optional<std::string> SecretStore::lookup(const std::string& key) {
    SecretRead answer = read(key);
    if (answer.outcome != SecretRead::Outcome::found) return std::nullopt;
    return std::move(answer.value);
}

std::shared_ptr<PendingSecretRead> MemorySecretStore::read_async(const std::string& key) {
    auto pending = std::make_shared<PendingSecretRead>();
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    // pending has not been handed out yet, so completing it under mutex_ runs no caller's code.
    pending->complete(found == values_.end() ? SecretRead::absent() : SecretRead::found(found->second));
    return pending;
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

}  // namespace plumo
