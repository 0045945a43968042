#include "service/notice.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

constexpr long connectTimeoutMs = 1000;
// libcurl has no per-read time-out; a transfer slower than one byte per second over one
// second is the same bound: it ends after 1000 ms without data.
constexpr long readTimeoutSeconds = 1;
constexpr long slowestBytesPerSecond = 1;
// Only a server that keeps trickling could hold a notice longer; bound that too.
constexpr long exchangeLimitMs = 60000;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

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
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, slowestBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, readTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, exchangeLimitMs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(h);  // the outcome does not matter: a lost notice is not repeated
}
