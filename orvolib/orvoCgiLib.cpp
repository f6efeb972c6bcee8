/*
 * Builds camera CGI request URLs, sends each one through its own HTTP interface, and turns the
 * transport result into a CError. A raw request returns the whole body. A query request then
 * extracts one value per search key: by XML path when the content type is exactly "text/xml", by
 * text search otherwise. An optional SCgiTrace collects the URL, transport code, libcurl text,
 * timing and, for a missing key, the key and the start of the answer; describe() turns these into
 * one log line. Calls share no state.
 */
#include "orvolib/orvoCgiLib.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

#include "orvolib/httpInterface.h"
#include "orvolib/orvoXmlUtil.h"

namespace kestrel {
namespace orvo_utility {

namespace {

using http_utility::CHttpInterface;

constexpr int kHttpOk = 200;
constexpr int kHttpNoContent = 204;
constexpr int kHttpUnauthorized = 401;
// Transport results below this are libcurl codes, not HTTP statuses.
constexpr int kFirstHttpStatus = 100;

// Exactly this content type means an XML answer; anything else, including
// "text/xml" with a charset parameter, is searched as plain text.
const char* const kXmlContentType = "text/xml";
// A plain-text value ends at the first of these.
const char* const kTextValueEnd = "&\r\n'";

// One item of an XML answer path: a letter and a name.
struct SPathItem {
    std::string letter;
    std::string name;
    bool valid = false;  // had "=" and something after it
};

// Splits at the first '=' only, so the name may contain more '='. "T=a=b" gives letter "T" and
// name "a=b". "=x" is valid with an empty letter. "T=" and "abc" stay invalid.
SPathItem parsePathItem(const std::string& item) {
    SPathItem parsed;
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals + 1 == item.size())
        return parsed;
    parsed.letter = item.substr(0, equals);
    parsed.name = item.substr(equals + 1);
    parsed.valid = true;
    return parsed;
}

// Every comma-separated piece becomes an item, empty ones included. "R=a,,T=b" gives three items
// with the middle one invalid, and an empty path gives one invalid item.
std::vector<SPathItem> splitPath(const std::string& path) {
    std::vector<SPathItem> items;
    size_t start = 0;
    while (true) {
        const size_t comma = path.find(',', start);
        // On the last piece comma is npos, so the length wraps to a huge value and substr clamps
        // it to the rest of the path.
        items.push_back(parsePathItem(path.substr(start, comma - start)));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// The most of an answer a trace keeps.
constexpr std::size_t kTracedAnswerLength = 80;

// Sends the request; returns libcurl's code (below 100) or the HTTP status,
// and notes both in `trace` when there is one.
int sendCgiRequest(const std::string& requestUrl, const std::string& user, const std::string& password,
                   int timeoutSeconds, std::string& contentType, std::string& body, SCgiTrace* trace) {
    // The clock starts before Initialize, so the elapsed time includes transport setup as well as
    // the transfer.
    const auto started = std::chrono::steady_clock::now();
    CHttpInterface http(user, password);
    // A non-zero Initialize result is returned as it stands, without any request being made.
    int result = http.Initialize();
    if (result == 0)
        result = http.GetContentWithType(contentType, body, requestUrl, timeoutSeconds, true);
    if (trace) {
        trace->url = requestUrl;
        trace->transport = result;
        // Only codes below 100 are transport failures, so an HTTP status never carries libcurl
        // text.
        trace->curlError = result < kFirstHttpStatus ? CHttpInterface::GetLastError(result) : std::string();
        trace->elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
    return result;
}

// What the statuses a camera commonly answers mean, for the log.
std::string statusMeaning(int status) {
    // Each text starts with a space so it can follow the status number directly. Any other status
    // adds nothing.
    switch (status) {
    case kHttpUnauthorized: return " (credentials refused)";
    case 403: return " (forbidden)";
    case 404: return " (no such command)";
    case 500: return " (camera failure)";
    case 503: return " (camera busy)";
    default: return std::string();
    }
}

// Control characters of an answer shown as escapes, so a log line stays one
// line.
std::string printable(const std::string& text) {
    // The cast keeps bytes of 0x80 and above from reading as negative, so they pass through
    // unchanged instead of turning into '?'.
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20)
            shown += '?';
        else
            shown += c;
    }
    return shown;
}

// The URL with "user:password@" taken out of its authority.
std::string withoutCredentials(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

CError emptyRequestError() {
    return CError(16, 3, "invalid NULL request !");
}

// The transport refused an answer longer than it keeps in memory.
CError answerTooLarge() {
    return CError(7, 4, "Answer from the camera longer than " + std::to_string(CHttpInterface::kMaxAnswerBytes) +
                            " bytes");
}

} // namespace

// True only when a URL was recorded and the code is a libcurl failure other than the size limit.
// CURLE_OK and every HTTP status give false.
bool SCgiTrace::unanswered() const {
    return !url.empty() && transport > CURLE_OK && transport < kFirstHttpStatus &&
           transport != CURLE_FILESIZE_EXCEEDED;
}

std::string SCgiTrace::describe() const {
    std::string cause;
    if (transport < kFirstHttpStatus)
        cause = "no answer: " + curlError + " (libcurl error " + std::to_string(transport) + ")";
    else if (!missingKey.empty())
        cause = "HTTP " + std::to_string(transport) + " without " + missingKey + " in the answer \"" + answer + "\"";
    else
        cause = "HTTP " + std::to_string(transport) + statusMeaning(transport);
    return "GET " + withoutCredentials(url) + ": " + cause + " after " + std::to_string(elapsed.count()) + " ms";
}

std::string COrvoCgiLib::orvoCgiRequestUrl(const SOrvoUrl& url, const std::string& host) {
    if (url.baseUrl.empty())
        return std::string();
    std::string request = "http://" + host;
    if (!url.port.empty())
        request += ":" + url.port;
    if (url.baseUrl[0] != '/')
        request += "/";
    request += url.baseUrl;
    bool first = true;
    for (const auto& param : url.params) {
        request += first ? "?" : "&";
        first = false;
        request += param.first;
        if (!param.second.empty())
            request += "=" + param.second;
    }
    return request;
}

// The first occurrence wins, and value is left untouched when the key is absent. For key "zoom="
// in "a=1&zoom=25&b" the value is "25". A key followed directly by a stop character still counts
// as found, with an empty value.
int COrvoCgiLib::searchResultFromTextContent(const std::string& key, const std::string& body, std::string& value) {
    const size_t found = body.find(key);
    if (found == std::string::npos)
        return kCgiKeyMissing;
    const size_t start = found + key.size();
    const size_t end = body.find_first_of(kTextValueEnd, start);
    value = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return kCgiFound;
}

CError COrvoCgiLib::orvoCgiGetRawResponse(SOrvoUrl url, const std::string& host, const std::string& user,
                                          const std::string& password, std::string& response, int timeoutSeconds,
                                          SCgiTrace* trace) {
    if (url.baseUrl.empty())
        return emptyRequestError();
    std::string contentType;
    const int result = sendCgiRequest(orvoCgiRequestUrl(url, host), user, password, timeoutSeconds, contentType,
                                      response, trace);
    // The size limit is tested before the general below-100 test because it is itself a libcurl
    // code and would otherwise be reported as a send failure.
    if (result == CURLE_FILESIZE_EXCEEDED)
        return answerTooLarge();
    if (result < kFirstHttpStatus)
        return CError(7, 0, "Failed to send API request!!");
    if (result == kHttpOk || result == kHttpNoContent)
        return CError::Success();
    if (result == kHttpUnauthorized)
        return CError(10, 4, "HTTP authentication failed!!");
    // Every other status, for example 404 or 500, becomes the same generic error.
    return CError(2, 4, "HTTP error!!");
}

// Unlike the raw request, only 200 counts as success here, so a 204 answer fails.
CError COrvoCgiLib::orvoCgiGetQueryResult(SOrvoUrl url, const std::string& host, const std::string& user,
                                          const std::string& password, std::vector<std::string>& results,
                                          int timeoutSeconds, SCgiTrace* trace) {
    if (url.baseUrl.empty())
        return emptyRequestError();
    std::string contentType;
    std::string body;
    const int result = sendCgiRequest(orvoCgiRequestUrl(url, host), user, password, timeoutSeconds, contentType,
                                      body, trace);
    if (result == CURLE_FILESIZE_EXCEEDED)
        return answerTooLarge();
    if (result != kHttpOk) {
        // A code below 100 maps to 7, 401 maps to 10, and any other status maps to 2.
        const int code = result < kFirstHttpStatus ? 7 : result == kHttpUnauthorized ? 10 : 2;
        return CError(code, 4, "CGI request failed !!");
    }
    const bool xmlAnswer = contentType == kXmlContentType;
    for (const std::string& key : url.searchKeys) {
        std::string value;
        // The ECgiResult returned here becomes the CError code when the key fails.
        const int found = xmlAnswer ? searchResultFromXmlContent(key, body, value)
                                    : searchResultFromTextContent(key, body, value);
        if (found != kCgiFound) {
            if (trace) {
                trace->missingKey = key;
                trace->answer = printable(body.substr(0, kTracedAnswerLength));
            }
            return CError(found, 4, "Unable to get " + key + "; Invalid response from the camera.");
        }
        // value starts empty on every key. A non-matching XML root therefore still reports found
        // and appends an empty string, keeping results aligned with searchKeys.
        results.push_back(value);
    }
    return CError::Success();
}

int searchResultFromXmlContent(std::string path, std::string xml, std::string& value) {
    // xmlReadMemory takes an int length, so a larger body is refused before the cast could
    // overflow.
    if (xml.size() > static_cast<size_t>(INT_MAX))
        return kCgiXmlUnparsable;
    // Recover from sloppy camera XML, but never fetch anything from the network
    // and keep libxml2's complaints off the standard error stream.
    XmlDocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return kCgiXmlUnparsable;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // With no root element the search counts as found, and value stays as it was.
    if (!root)
        return kCgiFound;

    const std::vector<SPathItem> items = splitPath(path);
    xmlNode* current = root;
    for (size_t i = 0; i < items.size(); ++i) {
        const SPathItem& item = items[i];
        if (!item.valid)
            return kCgiPathMismatch;
        // R always tests the document root, wherever it appears in the path. It then moves the
        // scan to the root's child list.
        if (item.letter == "R") {
            if (!isXmlElement(root, item.name.c_str()))
                return kCgiFound;
            current = root->children;
            continue;
        }
        // Any other letter reaching this point is a mismatch. This includes an A that is first or
        // follows an R, since an A after a T is consumed below.
        if (item.letter != "T")
            return kCgiPathMismatch;
        // A T with no R before it starts at the root itself. For example, "R=inq,T=zoom" on
        // <inq><pan/><zoom>5</zoom></inq> scans the children of inq, skips pan, and stops at zoom.
        xmlNode* element = current;
        while (element && !isXmlElement(element, item.name.c_str()))
            element = element->next;
        if (!element)
            return kCgiPathMismatch;
        if (i + 1 == items.size()) {
            value = getXmlContentString(element);
            return kCgiFound;
        }
        const SPathItem& next = items[i + 1];
        // Items after the A are ignored.
        if (next.valid && next.letter == "A") {
            // An absent attribute leaves the value as it was.
            if (xmlHasProp(element, reinterpret_cast<const xmlChar*>(next.name.c_str())))
                value = getXmlPropertyString(element, next.name.c_str());
            return kCgiFound;
        }
        // The walk descends into the found element; an element with no children ends the walk with
        // a mismatch.
        current = element->children;
        if (!current)
            return kCgiPathMismatch;
    }
    // Reached only when the path ends with an R item, which leaves value unchanged.
    return kCgiFound;
}

std::string getInquiryUrl(const std::string& host, const std::string& inquiry) {
    // The inquiry is appended without escaping.
    return "http://" + host + "/command/inquiry.cgi?inq=" + inquiry;
}

} // namespace orvo_utility
} // namespace kestrel
