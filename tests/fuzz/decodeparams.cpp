// Feeds arbitrary bytes as a parameter text through the escapes, the split and the
// parameter read, and checks the rules the commands rely on: decoded text is valid UTF-8,
// text without escapes decodes as Windows-1252, items hold no separator and there is one
// more item than separators, and a conversion either gives a value that converts back or
// fails with the conversion message.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/codepage/codepage.h"
#include "service/requestparams.h"

namespace {

const std::string separatorY = "\xC3\xBF";

void check(bool condition) {
    if (!condition) std::abort();
}

bool validUtf8(const std::string& text) {
    std::string again;
    for (char32_t c : utf8ToUtf32(text)) appendUtf8(again, c);
    return again == text;
}

std::size_t separators(const std::string& decoded) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == '@') ++count;
        if (decoded.compare(i, separatorY.size(), separatorY) == 0) ++count;
    }
    return count;
}

void checkSplit(const std::string& decoded) {
    const auto items = splitparams(decoded);
    check(decoded.empty() ? items.empty() : items.size() == separators(decoded) + 1);
    for (const std::string& item : items) {
        check(validUtf8(item));
        check(item.find('@') == std::string::npos);
        check(item.find(separatorY) == std::string::npos);
    }
}

void checkInteger(const std::string& text) {
    try {
        const int32_t value = strtoint(text);
        check(strtoint(std::to_string(value)) == value);
    } catch (const std::invalid_argument& e) {
        // what() ends at a NUL byte of the text
        const std::string message = "'" + text + "' is not a valid integer value";
        check(e.what() == std::string_view(message.c_str()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decodeparams(raw);
    check(validUtf8(decoded));
    if (raw.find('\x7f') == std::string_view::npos) check(decoded == cp1252ToUtf8(raw));
    checkSplit(decoded);
    checkInteger(std::string(raw));
    try {
        readparams(raw);
    } catch (const std::invalid_argument&) {
        // a bad integer value: the request is answered 500
    }
    return 0;
}
