/*
 * Stores header fields as an ordered list of name/value pairs and looks them up by name without
 * regard to ASCII case. find returns the first match, and all returns every match. listElements
 * builds on all to split comma-separated values into trimmed, lower-cased elements.
 */
#include "net/http/http_headers.h"

#include <algorithm>

namespace {

// Folds only ASCII letters, so names are compared byte by byte apart from A-Z.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// The four-iterator std::equal returns false when the lengths differ, so a prefix never matches.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

// Uses a linear scan; duplicates are kept, and only the first is returned.
const std::string* HttpHeaders::find(std::string_view name) const {
    for (const auto& [fieldName, value] : fields_)
        if (equalsIgnoringCase(fieldName, name)) return &value;
    return nullptr;
}

std::vector<std::string_view> HttpHeaders::all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [fieldName, value] : fields_)
        if (equalsIgnoringCase(fieldName, name)) values.emplace_back(value);
    return values;
}

// Skips empty elements. For example, the values "Keep-Alive, , Close" and "TE" under one name give
// "keep-alive", "close", "te".
std::vector<std::string> listElements(const HttpHeaders& headers, std::string_view name) {
    std::vector<std::string> elements;
    for (std::string_view value : headers.all(name)) {
        for (;;) {
            const size_t comma = value.find(',');
            std::string element(trim(value.substr(0, comma)));
            std::transform(element.begin(), element.end(), element.begin(), lower);
            if (!element.empty()) elements.push_back(std::move(element));
            if (comma == std::string_view::npos) break;
            // Moves past the comma; a trailing comma leaves an empty view, which produces an empty
            // element that is dropped.
            value.remove_prefix(comma + 1);
        }
    }
    return elements;
}
