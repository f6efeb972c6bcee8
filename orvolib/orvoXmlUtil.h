// Small libxml2 helpers shared by the model list and the capability profile
// readers: owning holders for documents and libxml2 strings, file loading
// with the readers' standard-error reports, and the element readers that
// turn text content and attributes into strings and CGI requests.
//
// All functions are reentrant; documents are not shared between threads.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <string>

#include "orvolib/orvoUrl.h"

namespace kestrel {
namespace orvo_utility {

struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

struct XmlCharDeleter {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// Where a reader reports why a file could not be loaded: one line.
using XmlReport = std::function<void(const std::string& line)>;

// Parses the file and checks that its root element is named rootName. On
// failure stores the reason ("Document not parsed successfully. ", "empty
// document" or "document of the wrong type, root node != <rootName>") in
// *why when given, and returns null. The reason goes to `report` when given,
// followed by libxml2's own first message in parentheses; otherwise to
// standard error ("Document not parsed successfully. \n", "empty document\n"
// or the wrong-type text without a line end). libxml2's messages never reach
// standard error themselves.
XmlDocPtr loadXmlDocument(const std::string& path, const char* rootName, std::string* why = nullptr,
                          const XmlReport& report = XmlReport());

// True when node is an element named name (case-sensitive).
bool isXmlElement(const xmlNode* node, const char* name);

// The attribute's text, or "" when node is null or has no such attribute.
std::string getXmlPropertyString(xmlNodePtr node, const char* name);

// The node's text content, or "" for a null node.
std::string getXmlContentString(xmlNodePtr node);

// Builds a CGI request from node and its following siblings: the last
// BaseURL gives the script path, each Param (attribute name, text value) and
// each Search (text) is appended in order; other nodes are ignored. Protocol
// and port stay empty. A null node gives an empty request.
SOrvoUrl getXmlCgiVector(xmlNodePtr first);

} // namespace orvo_utility
} // namespace kestrel
