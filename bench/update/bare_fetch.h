// The floor for self-update's network figures: one GET with a bare libcurl easy handle made
// for it (as a client that knew the proxy and the trusted authorities up front would do),
// through the same proxy, trusting the same bundle. Header-only, so every update benchmark
// (downloads, the update check, the installation) measures against the same floor.
#pragma once

#include <curl/curl.h>

#include <string>

namespace bench_update {

inline std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// The body of `url`, fetched through `proxy` (none when empty) with `ca_bundle` as the
// trusted authorities; false when the transfer failed or the status was not 2xx.
inline bool bare_fetch(const std::string& url, const std::string& proxy, const std::string& ca_bundle,
                       std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK && status >= 200 && status <= 299;
}

}  // namespace bench_update
