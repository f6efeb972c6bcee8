// libxml2 helpers for the model list and capability profile readers.
#include "orvolib/orvoXmlUtil.h"

#include <libxml/parser.h>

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

XmlDocPtr failLoad(const std::string& reason, const char* lineEnd, std::string* why) {
    std::fprintf(stderr, "%s%s", reason.c_str(), lineEnd);
    if (why) *why = reason;
    return nullptr;
}

} // namespace

XmlDocPtr loadXmlDocument(const std::string& path, const char* rootName, std::string* why) {
    initXmlParserOnce();
    // No network access: a file naming external entities must not make the
    // handler fetch anything.
    XmlDocPtr doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
    if (!doc) return failLoad("Document not parsed successfully. ", "\n", why);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return failLoad("empty document", "\n", why);
    if (!isXmlElement(root, rootName))
        return failLoad(std::string("document of the wrong type, root node != ") + rootName, "", why);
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
