/*
 * Picks a request's parameter text: the body of a form-encoded POST ahead of the raw query, or the
 * query alone.
 */
#include "net/http/http_request.h"

namespace {

bool isFormBody(const HttpRequest& request) {
    const std::string* type = request.headers.find("Content-Type");
    if (request.method != "POST" || !type) return false;
    std::string_view mediaType(*type);
    // Cutting at the first ';' turns "application/x-www-form-urlencoded; charset=utf-8" into the
    // bare media type; with no ';' the whole value stays.
    mediaType = mediaType.substr(0, mediaType.find(';'));
    while (!mediaType.empty() && (mediaType.back() == ' ' || mediaType.back() == '\t'))
        mediaType.remove_suffix(1);
    return equalsIgnoringCase(mediaType, "application/x-www-form-urlencoded");
}

}  // namespace

std::string parameterText(const HttpRequest& request) {
    if (!isFormBody(request) || request.body.empty()) return request.query;
    if (request.query.empty()) return request.body;
    return request.body + "&" + request.query;
}
