// The Windows secret store against the real Credential Manager: a value kept, read, replaced
// and removed under the application's target name, byte for byte.
#include "secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

namespace plumo {
namespace {

// A key of this run alone, so that runs side by side and left-overs do not meet.
std::string key_of_this_run(const char* name) {
    return std::string("test-") + name + "-" + std::to_string(GetCurrentProcessId());
}

// Works on the user's real credential store, so every key a test uses has to come from key(),
// which notes it for removal.
class CredentialStoreTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after a failed assertion too. Keys the test has already erased do no harm, and the
        // result is ignored because this is only tidying up.
        for (const std::string& key : keys) (void)store->erase(key);
    }
    std::string key(const char* name) {
        keys.push_back(key_of_this_run(name));
        // Returned as a copy: a later call may move the vector's strings, and a reference would
        // then dangle.
        return keys.back();
    }
    std::unique_ptr<SecretStore> store = open_platform_secret_store();
    std::vector<std::string> keys;
};

TEST_F(CredentialStoreTest, aValueIsKeptReadReplacedAndRemoved) {
    const std::string name = key("round-trip");
    // Starting from absent proves that the value found later was written by this test.
    EXPECT_EQ(store->read(name).outcome, SecretRead::Outcome::absent);
    ASSERT_TRUE(store->store(name, "first value").ok());
    SecretRead read = store->read(name);
    EXPECT_EQ(read.outcome, SecretRead::Outcome::found);
    EXPECT_EQ(read.value, "first value");
    ASSERT_TRUE(store->store(name, "second").ok());
    EXPECT_EQ(store->lookup(name), "second");
    ASSERT_TRUE(store->erase(name).ok());
    EXPECT_EQ(store->read(name).outcome, SecretRead::Outcome::absent);
    // Removing what is not there is no failure.
    EXPECT_TRUE(store->erase(name).ok());
}

TEST_F(CredentialStoreTest, valuesComeBackByteForByteAndKeysStayApart) {
    // The length is given because the text holds a NUL: built from the bare literal, the string
    // would end after "a". The 18 bytes also cover invalid UTF-8, a line break and quotes.
    const std::string binary("a\0b\xff\xfe\r\n\"quoted\" \xc3\xa4", 18);
    const std::string first = key("bytes");
    const std::string second = key("bytes-\xc3\xa4\xe2\x82\xac");  // a key that is not ASCII
    ASSERT_TRUE(store->store(first, binary).ok());
    ASSERT_TRUE(store->store(second, "other").ok());
    EXPECT_EQ(store->lookup(first), binary);
    EXPECT_EQ(store->lookup(second), "other");
    ASSERT_TRUE(store->store(first, "").ok());
    // An empty value must still count as found, which read() can tell apart from a missing key by
    // its outcome.
    const SecretRead empty = store->read(first);
    EXPECT_EQ(empty.outcome, SecretRead::Outcome::found);
    EXPECT_EQ(empty.value, "");
    ASSERT_TRUE(store->erase(first).ok());
    EXPECT_EQ(store->lookup(second), "other");
}

TEST_F(CredentialStoreTest, theEntryIsAGenericCredentialNamedAfterTheApplicationAndKey) {
    const std::string name = key("named");
    ASSERT_TRUE(store->store(name, "value").ok());
    // Widening char by char is right only for ASCII, which this key is; the key with umlaut and
    // euro sign above would come out wrong.
    const std::wstring target = L"org.plumo.Plumo/" + std::wstring(name.begin(), name.end());
    PCREDENTIALW credential = nullptr;
    // Reads past the store, straight from Windows, so a wrong target name or type cannot be hidden
    // by the store agreeing with itself. The returned buffer belongs to the caller until CredFree.
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    // The blob has a size in bytes and no terminator to rely on, and it must hold the value as
    // plain bytes, not as wide text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
              "value");
    CredFree(credential);
}

TEST_F(CredentialStoreTest, aValueTooLongForTheCredentialManagerFailsWithoutItsText) {
    const std::string name = key("too-long");
    // The prefix makes the value 7 bytes longer than the limit and serves as a marker: the key
    // does not contain it, so finding it in the message would mean the value leaked.
    const std::string secret = "secret-" + std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 's');
    const Status stored = store->store(name, secret);
    EXPECT_FALSE(stored.ok());
    EXPECT_NE(stored.message().find(name), std::string::npos) << stored.message();
    EXPECT_EQ(stored.message().find("secret-"), std::string::npos);
    // A refused value must leave no entry behind, not even a shortened one.
    EXPECT_EQ(store->read(name).outcome, SecretRead::Outcome::absent);
}

}  // namespace
}  // namespace plumo
