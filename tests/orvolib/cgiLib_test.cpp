// CGI request forming, answer extraction and HTTP outcomes, against a real
// HTTP server on loopback whose request log shows what crossed the wire.
#include "orvolib/orvoCgiLib.h"

#include <gtest/gtest.h>

#include <vector>

#include "orvolib/httpInterface.h"
#include "tests/support/closedPort.h"
#include "tests/support/soupTestServer.h"

using kestrel::device_handler::CError;
using kestrel::http_utility::CHttpInterface;
using kestrel::orvo_utility::COrvoCgiLib;
using kestrel::orvo_utility::getInquiryUrl;
using kestrel::orvo_utility::searchResultFromXmlContent;
using kestrel::orvo_utility::SOrvoUrl;
using kestrel::test::CClosedPort;
using kestrel::test::CSoupTestServer;

namespace {

// Sentinel value that lets a row tell "left untouched" apart from "set to empty".
const char* const kUnchanged = "<unchanged>";

// Builds a request with only the base path and search keys set, leaving the protocol, port and
// parameters at their defaults.
SOrvoUrl query(const std::string& base, std::vector<std::string> keys = {}) {
    SOrvoUrl url;
    url.baseUrl = base;
    url.searchKeys = std::move(keys);
    return url;
}

// Error text for a key with no match. The key appears verbatim, so for XML answers it is the whole
// path string.
std::string unable(const std::string& key) {
    return "Unable to get " + key + "; Invalid response from the camera.";
}

} // namespace

TEST(CgiLib, RequestUrlForm) {
    struct SCase {
        std::string host, port, base;
        std::vector<std::pair<std::string, std::string>> params;
        std::string expected;
    };
    // A port is added only when the record has one. A leading slash in the base is not doubled. A
    // host that already has a port is kept as is. Parameters are joined with "&", and a name
    // without a value stands alone. Spaces are not escaped. An empty base gives an empty URL.
    const std::vector<SCase> cases = {
        {"10.0.0.5", "8080", "command/inquiry.cgi", {{"inq", "system"}, {"flag", ""}},
         "http://10.0.0.5:8080/command/inquiry.cgi?inq=system&flag"},
        {"10.0.0.5", "", "/cgi-bin/get?network.host_name", {}, "http://10.0.0.5/cgi-bin/get?network.host_name"},
        {"cam.local:81", "", "a.cgi", {{"x", "1 2"}}, "http://cam.local:81/a.cgi?x=1 2"},
        {"10.0.0.5", "8080", "", {{"inq", "system"}}, ""},
    };
    for (const auto& c : cases) {
        SOrvoUrl url;
        url.protocol = "rtsp";  // never used for CGI requests
        url.port = c.port;
        url.baseUrl = c.base;
        url.params = c.params;
        EXPECT_EQ(COrvoCgiLib::orvoCgiRequestUrl(url, c.host), c.expected);
    }
    EXPECT_EQ(getInquiryUrl("10.0.0.5", "system"), "http://10.0.0.5/command/inquiry.cgi?inq=system");
}

TEST(CgiLib, XmlPathExtraction) {
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<root>\n  <info/>\n  <device serial=\"S-42\">\n    <model>X100</model>\n"
        "    <fw>1.2</fw>\n  </device>\n</root>";
    struct SCase {
        std::string xml, path;
        int code;
        std::string value;
    };
    // A path is comma-separated steps: R= names the root, T= a child tag, A= an attribute. Code 1
    // means the path was valid even if nothing matched, code 12 a bad path or missing tag, and
    // code 6 a document that cannot be parsed. A cut-off document is still searched.
    const std::vector<SCase> cases = {
        {doc, "R=root,T=device,T=model", 1, "X100"},
        {doc, "R=root,T=device,A=serial", 1, "S-42"},
        {doc, "R=root,T=device,A=missing", 1, kUnchanged},
        {doc, "R=other,T=device,T=model", 1, kUnchanged},  // root differs: success, nothing found
        {doc, "T=root,T=device,T=fw", 1, "1.2"},
        {doc, "R=root", 1, kUnchanged},
        {"<device serial=\"7\"/>", "T=device,A=serial", 1, "7"},
        {doc, "R=root,T=nothing", 12, kUnchanged},
        {doc, "R=root,T=info,T=x", 12, kUnchanged},  // info has no children
        {doc, "R=root,T", 12, kUnchanged},
        {doc, "R=root,T=", 12, kUnchanged},
        {doc, "R=root,X=device", 12, kUnchanged},
        {doc, "R=root,,T=device", 12, kUnchanged},
        {doc, "", 12, kUnchanged},
        {"", "R=root", 6, kUnchanged},
        {"<root><model>X1</model>", "R=root,T=model", 1, "X1"},  // recovered from a cut answer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " in " + c.xml.substr(0, 30));
        std::string value = kUnchanged;
        EXPECT_EQ(searchResultFromXmlContent(c.path, c.xml, value), c.code);
        EXPECT_EQ(value, c.value);
    }
}

// Every prefix of an XML answer and a few broken ones end cleanly with one of
// the extraction codes.
TEST(CgiLib, XmlExtractionGrind) {
    // The document declares an external entity and uses it inside <m>, and also holds a comment
    // and a CDATA section, so every prefix crosses each of these constructs.
    const std::string doc =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<r a='1'><d s=\"2\"><m>&e;X&amp;Y</m></d><!-- c --><![CDATA[z]]></r>";
    // Cuts run from 0 through the full length, so both the empty string and the complete document
    // are tried with all three paths.
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
        for (const char* path : {"R=r,T=d,T=m", "R=r,T=d,A=s", "T=r,A=a"}) {
            std::string value;
            const int code = searchResultFromXmlContent(path, doc.substr(0, cut), value);
            EXPECT_TRUE(code == 1 || code == 6 || code == 12) << cut << " " << path;
            // If the entity reference had been replaced by the referenced file's contents, that
            // text would show up in the value.
            EXPECT_EQ(value.find("root:"), std::string::npos) << "external entity was expanded";
        }
    }
    // Broken inputs only have to end with one of the three codes. Their values are not checked.
    for (const std::string junk : {"\x00\x01", "<<<>>>", "<a><b></a>", "&#xFFFFFFFF;", "<a>\xff\xfe</a>"}) {
        std::string value;
        const int code = searchResultFromXmlContent("T=a,T=b", junk, value);
        EXPECT_TRUE(code == 1 || code == 6 || code == 12) << junk;
    }
}

// One query per row: the camera's answer and content type, the search keys,
// and the values and result expected.
TEST(CgiLib, QueryAnswerExtraction) {
    struct SCase {
        std::string name;
        std::string contentType;
        std::string answer;
        std::vector<std::string> keys;
        std::vector<std::string> values;
        CError result;
    };
    const std::string xml = "<root><device serial=\"S9\"><model>X100</model></device></root>";
    // Plain-text values end at a line end, "&", or the closing "';". A key at the end of the body
    // gives "". No content type counts as text. When a key is missing, earlier values stay and the
    // error names that key. A text/xml type with a charset parameter is searched as plain text, so
    // path keys fail with code 7 while a tag key returns "X</model>".
    const std::vector<SCase> cases = {
        {"two keys", "text/plain", "model=X100&serial=123", {"model=", "serial="}, {"X100", "123"}, CError()},
        {"line ends", "text/plain", "model=X1\r\nserial=77\n", {"model=", "serial="}, {"X1", "77"}, CError()},
        {"apostrophe", "text/plain", "var model='X2';", {"model='"}, {"X2"}, CError()},
        {"family form", "text/plain", "\"ok\",\"X3\",\r\n", {"\"ok\","}, {"\"X3\","}, CError()},
        {"key ends body", "text/plain", "model=", {"model="}, {""}, CError()},
        {"untyped", "", "serial=5", {"serial="}, {"5"}, CError()},
        {"second missing", "text/plain", "model=X100", {"model=", "serial="}, {"X100"},
         CError(7, 4, unable("serial="))},
        {"first missing", "text/plain", "", {"model="}, {}, CError(7, 4, unable("model="))},
        {"no keys", "text/plain", "anything", {}, {}, CError()},
        {"xml", "text/xml", xml, {"R=root,T=device,T=model", "R=root,T=device,A=serial"}, {"X100", "S9"}, CError()},
        {"xml other root", "text/xml", xml, {"R=camera,T=model"}, {""}, CError()},
        {"xml path miss", "text/xml", xml, {"R=root,T=device,T=model", "R=root,T=lens"}, {"X100"},
         CError(12, 4, unable("R=root,T=lens"))},
        {"xml unparsable", "text/xml", "", {"R=root"}, {}, CError(6, 4, unable("R=root"))},
        {"xml with charset is text", "text/xml; charset=utf-8", "<root><model>X</model></root>",
         {"R=root,T=model"}, {}, CError(7, 4, unable("R=root,T=model"))},
        {"xml with charset, text key", "text/xml; charset=utf-8", "<model>X</model>", {"<model>"}, {"X</model>"},
         CError()},
    };
    CSoupTestServer server(CSoupTestServer::EAuth::Digest);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Each row gets its own path, /q0, /q1 and so on, so one server can hold every reply at
        // once.
        const std::string path = "/q" + std::to_string(i);
        server.setReply(path, {200, c.contentType.empty() ? std::nullopt : std::optional<std::string>(c.contentType),
                               c.answer, false});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Seeded with "earlier" because results are appended and never cleared. Each row expects
        // this entry first.
        std::vector<std::string> results{"earlier"};
        const CError err = COrvoCgiLib::orvoCgiGetQueryResult(query("q" + std::to_string(i), c.keys),
                                                              server.address(), "admin", "secret", results, 5);
        EXPECT_EQ(err, c.result);
        std::vector<std::string> expected{"earlier"};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(results, expected);
    }
}

// The HTTP outcome of both request kinds, and what crossed the wire.
TEST(CgiLib, HttpOutcomes) {
    struct SCase {
        unsigned status;
        CError queryResult;
        CError rawResult;
    };
    // 204 with an empty body fails the query, since no key can match, but succeeds as a raw
    // request. 401 gives code 10 for both kinds. Other error statuses give code 2.
    const std::vector<SCase> cases = {
        {200, CError(), CError()},
        {204, CError(2, 4, "CGI request failed !!"), CError()},
        {401, CError(10, 4, "CGI request failed !!"), CError(10, 4, "HTTP authentication failed!!")},
        {404, CError(2, 4, "CGI request failed !!"), CError(2, 4, "HTTP error!!")},
        {500, CError(2, 4, "CGI request failed !!"), CError(2, 4, "HTTP error!!")},
    };
    CSoupTestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string body = c.status == 204 ? "" : "page " + std::to_string(c.status);
        server.setReply("/cgi-bin/s", {c.status, std::string("text/plain"), body, false});
        std::vector<std::string> results;
        EXPECT_EQ(COrvoCgiLib::orvoCgiGetQueryResult(query("cgi-bin/s", {"page "}), server.address(), "u", "p",
                                                     results, 5),
                  c.queryResult);
        std::string response = "stale";
        EXPECT_EQ(COrvoCgiLib::orvoCgiGetRawResponse(query("/cgi-bin/s"), server.address(), "u", "p", response, 5),
                  c.rawResult);
        // The raw response is replaced with the body even when the status is an error.
        EXPECT_EQ(response, body);
    }

    // Parameters arrive in order, unescaped, "=" only with a value; the port
    // comes from the request record.
    server.clearLog();
    SOrvoUrl url = query("command/inquiry.cgi");
    url.port = std::to_string(server.port());
    url.params = {{"inq", "system"}, {"flag", ""}};
    std::string response;
    // No reply is registered for this path, so the call fails with code 2. The log still shows the
    // request that was sent, and its port came from url.port.
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetRawResponse(url, "127.0.0.1", "u", "p", response, 5).getCode(), 2);
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/command/inquiry.cgi");
    EXPECT_EQ(log[0].query, "inq=system&flag");

    // An empty request sends nothing.
    server.clearLog();
    std::vector<std::string> results;
    // An empty base is refused with code 16 before any connection is opened.
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetQueryResult(query(""), server.address(), "u", "p", results, 5),
              CError(16, 3, "invalid NULL request !"));
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetRawResponse(query(""), server.address(), "u", "p", response, 5),
              CError(16, 3, "invalid NULL request !"));
    EXPECT_TRUE(server.log().empty());
}

TEST(CgiLib, AnswerLongerThanTheTransportTakesIsAClearFailure) {
    CSoupTestServer server;
    // The body is one byte over the transport's limit, "k=" included, so the answer is two bytes
    // longer still.
    const std::string big(CHttpInterface::kMaxAnswerBytes + 1, 'x');
    server.setReply("/cgi-bin/big", {200, std::string("text/plain"), "k=" + big, false});
    const CError tooLong(7, 4, "Answer from the camera longer than 4194304 bytes");
    std::vector<std::string> results;
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetQueryResult(query("cgi-bin/big", {"k="}), server.address(), "u", "p", results, 5),
              tooLong);
    // The query fails outright rather than searching a shortened answer, and it appends nothing.
    EXPECT_TRUE(results.empty());
    std::string response;
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetRawResponse(query("cgi-bin/big"), server.address(), "u", "p", response, 5),
              tooLong);
}

TEST(CgiLib, UnreachableAndSilentCameras) {
    CClosedPort closed;
    std::vector<std::string> results;
    // Against a closed port the query and the raw request report different errors: category 4 for
    // the query, category 0 for the raw request.
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetQueryResult(query("a.cgi", {"k="}), closed.address(), "u", "p", results, 5),
              CError(7, 4, "CGI request failed !!"));
    std::string response;
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetRawResponse(query("a.cgi"), closed.address(), "u", "p", response, 5),
              CError(7, 0, "Failed to send API request!!"));
    EXPECT_FALSE(response.empty());  // libcurl's text for the failure

    CSoupTestServer server;
    server.setReply("/hang", {200, std::string("text/plain"), "", true});
    // The hanging reply is given a last argument of 1 here. It fails with the same error as the
    // closed port and appends nothing.
    EXPECT_EQ(COrvoCgiLib::orvoCgiGetQueryResult(query("hang", {"k="}), server.address(), "u", "p", results, 1),
              CError(7, 4, "CGI request failed !!"));
    EXPECT_TRUE(results.empty());
}
