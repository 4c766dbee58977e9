// A libcurl easy handle of its own for one exchange (as opposed to the pooled ones of
// HttpTransport), with the library set up once, and the progress callback through which a
// caller's give-up question ends a transfer.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace plumo {

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// curl_global_init, once per process.
void curl_global_init_once();

// A fresh handle, or null when libcurl cannot make one.
CurlHandle new_curl_handle();

// Makes the transfer on `handle` ask `give_up` (which must outlive it) while it runs; true
// ends the transfer.
void ask_while_transferring(CURL* handle, const std::function<bool()>& give_up);

}  // namespace plumo
