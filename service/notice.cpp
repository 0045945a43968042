#include "service/notice.h"

#include <curl/curl.h>
#include <netdb.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

constexpr long noticeTimeoutMs = 1000;

bool resolves(const std::string& host) {
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0) return false;
    freeaddrinfo(found);
    return true;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

void initcurlonce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string localhostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' || !resolves(name))
        return "localhost";
    return name;
}

std::string noticeurl(const std::string& host, int32_t port, const std::string& target) {
    return "https://" + host + ":" + std::to_string(port) + target;
}

void postnotice(int32_t port, const std::string& target) {
    initcurlonce();
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return;
    const std::string url = noticeurl(localhostname(), port, target);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, noticeTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, noticeTimeoutMs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(h);  // the outcome does not matter: a lost notice is not repeated
}
