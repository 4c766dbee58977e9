// Checksum lists that a download's own server publishes beside the file (SHA256SUMS and the
// like, as Debian, Fedora and most release pages do), found and read without the user's help.
// A list from the same server proves that the file arrived intact, not who made it.
//
// Nothing goes anywhere the download did not already go: the lists are asked for in the
// folder of the download's final address only, a redirect is followed only within that
// address's origin (scheme, host, port), and the download's cookies and credentials go only
// where they belong (cookies by their own domain and path, credentials to their origin).
#pragma once

#include "cookie_jar.h"
#include "expected_checksum.h"
#include "host_secrets.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct SumsCandidate {
    std::string url;
    DigestAlgorithm algorithm;
    // <file>.sha256 and the like: a bare digest without a name counts as the file's.
    bool own_file_list = false;
};

// The lists to ask for, in the order they are tried, for the file `file_name` whose download
// ended at `final_url` (after the program's own HEAD redirects):
// SHA256SUMS, SHA512SUMS, <file>.sha256, <file>.sha512, SHA1SUMS, MD5SUMS, all in the same
// folder. The strong digests come first, so a weak one is used only where no strong one is
// published; among the strong ones the folder-wide lists first, because that is what servers
// publish most, so the usual case costs one request. <file> is the address's last segment as
// written there; an address that ends in "/" has no per-file lists. Empty when `final_url` is not an http or
// https address with a host, or `file_name` is empty or holds a "/".
std::vector<SumsCandidate> sums_candidates(const std::string& final_url, const std::string& file_name);

struct PublishedSumsRequest {
    bool enabled = true;               // the preference; off: nothing is asked at all
    std::string final_url;
    std::string file_name;
    std::vector<Cookie> cookies;
    // Given only when they belong to `final_url`'s origin (head_request's
    // credentials_for_final); they go to that origin and nowhere else.
    std::optional<Credentials> credentials;
    std::size_t max_list_size = 1024 * 1024;
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds timeout_per_list{10000};
    std::function<bool()> give_up;
};

struct PublishedSum {
    ExpectedChecksum checksum;
    std::string list_url;              // where it was found, for the details
};

// Asks for the candidates in order until one names the file; absent when none does (lists
// that are missing, too large, unreachable or redirected to another origin are passed over
// quietly). Blocks for network requests: run it on a worker.
std::optional<PublishedSum> find_published_sum(const PublishedSumsRequest& request);

}  // namespace plumo
