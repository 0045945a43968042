#include "service/notice.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

constexpr long connectTimeoutMs = 1000;
// The exchange ends after this long without data. libcurl has no per-read time-out, and its
// low-speed check samples at whole clock seconds, so it also ended replies whose pieces
// came 300 ms apart now and then; the progress callback watches the bytes itself.
constexpr std::chrono::milliseconds readTimeout{1000};
// Only a server that keeps trickling could hold a notice longer; bound that too.
constexpr long exchangeLimitMs = 60000;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// When bytes last moved either way. libcurl calls the check on every piece of data and
// about once a second while it waits.
struct LastData {
    curl_off_t bytes = -1;
    std::chrono::steady_clock::time_point at;
};

int endWhenSilent(void* last, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& data = *static_cast<LastData*>(last);
    const auto now = std::chrono::steady_clock::now();
    if (received + sent != data.bytes) {
        data = {received + sent, now};
        return 0;
    }
    return now - data.at >= readTimeout ? 1 : 0;  // non-zero ends the exchange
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
    LastData last;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, endWhenSilent);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &last);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, exchangeLimitMs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(h);  // the outcome does not matter: a lost notice is not repeated
}
