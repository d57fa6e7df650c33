/*
 * Parses and checks the heads of HTTP requests to the simulated device and builds the heads of its
 * replies. ParseRequestHead splits the head at CRLF, refuses control bytes, and accepts a
 * three-part request line with version HTTP/1.1 only. It splits the target into path and query,
 * which ParseQuery decodes into ordered key/value pairs through PercentDecode. Header lines are
 * kept in order; Content-Length may appear once and is read by ParseDecimal against the caller's
 * body limit. CheckCommandHeaderBlock then holds the parsed headers to a fixed line sequence,
 * while BuildReplyHead, ReasonPhrase and MaskedQuery produce reply heads and loggable query text.
 */
#include "device/sim_protocol.h"

#include <cctype>

namespace simdevice {

// Returns the first pair with this exact, case-sensitive key, or null when there is none; later
// duplicates are never reached.
const std::string* HttpRequest::Param(std::string_view key) const
{
    for (const auto& p : params)
        if (p.first == key)
            return &p.second;
    return nullptr;
}

namespace {

// Visible ASCII only: space, DEL, control bytes and every byte above 0x7E fail.
bool IsTokenChar(unsigned char c)
{
    return c > 0x20 && c < 0x7F;
}

// Compares byte by byte after toupper, so "content-length" matches "Content-Length"; strings of
// different lengths fail at once.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& out)
{
    // At most nineteen digits keep v below 10^19, which fits in 64 bits, so the loop cannot
    // overflow before the max check.
    if (text.empty() || text.size() > 19)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        // No sign, blank or other character is allowed; leading zeros are, so "007" gives 7.
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max)
        return false;
    // out is written only on success.
    out = v;
    return true;
}

// '+' is kept as is rather than turned into a blank, and an escape may produce any byte, including
// NUL.
bool PercentDecode(std::string_view in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // An escape needs two more characters, so "%4" at the end fails.
        if (i + 2 >= in.size())
            return false;
        int hi = HexValue(in[i + 1]);
        int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// For example, "Cookie=ab&STATE=LAST" gives two pairs in order. Keys are kept raw and only values
// are percent-decoded. Empty values such as "a=" are allowed, but a pair with no key, a pair with
// no '=', and an empty pair from "&&" or a trailing '&' all fail.
bool ParseQuery(std::string_view query, std::vector<QueryParam>& out, std::string& error)
{
    out.clear();
    if (query.empty())
        return true;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos
                                                                                 : amp - pos);
        std::size_t eq = pair.find('=');
        if (pair.empty() || eq == std::string_view::npos || eq == 0) {
            error = "malformed query pair";
            return false;
        }
        std::string value;
        if (!PercentDecode(pair.substr(eq + 1), value)) {
            error = "malformed percent escape in query";
            return false;
        }
        out.emplace_back(std::string(pair.substr(0, eq)), std::move(value));
        if (amp == std::string_view::npos)
            break;
        pos = amp + 1;
    }
    return true;
}

bool ParseRequestHead(std::string_view head, std::size_t maxBody, HttpRequest& out,
                      std::string& error)
{
    out = HttpRequest{};
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    // A final CRLF adds no empty line. An empty line inside the head becomes a header line and is
    // refused below.
    while (pos < head.size()) {
        std::size_t crlf = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, crlf == std::string_view::npos ? std::string_view::npos
                                                                                 : crlf - pos);
        for (char c : line) {
            auto u = static_cast<unsigned char>(c);
            // Lines are split only at CRLF, so a bare CR or LF left inside a line is rejected here
            // as a control byte.
            if (u < 0x20 || u == 0x7F) {
                error = "control byte in head";
                return false;
            }
        }
        lines.push_back(line);
        if (crlf == std::string_view::npos)
            break;
        pos = crlf + 2;
    }
    if (lines.empty() || lines[0].empty()) {
        error = "empty request line";
        return false;
    }

    // Request line: METHOD SP TARGET SP VERSION, single blanks.
    std::string_view rl = lines[0];
    std::size_t sp1 = rl.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : rl.find(' ', sp1 + 1);
    // Exactly two blanks are allowed: "GET  /x HTTP/1.1" with a doubled blank fails because a
    // third blank is found.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        rl.find(' ', sp2 + 1) != std::string_view::npos) {
        error = "malformed request line";
        return false;
    }
    out.method = std::string(rl.substr(0, sp1));
    out.target = std::string(rl.substr(sp1 + 1, sp2 - sp1 - 1));
    out.version = std::string(rl.substr(sp2 + 1));
    if (out.target.empty() || out.target[0] != '/') {
        error = "request target must start with /";
        return false;
    }
    for (char c : out.target)
        if (!IsTokenChar(static_cast<unsigned char>(c))) {
            error = "invalid byte in request target";
            return false;
        }
    if (out.version != "HTTP/1.1") {
        error = "unsupported protocol version";
        return false;
    }

    // When q is npos, substr(0, npos) keeps the whole target as the path and the query stays
    // empty.
    std::size_t q = out.target.find('?');
    out.path = out.target.substr(0, q);
    out.query = q == std::string::npos ? std::string() : out.target.substr(q + 1);
    if (!ParseQuery(out.query, out.params, error))
        return false;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos || colon == 0) {
            error = "malformed header line";
            return false;
        }
        std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!IsTokenChar(static_cast<unsigned char>(c))) {
                error = "malformed header name";
                return false;
            }
        std::string_view value = line.substr(colon + 1);
        // Only one leading blank is dropped; further leading blanks and all trailing blanks stay
        // in the value.
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        // The name is matched without regard to case, but the header is stored with the name as
        // received.
        if (EqualsNoCase(name, "Content-Length")) {
            if (out.hasContentLength) {
                error = "repeated Content-Length";
                return false;
            }
            std::uint64_t n = 0;
            // Values above maxBody are refused in the same way as malformed ones.
            if (!ParseDecimal(value, maxBody, n)) {
                error = "bad or oversized Content-Length";
                return false;
            }
            out.hasContentLength = true;
            out.contentLength = static_cast<std::size_t>(n);
        }
        out.headers.emplace_back(std::string(name), std::string(value));
    }
    return true;
}

// The sequence is fixed: kAcceptLine, kAcceptLanguageLine, a Content-Length line only when the
// request had one, kAcceptEncodingLine, kUserAgentLine, a Host line with any visible value, and
// kConnectionLine. Any extra, missing or reordered line fails.
bool CheckCommandHeaderBlock(const HttpRequest& request, std::string& error)
{
    // Rebuild each line from the parsed pair (one blank after the colon).
    std::vector<std::string> got;
    for (const auto& h : request.headers)
        got.push_back(h.first + ": " + h.second);

    std::vector<std::string> want = {kAcceptLine, kAcceptLanguageLine};
    if (request.hasContentLength)
        want.push_back("Content-Length: " + std::to_string(request.contentLength));
    want.push_back(kAcceptEncodingLine);
    want.push_back(kUserAgentLine);
    want.push_back("Host");  // value checked below
    want.push_back(kConnectionLine);

    if (got.size() != want.size()) {
        error = "header block has " + std::to_string(got.size()) + " lines, expected " +
                std::to_string(want.size());
        return false;
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "Host") {
            const auto& h = request.headers[i];
            // The Host name is compared case-sensitively, unlike Content-Length during parsing.
            if (h.first != "Host" || h.second.empty()) {
                error = "expected Host line at position " + std::to_string(i + 1);
                return false;
            }
            for (char c : h.second)
                if (!IsTokenChar(static_cast<unsigned char>(c))) {
                    error = "malformed Host value";
                    return false;
                }
            continue;
        }
        if (got[i] != want[i]) {
            error = "header line " + std::to_string(i + 1) + " is not \"" + want[i] + "\"";
            return false;
        }
    }
    return true;
}

const char* ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any status not listed gets the generic phrase "Status".
    default: return "Status";
    }
}

// Every reply closes the connection. For example, 404 with 9 bytes gives "HTTP/1.1 404 Not Found",
// a text/plain type, "Content-Length: 9" and "Connection: close".
std::string BuildReplyHead(int status, std::size_t contentLength, bool binary)
{
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    s += binary ? "Content-Type: application/octet-stream\r\n" : "Content-Type: text/plain\r\n";
    s += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    s += "Connection: close\r\n\r\n";
    return s;
}

std::string MaskedQuery(const std::vector<QueryParam>& params, bool maskCookie)
{
    std::string s;
    for (const auto& p : params) {
        if (!s.empty())
            s += '&';
        // Password is always masked and Cookie only on request. Other values appear decoded, not
        // re-escaped, so the text need not parse back as a query.
        bool mask = p.first == "Password" || (maskCookie && p.first == "Cookie");
        s += p.first + "=" + (mask ? std::string("***") : p.second);
    }
    return s;
}

}  // namespace simdevice
