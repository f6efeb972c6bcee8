// libxml2 helpers for the model list and capability profile readers.
#include "orvolib/orvoXmlUtil.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kestrel {
namespace orvo_utility {

namespace {

// libxml2 wants its global state set up once before documents are parsed on
// several threads at the same time.
void initXmlParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const char* asText(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

std::string takeXmlString(xmlChar* raw) {
    XmlCharPtr text(raw);
    return text ? std::string(asText(text.get())) : std::string();
}

// While alive, collects libxml2's messages on this thread instead of letting
// the library print them (its "I/O warning : failed to load external
// entity" goes to standard error even with XML_PARSE_NOWARNING). libxml2
// keeps its error handler per thread; the previous one is put back.
class CXmlMessages {
public:
    CXmlMessages() : m_previous(xmlStructuredError), m_previousContext(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(this, &CXmlMessages::collect);
    }
    ~CXmlMessages() { xmlSetStructuredErrorFunc(m_previousContext, m_previous); }
    CXmlMessages(const CXmlMessages&) = delete;
    CXmlMessages& operator=(const CXmlMessages&) = delete;

    // The first message, without its line end; empty when there was none.
    const std::string& first() const { return m_first; }

private:
    // xmlStructuredErrorFunc
    static void collect(void* self, xmlErrorPtr error) {
        auto* messages = static_cast<CXmlMessages*>(self);
        if (!messages->m_first.empty() || !error || !error->message) return;
        std::string text = error->message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        messages->m_first = text;
    }

    xmlStructuredErrorFunc m_previous;
    void* m_previousContext;
    std::string m_first;
};

XmlDocPtr failLoad(const std::string& reason, const char* lineEnd, std::string* why, const XmlReport& report,
                   const std::string& detail) {
    if (report) {
        std::string line = reason;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        report(detail.empty() ? line : line + " (" + detail + ")");
    } else {
        std::fprintf(stderr, "%s%s", reason.c_str(), lineEnd);
    }
    if (why) *why = reason;
    return nullptr;
}

} // namespace

XmlDocPtr loadXmlDocument(const std::string& path, const char* rootName, std::string* why, const XmlReport& report) {
    initXmlParserOnce();
    CXmlMessages messages;
    // No network access: a file naming external entities must not make the
    // handler fetch anything.
    XmlDocPtr doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
    if (!doc) return failLoad("Document not parsed successfully. ", "\n", why, report, messages.first());
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return failLoad("empty document", "\n", why, report, messages.first());
    if (!isXmlElement(root, rootName))
        return failLoad(std::string("document of the wrong type, root node != ") + rootName, "", why, report,
                        std::string());
    return doc;
}

bool isXmlElement(const xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->name && std::strcmp(asText(node->name), name) == 0;
}

std::string getXmlPropertyString(xmlNodePtr node, const char* name) {
    if (!node) return std::string();
    return takeXmlString(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

std::string getXmlContentString(xmlNodePtr node) {
    if (!node) return std::string();
    return takeXmlString(xmlNodeGetContent(node));
}

SOrvoUrl getXmlCgiVector(xmlNodePtr first) {
    SOrvoUrl url;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (isXmlElement(node, "BaseURL"))
            url.baseUrl = getXmlContentString(node);
        else if (isXmlElement(node, "Param"))
            url.params.emplace_back(getXmlPropertyString(node, "name"), getXmlContentString(node));
        else if (isXmlElement(node, "Search"))
            url.searchKeys.push_back(getXmlContentString(node));
    }
    return url;
}

} // namespace orvo_utility
} // namespace kestrel
