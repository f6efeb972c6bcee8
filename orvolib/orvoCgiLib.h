// CGI requests to a camera and extraction of values from its answers.
//
// A request is an SOrvoUrl (script path, parameters, search keys) sent to a
// camera address over plain HTTP with the camera's credentials, any
// authentication scheme allowed. Answers are plain text ("key" followed by
// the value) or XML (a path of R=/T=/A= items). Every outcome is a host
// CError; nothing is thrown. All functions are reentrant: each call uses its
// own transport instance and blocks for at most its time-out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hostapi/hostError.h"
#include "orvolib/orvoUrl.h"

namespace kestrel {
namespace orvo_utility {

using device_handler::CError;

// Time-out of every profile-driven camera query.
constexpr int kCgiTimeoutSeconds = 4;

// Result codes of answer extraction (the same numbers become CError codes).
enum ECgiResult : int {
    kCgiFound = 1,          // value extracted (or the XML root did not match)
    kCgiXmlUnparsable = 6,  // XML answer could not be parsed at all
    kCgiKeyMissing = 7,     // plain-text key not in the answer
    kCgiPathMismatch = 12,  // XML path not matched, or malformed
};

// What one CGI request did, for the log line that says why it failed. The
// request functions fill it when the caller passes one.
struct SCgiTrace {
    std::string url;            // the request URL; empty when nothing was sent
    int transport = 0;          // libcurl's code (below 100) or the HTTP status
    std::string curlError;      // libcurl's text when the transfer failed
    std::string missingKey;     // the search key an answer lacked
    std::string answer;         // the start of that answer
    std::chrono::milliseconds elapsed{0};

    // "GET URL: <cause> after N ms", with any credentials in the URL's
    // authority left out.
    std::string describe() const;
    // The request was sent and no answer came: no connection, no answer in
    // time, or the connection lost (an answer that came and was refused, as
    // too large or with an error status, does not count).
    bool unanswered() const;
};

class COrvoCgiLib {
public:
    // Sends the query to host and appends one value per search key of url to
    // results (which is not emptied first). Values found before a failing key
    // stay in results.
    static CError orvoCgiGetQueryResult(SOrvoUrl url, const std::string& host, const std::string& user,
                                        const std::string& password, std::vector<std::string>& results,
                                        int timeoutSeconds, SCgiTrace* trace = nullptr);

    // Sends the request and returns the whole answer in response (libcurl's
    // text when the transfer failed). 200 and 204 are success. Both requests
    // fail with (7, 4) "Answer from the camera longer than N bytes" when the
    // answer exceeds the transport's bound.
    static CError orvoCgiGetRawResponse(SOrvoUrl url, const std::string& host, const std::string& user,
                                        const std::string& password, std::string& response, int timeoutSeconds,
                                        SCgiTrace* trace = nullptr);

    // The request URL: "http://" host [":" port] "/" base URL, then the
    // parameters as "?name=value&name..." ("=" only for a non-empty value),
    // sent as they are, without escaping. Empty when the base URL is empty.
    static std::string orvoCgiRequestUrl(const SOrvoUrl& url, const std::string& host);

    // The value after the first occurrence of key in a plain-text answer, up
    // to the first '&', CR, LF or apostrophe. kCgiFound or kCgiKeyMissing.
    static int searchResultFromTextContent(const std::string& key, const std::string& body, std::string& value);
};

// Extracts one value from an XML answer by a comma-separated path of items:
// R=name (the root must be named so, else the search ends with value
// unchanged), T=name (the first element of that name among the current node
// and its following siblings; the last T gives its text), A=name right after
// a T (that element's attribute). Returns an ECgiResult.
int searchResultFromXmlContent(std::string path, std::string xml, std::string& value);

// "http://" host "/command/inquiry.cgi?inq=" inquiry.
std::string getInquiryUrl(const std::string& host, const std::string& inquiry);

} // namespace orvo_utility
} // namespace kestrel
