#include "secret_store.h"
#include "windows/wide_text.h"

#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

namespace plumo {

namespace {

// Each key is one generic credential of this user, named after the application and the key
// as the Secret Service's schema and attribute name it on Linux.
constexpr wchar_t kTargetPrefix[] = L"org.plumo.Plumo/";

std::wstring target_of(const std::string& key) { return kTargetPrefix + wide_from_utf8(key); }

// The system's words for `error`, never a secret.
std::string error_text(DWORD error) { return system_error_text(error) + " (" + std::to_string(error) + ")"; }

// A credential the system handed out, wiped and freed when it goes.
struct ReadCredential {
    PCREDENTIALW credential = nullptr;
    ~ReadCredential() {
        if (!credential) return;
        if (credential->CredentialBlob) SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
    }
};

SecretRead read_now(const std::string& key) {
    ReadCredential read;
    if (!CredReadW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0, &read.credential)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) return SecretRead::absent();
        return SecretRead::unavailable("the Credential Manager cannot read " + key + ": " + error_text(error));
    }
    const auto* bytes = reinterpret_cast<const char*>(read.credential->CredentialBlob);
    return SecretRead::found(bytes ? std::string(bytes, read.credential->CredentialBlobSize) : std::string());
}

// The Credential Manager: local calls that answer at once, so they run on the caller's thread.
class CredentialStore final : public SecretStore {
public:
    std::shared_ptr<PendingSecretRead> read_async(const std::string& key) override {
        auto pending = std::make_shared<PendingSecretRead>();
        pending->complete(read_now(key));
        return pending;
    }

    Status store(const std::string& key, const std::string& value) override {
        if (value.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
            return Status::failure("Cannot store " + key + " in the Credential Manager: the value is too long");
        }
        std::wstring target = target_of(key);
        std::wstring label = L"Plumo: " + wide_from_utf8(key);
        std::wstring user = wide_from_utf8(key);
        std::vector<BYTE> blob(value.begin(), value.end());
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = label.data();
        credential.UserName = user.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        const BOOL written = CredWriteW(&credential, 0);
        const DWORD error = written ? NO_ERROR : GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!written) return Status::failure("Cannot store " + key + " in the Credential Manager: " + error_text(error));
        return Status::success();
    }

    Status erase(const std::string& key) override {
        if (CredDeleteW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0)) return Status::success();
        const DWORD error = GetLastError();
        // Nothing there is nothing to remove.
        if (error == ERROR_NOT_FOUND) return Status::success();
        return Status::failure("Cannot remove " + key + " from the Credential Manager: " + error_text(error));
    }
};

}  // namespace

std::unique_ptr<SecretStore> open_platform_secret_store() { return std::make_unique<CredentialStore>(); }

}  // namespace plumo
