/*
 * Splits a request target into a percent-decoded path and a raw query, first stripping the scheme
 * and authority of an absolute target.
 */
#include "net/http/http_target.h"

#include "net/http/http_headers.h"

namespace {

std::string_view withoutSchemeAndAuthority(std::string_view path) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (path.size() >= scheme.size() &&
            equalsIgnoringCase(path.substr(0, scheme.size()), scheme)) {
            const size_t slash = path.find('/', scheme.size());
            return slash == std::string_view::npos ? "/" : path.substr(slash);
        }
    }
    return path;
}

}  // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size makes sure both digits exist: a trailing "%4" stays literal, as does "%zz".
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            // "%2F" gives 2*16 + 15 = 47, which is '/'.
            decoded += char(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

SplitTarget splitTarget(std::string_view target) {
    SplitTarget split;
    const size_t question = target.find('?');
    if (question != std::string_view::npos) {
        split.query = target.substr(question + 1);
        split.hasQuery = true;
    }
    // With no '?', question is npos and substr keeps the whole target; decoding after the split
    // lets "%3F" become a '?' inside the path.
    split.path = percentDecode(withoutSchemeAndAuthority(target.substr(0, question)));
    return split;
}
