#include "service/notice.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

constexpr long connectTimeoutMs = 1000;
// The exchange ends after this long without data. libcurl has no per-read time-out, and
// neither its low-speed check nor its progress callback looks more often than about once a
// second while nothing arrives; so the exchange is driven here and the silence measured
// between short waits.
constexpr std::chrono::milliseconds readTimeout{1000};
constexpr int silenceCheckMs = 20;
// Only a server that keeps trickling could hold a notice longer; bound that too.
constexpr long exchangeLimitMs = 60000;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Every byte of the exchange so far, headers included, either way.
curl_off_t bytesmoved(CURL* h) {
    curl_off_t total = 0;
    for (CURLINFO info : {CURLINFO_SIZE_UPLOAD_T, CURLINFO_SIZE_DOWNLOAD_T}) {
        curl_off_t bytes = 0;
        if (curl_easy_getinfo(h, info, &bytes) == CURLE_OK) total += bytes;
    }
    long headerBytes = 0;
    if (curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &headerBytes) == CURLE_OK) total += headerBytes;
    long requestBytes = 0;
    if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK)
        total += requestBytes;
    return total;
}

// Runs the exchange of h until it ends, or until no byte moved for readTimeout once the
// connection stands (the connection has its own time-out).
void perform(CURL* h) {
    using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
    MultiHandle multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return;
    curl_off_t lastBytes = -1;
    auto lastDataAt = std::chrono::steady_clock::now();
    int running = 1;
    while (curl_multi_perform(multi.get(), &running) == CURLM_OK && running > 0) {
        const auto now = std::chrono::steady_clock::now();
        curl_off_t connected = 0;
        curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &connected);
        const curl_off_t bytes = bytesmoved(h);
        if (bytes != lastBytes || connected == 0) {
            lastBytes = bytes;
            lastDataAt = now;
        } else if (now - lastDataAt >= readTimeout) {
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, silenceCheckMs, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi.get(), h);
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

void initcurlonce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string noticeurl(int32_t port, const std::string& target) {
    return "https://localhost:" + std::to_string(port) + target;
}

void postnotice(int32_t port, const std::string& target) {
    initcurlonce();
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return;
    const std::string url = noticeurl(port, target);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, exchangeLimitMs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    perform(h);  // the outcome does not matter: a lost notice is not repeated
}
