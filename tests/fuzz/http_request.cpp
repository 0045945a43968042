// Feeds arbitrary bytes to the HTTP request parser, whole and in two pieces split at a
// position taken from the input, and checks that both give the same requests and the
// same refusal, and that every request keeps the rules the command handler relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http/http_parser.h"
#include "net/http/http_target.h"

namespace {

HttpLimits fuzzLimits() {
    HttpLimits limits;  // small, so the inputs reach every bound
    limits.maxRequestLine = 200;
    limits.maxHeaderBytes = 300;
    limits.maxHeaderCount = 8;
    limits.maxBodyBytes = 256;
    return limits;
}

void check(bool condition) {
    if (!condition) std::abort();
}

void checkRequest(const HttpRequest& request) {
    const size_t question = request.target.find('?');
    check(request.hasQuery == (question != std::string::npos));
    if (request.hasQuery) check(request.query == request.target.substr(question + 1));
    check(request.target.find_first_of(std::string_view("\r\n\0 \t", 5)) == std::string::npos);
    check(request.body.size() <= fuzzLimits().maxBodyBytes);
    check(request.headers.fields().size() <= fuzzLimits().maxHeaderCount);
}

// Every request as text, then the refusal status if any.
std::string parse(std::string_view first, std::string_view second) {
    HttpRequestParser parser(fuzzLimits());
    std::string outcome;
    try {
        for (std::string_view piece : {first, second}) {
            parser.feed(piece);
            while (auto request = parser.next()) {
                checkRequest(*request);
                outcome += request->method + '\n' + request->target + '\n' + request->path +
                           '\n' + request->body + '\n' + std::to_string(request->keepAlive) +
                           '\n';
            }
        }
    } catch (const HttpParseError& error) {
        check(error.status() >= 400 && error.status() <= 505);
        outcome += "refused " + std::to_string(error.status());
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
    check(parse(input, {}) == parse(input.substr(0, split), input.substr(split)));
    return 0;
}
