#include "published_sums.h"

#include "bounded_get.h"
#include "sums_file.h"

namespace plumo {

namespace {

// Redirects within the origin that a list may take (a mirror's index page, a moved folder).
constexpr int kMaxListRedirects = 5;

// The address up to and with the last "/" of its path, without query or fragment.
std::string folder_of(const std::string& url) {
    std::string base = url.substr(0, url.find_first_of("?#"));
    const std::size_t authority = base.find("://");
    if (authority == std::string::npos) return "";
    const std::size_t path = base.find('/', authority + 3);
    if (path == std::string::npos) return base + "/";
    return base.substr(0, base.rfind('/') + 1);
}

// The list's text, or absent; each hop is asked only when it is on `origin`'s origin.
std::optional<std::string> fetch_list(const PublishedSumsRequest& request, const std::string& url,
                                      const std::string& origin) {
    std::string current = url;
    for (int hop = 0; hop <= kMaxListRedirects; ++hop) {
        if (!same_origin(current, origin)) return std::nullopt;
        if (request.give_up && request.give_up()) return std::nullopt;
        BoundedGetRequest get;
        get.url = current;
        get.max_body = request.max_list_size;
        get.connect_timeout = request.connect_timeout;
        get.total_timeout = request.timeout_per_list;
        get.cookie_pairs = cookie_pairs_for(current, request.cookies);
        get.credentials = request.credentials;
        get.give_up = request.give_up;
        BoundedGetAnswer answer = bounded_get(get);
        if (!answer.reached || answer.too_large) return std::nullopt;
        if (!answer.location.empty()) {
            current = answer.location;
            continue;
        }
        if (answer.status != 200) return std::nullopt;
        return std::move(answer.body);
    }
    return std::nullopt;
}

}  // namespace

std::vector<SumsCandidate> sums_candidates(const std::string& final_url, const std::string& file_name) {
    const std::optional<UrlOrigin> origin = origin_of(final_url);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return {};
    if (file_name.empty() || file_name.find('/') != std::string::npos) return {};
    const std::string folder = folder_of(final_url);
    if (folder.empty()) return {};
    // The file's own list is named after the address's last segment as written there (it is
    // percent-encoded already), whatever name the file was saved under.
    const std::string path = final_url.substr(0, final_url.find_first_of("?#"));
    const std::string segment = path.size() > folder.size() ? path.substr(folder.size()) : "";
    std::vector<SumsCandidate> candidates{
        {folder + "SHA256SUMS", DigestAlgorithm::sha256},
        {folder + "SHA512SUMS", DigestAlgorithm::sha512},
    };
    if (!segment.empty()) {
        candidates.push_back({folder + segment + ".sha256", DigestAlgorithm::sha256, true});
        candidates.push_back({folder + segment + ".sha512", DigestAlgorithm::sha512, true});
    }
    candidates.push_back({folder + "SHA1SUMS", DigestAlgorithm::sha1});
    candidates.push_back({folder + "MD5SUMS", DigestAlgorithm::md5});
    return candidates;
}

std::optional<PublishedSum> find_published_sum(const PublishedSumsRequest& request) {
    if (!request.enabled) return std::nullopt;
    for (const SumsCandidate& candidate : sums_candidates(request.final_url, request.file_name)) {
        if (request.give_up && request.give_up()) return std::nullopt;
        const std::optional<std::string> list = fetch_list(request, candidate.url, request.final_url);
        if (!list) continue;
        std::optional<ExpectedChecksum> sum = find_sum_for_file(*list, request.file_name, candidate.algorithm);
        if (!sum && candidate.own_file_list) {
            sum = checksum_from_fields(engine_algorithm_name(candidate.algorithm), *list);
        }
        if (sum) return PublishedSum{std::move(*sum), candidate.url};
    }
    return std::nullopt;
}

}  // namespace plumo
