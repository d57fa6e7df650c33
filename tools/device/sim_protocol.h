#pragma once
// Request parsing and reply text of the simulated device's CGI server.
//
// The device is deliberately strict: it accepts only the request text the
// client is meant to send, so a test pairing the two catches client faults.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simdevice {

using QueryParam = std::pair<std::string, std::string>;

struct HttpRequest {
    std::string method;                 // request line, first word
    std::string target;                 // path and query as sent
    std::string version;                // "HTTP/1.1"
    std::string path;                   // target up to the first '?'
    std::string query;                  // after the first '?', raw
    std::vector<QueryParam> headers;         // in order, names as sent
    std::vector<QueryParam> params;          // query pairs, values percent-decoded
    bool hasContentLength = false;
    std::size_t contentLength = 0;
    std::string body;                   // exactly contentLength bytes

    // First parameter named `key` (exact, case-sensitive), or null.
    const std::string* Param(std::string_view key) const;
};

// The exact header block the command client sends, line by line ("Host"
// takes any value and "Content-Length" appears only with a body).
inline constexpr const char* kAcceptLine = "Accept: */* ";
inline constexpr const char* kAcceptLanguageLine = "Accept-Language: zh-tw";
inline constexpr const char* kAcceptEncodingLine = "Accept-Encoding: gzip, deflate";
inline constexpr const char* kUserAgentLine =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";
inline constexpr const char* kConnectionLine = "Connection: Keep-Alive";

// Splits a head (everything before the empty line, without the final
// "\r\n\r\n") into request line, headers, path and query. Every line must end
// with CR LF; bare LF, control bytes and a malformed request line are errors.
// Content-Length (case-insensitive name) is read as plain decimal digits and
// refused above maxBody. The query is parsed with ParseQuery.
bool ParseRequestHead(std::string_view head, std::size_t maxBody, HttpRequest& out,
                      std::string& error);

// Checks the header block line by line against the command client's request
// text (order, spelling, blanks). Used for every CGI command in strict mode.
bool CheckCommandHeaderBlock(const HttpRequest& request, std::string& error);

// "k=v&k=v": every pair needs a non-empty key and an "="; values are
// percent-decoded (%XX only; a broken escape is an error). An empty query
// gives no pairs.
bool ParseQuery(std::string_view query, std::vector<QueryParam>& out, std::string& error);
bool PercentDecode(std::string_view in, std::string& out);

// Plain decimal digits only (no sign, no blanks), at most `max`.
bool ParseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& out);

const char* ReasonPhrase(int status);

// "HTTP/1.1 <status> <reason>\r\nContent-Type: ...\r\nContent-Length: n\r\n
// Connection: close\r\n\r\n".
std::string BuildReplyHead(int status, std::size_t contentLength, bool binary);

// Query text for logs: the values of "Password" (and "Cookie" when
// maskCookie) replaced by "***".
std::string MaskedQuery(const std::vector<QueryParam>& params, bool maskCookie);

}  // namespace simdevice
