/*
 * Exercises HttpRequestParser, an incremental HTTP/1.x request parser. Bytes go in through feed
 * and complete requests come out of next one at a time; a refusal is thrown as an HttpParseError
 * that carries the status code to answer with. The helpers feed a stream in chosen pieces and
 * drain next after each piece, so a test can show that splitting the input anywhere changes
 * nothing. The tests cover target splitting, bodies by length and by chunks, the HttpLimits
 * bounds, keep-alive, 100-continue, form parameters and the progress flags used for deadlines.
 */
#include "net/http/http_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Bounds small enough for short literals to cross; AcceptsRequestsAtTheLimits shows that each
// bound is inclusive.
HttpLimits smallLimits() {
    HttpLimits limits;
    limits.maxRequestLine = 64;
    limits.maxHeaderBytes = 128;
    limits.maxHeaderCount = 4;
    limits.maxBodyBytes = 32;
    return limits;
}

// Feeds the stream in the given pieces and collects every request.
std::vector<HttpRequest> parseInPieces(const std::vector<std::string>& pieces,
                                       const HttpLimits& limits = {}) {
    HttpRequestParser parser(limits);
    std::vector<HttpRequest> requests;
    for (const auto& piece : pieces) {
        parser.feed(piece);
        while (auto request = parser.next()) requests.push_back(std::move(*request));
    }
    return requests;
}

std::vector<HttpRequest> parseAll(const std::string& stream, const HttpLimits& limits = {}) {
    return parseInPieces({stream}, limits);
}

HttpRequest parseOne(const std::string& stream) {
    auto requests = parseAll(stream);
    EXPECT_EQ(requests.size(), 1u) << stream;
    // Returning an empty request when the count is wrong lets the failed EXPECT above be reported
    // instead of crashing on front().
    return requests.empty() ? HttpRequest{} : requests.front();
}

// Zero means the stream was accepted; exceptions of other types escape and fail the test.
int refusal(const std::string& stream, const HttpLimits& limits) {
    try {
        parseAll(stream, limits);
    } catch (const HttpParseError& error) {
        return error.status();
    }
    return 0;
}

}  // namespace

TEST(HttpRequestParser, TakesTheTargetAsSent) {
    struct Case {
        std::string target;
        std::string path;
        std::string query;
        bool hasQuery;
    };
    // The path is percent-decoded, even %2F and %00, while query and target stay as sent; only the
    // first "?" splits, "#" gets no special meaning, malformed escapes stay literal, bytes outside
    // ASCII pass through, and an absolute-form target keeps only its path, defaulting to "/".
    const Case cases[] = {
        {"/global", "/global", "", false},
        {"/", "/", "", false},
        {"/?", "/", "", true},
        {"/setmandant?nr=3@bez=B\x7f"
         "FCro",
         "/setmandant",
         "nr=3@bez=B\x7f"
         "FCro",
         true},
        {"/x?bez=\xC8\xFF\x80", "/x", "bez=\xC8\xFF\x80", true},
        {"/a\x7f\xC8?q", "/a\x7f\xC8", "q", true},
        {"/a?b?c", "/a", "b?c", true},
        {"/a?b#c", "/a", "b#c", true},
        {"/a#b?c", "/a#b", "c", true},
        {"/gl%6Fb%61l?x=%41+%7f", "/global", "x=%41+%7f", true},
        {"/%2F%2f%3F?%3F", "///?", "%3F", true},
        {"/a%zz%4%", "/a%zz%4%", "", false},
        {"/%00", "/\0"s, "", false},
        {"https://Host:8035/global?x=1", "/global", "x=1", true},
        {"HTTP://host", "/", "", false},
        {"*", "*", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpRequest request = parseOne("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query, c.query);
        EXPECT_EQ(request.hasQuery, c.hasQuery);
    }
}

TEST(HttpRequestParser, ReadsBodies) {
    struct Case {
        const char* name;
        std::string message;
        std::string body;
    };
    // Repeated Content-Length fields pass when numerically equal (2 and 002); chunk sizes are hex
    // in either case, so 00A is ten bytes; extensions after ";" and trailer fields are skipped,
    // bare LF ends lines, and chunk data is taken by count, so CR LF inside it is data.
    const Case cases[] = {
        {"none", "GET / HTTP/1.1\r\n\r\n", ""},
        {"content length", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"content length zero", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ""},
        {"repeated equal content length",
         "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 002\r\n\r\nab", "ab"},
        {"chunked with extensions and trailers",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n6 ; a=\"b\"\r\n world\r\n0;last\r\nX-Trailer: t\r\n"
         "Another: u\r\n\r\n",
         "hello world"},
        {"chunked, upper-case hex and leading zeros",
         "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n00A\r\n0123456789\r\n0\r\n\r\n",
         "0123456789"},
        {"chunked, bare LF line ends",
         "POST / HTTP/1.1\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "abc"},
        {"chunk data holding CR LF",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n0\r\n\r\n",
         "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseOne(c.message).body, c.body);
    }
}

TEST(HttpRequestParser, RefusesWhatItMustNotServe) {
    const HttpLimits limits = smallLimits();
    // 71 bytes of target alone already exceed the 64-byte request-line limit.
    const std::string longTarget = "/" + std::string(70, 'a');
    const std::string head = "POST / HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string message;
        int status;
    };
    // Limits give 414, 431 and 413 and are enforced before the line or fields are finished, so an
    // oversized unfinished stream is refused at once; overflowing numbers count as too large
    // rather than malformed, and in the chunk case 16 accepted bytes plus an announced 17 make 33,
    // over 32. Syntax faults give 400, an unknown coding before chunked gives 501, and a major
    // version other than 1 gives 505.
    const Case cases[] = {
        {"request line too long", "GET " + longTarget + " HTTP/1.1\r\n\r\n", 414},
        {"request line too long, unfinished", "GET " + longTarget, 414},
        {"too many fields", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne: 5\r\n\r\n", 431},
        {"fields too large", "GET / HTTP/1.1\r\nA: " + std::string(130, 'v') + "\r\n\r\n", 431},
        {"fields too large, unfinished", "GET / HTTP/1.1\r\nA: " + std::string(200, 'v'), 431},
        {"trailers too many",
         head + "Transfer-Encoding: chunked\r\n\r\n0\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", 431},
        {"content length above the bound", head + "Content-Length: 33\r\n\r\n", 413},
        {"content length overflowing", head + "Content-Length: 99999999999999999999999\r\n\r\n",
         413},
        {"chunks above the bound",
         head + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'x') + "\r\n11\r\n",
         413},
        {"chunk size overflowing",
         head + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFF\r\n", 413},
        {"space in target", "GET /a b HTTP/1.1\r\n\r\n", 400},
        {"tab in target", "GET /a\tb HTTP/1.1\r\n\r\n", 400},
        {"NUL in target", "GET /a\0b HTTP/1.1\r\n\r\n"s, 400},
        {"CR in request line", "GET /a\rb HTTP/1.1\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"bad version", "GET / HTTX/1.1\r\n\r\n", 400},
        {"version 2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"bad method", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"folded field", "GET / HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n", 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"field without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"CR in field value", "GET / HTTP/1.1\r\nA: 1\r2\r\n\r\n", 400},
        {"NUL in field value",
         "GET / HTTP/1.1\r\nA: 1\0"
         "2\r\n\r\n"s,
         400},
        {"malformed content length", head + "Content-Length: 5a\r\n\r\n", 400},
        {"negative content length", head + "Content-Length: -1\r\n\r\n", 400},
        {"conflicting content lengths", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
         400},
        {"content length and chunked",
         head + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"unknown coding last", head + "Transfer-Encoding: gzip\r\n\r\n", 400},
        {"unknown coding before chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"malformed chunk size", head + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n", 400},
        {"chunk size with garbage", head + "Transfer-Encoding: chunked\r\n\r\n5 x\r\n", 400},
        {"chunk longer than its size",
         head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.message, limits), c.status);
    }
}

TEST(HttpRequestParser, AcceptsRequestsAtTheLimits) {
    const HttpLimits limits = smallLimits();
    // "GET ", the leading "/", " HTTP/1.1" and the CR take 15 bytes, so this line fills the
    // 64-byte limit exactly.
    const std::string target = "/" + std::string(64 - 15, 'a');  // line of exactly 64
    // Four fields meet maxHeaderCount exactly, and their 24 bytes stay under 128.
    const std::string fields = "a: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n";
    const auto requests =
        parseAll("GET " + target + " HTTP/1.1\r\n" + fields + "\r\n" +
                     "POST / HTTP/1.1\r\nContent-Length: 32\r\n\r\n" + std::string(32, 'b'),
                 limits);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].headers.fields().size(), 4u);
    EXPECT_EQ(requests[1].body.size(), 32u);
}

TEST(HttpRequestParser, DecidesKeepAlive) {
    struct Case {
        std::string version;
        std::string fields;
        bool keepAlive;
    };
    // HTTP/1.1 stays open unless a Connection token is close, matched case-insensitively anywhere
    // in the list; HTTP/1.0 closes unless keep-alive is asked for, and close wins when both
    // appear.
    const Case cases[] = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "Connection: close\r\n", false},
        {"HTTP/1.1", "Connection: Upgrade, CLOSE\r\n", false},
        {"HTTP/1.1", "Connection: keep-alive\r\n", true},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: Keep-Alive\r\n", true},
        {"HTTP/1.0", "Connection: keep-alive\r\nConnection: close\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " " + c.fields);
        EXPECT_EQ(parseOne("GET / " + c.version + "\r\n" + c.fields + "\r\n").keepAlive,
                  c.keepAlive);
    }
}

TEST(HttpRequestParser, LooksUpFieldsWithoutRegardToCase) {
    const HttpRequest request =
        parseOne("GET / HTTP/1.1\r\ncontent-TYPE:  text/plain \r\nX-A: 1\r\nx-a: 2\r\n\r\n");
    ASSERT_NE(request.headers.find("Content-Type"), nullptr);
    // Values are trimmed of surrounding whitespace, and all() returns every value of a repeated
    // name in the order received.
    EXPECT_EQ(*request.headers.find("Content-Type"), "text/plain");
    EXPECT_EQ(request.headers.all("X-A"), (std::vector<std::string_view>{"1", "2"}));
    EXPECT_FALSE(request.headers.has("Content-Length"));
}

// The same pipelined stream, whole and split at every byte, gives the same requests.
TEST(HttpRequestParser, PipelinedRequestsSurviveAnySplit) {
    // The stream mixes a stray line end, a Content-Length body followed directly by the next
    // request, a chunked body with an extension and a trailer, and an HTTP/1.0 keep-alive request.
    const std::string stream =
        "GET /global?user=PC1 HTTP/1.1\r\nHost: a\r\n\r\n"
        "\r\n"  // stray line end between requests
        "POST /setmandant?nr=2 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 9\r\n\r\nbez=B\x7f"
        "FCr"
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;e\r\nabc\r\n0\r\nT: 1\r\n\r\n"
        "HEAD /a?b?c#d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    const auto describe = [](const std::vector<HttpRequest>& requests) {
        std::string text;
        for (const auto& r : requests)
            text += r.method + "|" + r.path + "|" + r.query + "|" + r.body + "|" +
                    std::to_string(r.keepAlive) + "\n";
        return text;
    };
    const std::string expected =
        "GET|/global|user=PC1||1\n"
        "POST|/setmandant|nr=2|bez=B\x7f"
        "FCr|1\n"
        "POST|/x||abc|1\n"
        "HEAD|/a|b?c#d||1\n";
    EXPECT_EQ(describe(parseAll(stream)), expected);
    // Every two-way split is tried, and then one byte per feed, so the state carried across feeds
    // is tested at every position.
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        ASSERT_EQ(describe(parseInPieces({stream.substr(0, split), stream.substr(split)})),
                  expected);
    }
    std::vector<std::string> bytes;
    for (const char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(describe(parseInPieces(bytes)), expected);
}

TEST(HttpRequestParser, AsksForContinueOnlyWhileTheBodyIsMissing) {
    const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    HttpRequestParser parser;
    parser.feed(head);
    EXPECT_FALSE(parser.next());
    // The request for a continue is raised once the head is in and the body is still missing;
    // taking it clears it, so the second call returns false.
    EXPECT_TRUE(parser.takeContinueRequest());
    EXPECT_FALSE(parser.takeContinueRequest());
    parser.feed("abc");
    EXPECT_EQ(parser.next()->body, "abc");

    // When the body arrives together with the head, nothing is left to wait for and no continue is
    // requested.
    parser.feed(head + "abc");
    EXPECT_TRUE(parser.next());
    EXPECT_FALSE(parser.takeContinueRequest());

    parser.feed("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    EXPECT_FALSE(parser.next());
    EXPECT_FALSE(parser.takeContinueRequest());  // HTTP/1.0 clients do not wait for it
}

TEST(ParameterText, JoinsFormBodyAndQuery) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string text;
    };
    // A POST body with the form content type, matched case-insensitively and with parameters
    // allowed, comes first, joined to the query by "&"; other body types and a GET's body are
    // ignored, leaving the query alone.
    const Case cases[] = {
        {"GET query", "GET /g?nr=1@user=A HTTP/1.1\r\n\r\n", "nr=1@user=A"},
        {"GET body ignored", "GET /g?q HTTP/1.1\r\n" + form + "Content-Length: 1\r\n\r\nb", "q"},
        {"form body and query",
         "POST /g?nr=1 HTTP/1.1\r\n" + form + "Content-Length: 6\r\n\r\nuser=A", "user=A&nr=1"},
        {"form body only", "POST /g HTTP/1.1\r\n" + form + "Content-Length: 6\r\n\r\nuser=A",
         "user=A"},
        {"empty form body", "POST /g?nr=1 HTTP/1.1\r\n" + form + "\r\n", "nr=1"},
        {"form type with charset and other case",
         "POST /g?x HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded ; charset=x\r\n"
         "Content-Length: 1\r\n\r\nb",
         "b&x"},
        {"other body type",
         "POST /g?x HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nb", "x"},
        {"no body type", "POST /g?x HTTP/1.1\r\nContent-Length: 1\r\n\r\nb", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parameterText(parseOne(c.request)), c.text);
    }
}

// The server's deadlines follow these: none while idle, the head's until its empty line,
// the body's after it.
TEST(HttpRequestParser, TellsWhetherARequestAndItsBodyAreUnderWay) {
    struct Case {
        std::string stream;
        bool midRequest;
        bool readingBody;
    };
    const std::string post = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // midRequest turns on at the first byte of a request line and off once the request is taken,
    // and leading empty lines do not start one; readingBody holds only from the empty line that
    // ends the head until the body's last byte.
    const Case cases[] = {
        {"", false, false},
        {"\r\n\r\n", false, false},  // empty lines before a request are no request yet
        {"G", true, false},
        {"GET / HTTP/1.1\r\nHost: x\r\n", true, false},
        {"GET / HTTP/1.1\r\n\r\n", false, false},  // complete and taken
        {post, true, true},
        {post + "ab", true, true},
        {post + "abcd", false, false},
        {chunked + "2\r\nab\r\n", true, true},
        {"GET / HTTP/1.1\r\n\r\nGET /next", true, false},  // pipelined
    };
    for (const Case& c : cases) {
        HttpRequestParser parser;
        parser.feed(c.stream);
        // Every complete request is taken first, so the flags describe only the bytes that are
        // left.
        while (parser.next()) {
        }
        EXPECT_EQ(parser.midRequest(), c.midRequest) << c.stream;
        EXPECT_EQ(parser.readingBody(), c.readingBody) << c.stream;
    }
}
