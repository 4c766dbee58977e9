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

// A fresh handle for the requests Plumo makes to a server by itself, one hop at a time: http
// and https only, no redirect followed (the caller decides on each), no signals, the body
// handed to `write` with `data`, libcurl's reason for a failure written into `error_text` (of
// CURL_ERROR_SIZE bytes), and `give_up` asked while it runs (each must outlive the handle's
// transfers). Null when libcurl cannot make one.
CurlHandle new_single_hop_handle(curl_write_callback write, void* data, char* error_text,
                                 const std::function<bool()>& give_up);

}  // namespace plumo
