// The platform's secret store, one entry per key. The Linux implementation is the Secret
// Service through libsecret, whose calls may wait for a long time (a locked keyring waits for
// the user to unlock it, a missing service for the bus's activation time-out): they run on a
// worker of the store, and no caller waits for them beyond a short bound. On Windows it is the
// Credential Manager, whose local calls answer at once.
#pragma once

#include "status.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace plumo {

// What one read of the store found.
struct SecretRead {
    enum class Outcome {
        found,
        absent,       // the store answered that it holds no entry for the key
        unavailable,  // the store could not be read: its entry, if any, is unknown
    };
    Outcome outcome = Outcome::unavailable;
    std::string value;   // when found
    std::string reason;  // when unavailable, for the log; never holds a secret

    static SecretRead found(std::string value) { return {Outcome::found, std::move(value), {}}; }
    static SecretRead absent() { return {Outcome::absent, {}, {}}; }
    static SecretRead unavailable(std::string reason) { return {Outcome::unavailable, {}, std::move(reason)}; }
    bool answered() const { return outcome != Outcome::unavailable; }
};

// An answer of the store's worker that may come after its caller has stopped waiting. Safe
// on any thread.
template <typename Answer>
class PendingAnswer {
public:
    // The answer, when it comes before `deadline`.
    std::optional<Answer> wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return answer_.has_value(); });
        return answer_;
    }
    // Runs `arrived` once with the answer: at once on this thread when it is there, else on
    // the store's worker when it comes. It never runs when the store closes first.
    void when_done(std::function<void(const Answer&)> arrived) {
        std::unique_lock lock(mutex_);
        if (!answer_) {
            arrived_ = std::move(arrived);
            return;
        }
        const Answer answer = *answer_;
        lock.unlock();
        arrived(answer);
    }
    // The store's side; only the first answer counts.
    void complete(Answer answer) {
        std::function<void(const Answer&)> arrived;
        {
            std::lock_guard lock(mutex_);
            if (answer_) return;
            answer_ = answer;
            arrived = std::exchange(arrived_, nullptr);
        }
        changed_.notify_all();
        if (arrived) arrived(answer);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
    std::function<void(const Answer&)> arrived_;
};

using PendingSecretRead = PendingAnswer<SecretRead>;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Asks for the key's value without waiting for the answer.
    virtual std::shared_ptr<PendingSecretRead> read_async(const std::string& key) = 0;
    // Each waits at most the store's bound; a store that did not answer in time is a failure.
    virtual Status store(const std::string& key, const std::string& value) = 0;
    virtual Status erase(const std::string& key) = 0;

    // The answer within the store's bound, else unavailable.
    SecretRead read(const std::string& key);
    // The stored value, or nothing when there is none or the store cannot be read.
    std::optional<std::string> lookup(const std::string& key);

protected:
    virtual std::chrono::milliseconds call_limit() const { return std::chrono::seconds(2); }
};

class MemorySecretStore final : public SecretStore {
public:
    std::shared_ptr<PendingSecretRead> read_async(const std::string& key) override;
    Status store(const std::string& key, const std::string& value) override;
    Status erase(const std::string& key) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// The Secret Service (schema org.plumo.Plumo, attribute "key"), opened without waiting for
// it. When no Secret Service answers, every read is unavailable and every change fails.
// On Windows, the user's generic credentials named "org.plumo.Plumo/<key>", kept on this
// machine.
std::unique_ptr<SecretStore> open_platform_secret_store();

}  // namespace plumo
