/*
 * Pops every error queued for the calling thread, appending each reason after the context: ": "
 * before the first, "; " between the rest.
 */
#include "net/tls_error_text.h"

#include <openssl/err.h>

std::string takeTlsErrorText(const std::string& context) {
    std::string text = context;
    const char* separator = ": ";
    while (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += separator;
        text += reason;
        separator = "; ";
    }
    return text;
}
