/*
 * Reads the shipped model list with libxml2 into SModelListInfo. readModelListInfo checks that the
 * root is ModelList, then walks its Family and DefaultAuth children. readFamily collects every
 * Model under every OEM, and for each one opens its profile, found beside the list, to read the
 * alarm input count. resolve and modelNumbers skip fallback entries and trim spaces; resolve also
 * ignores case.
 */
#include "tools/camsim/modelListInfo.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrel {
namespace camsim {

namespace {

// Frees the parsed document on every return path, including the early failures.
struct SXmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, SXmlDocFree>;

// Passing each byte as unsigned char keeps bytes above 127 from reaching tolower as negative
// values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips only spaces, not tabs or newlines: " Brisa X " gives "Brisa X", and an empty or all-space
// text gives "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The xmlGetProp copy is released with xmlFree; a missing attribute gives "".
std::string attribute(xmlNode* node, const char* name) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)),
                                                       xmlFree);
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

// The alarm input count of the profile at `path`: the text of
// DryContactInputCount's DefaultValue; 0 when the profile cannot be read
// or names none.
int profileAlarmInputs(const std::string& path) {
    // No network access, and parse errors are not printed; an unreadable profile just yields 0.
    XmlDocPtr doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        return 0;
    }
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc.get()),
                                                                              &xmlXPathFreeContext);
    // string() gives "" when no such node exists, and atoi("") is 0, so a missing count becomes 0
    // like a negative one.
    const auto* expression = reinterpret_cast<const xmlChar*>("string(//DryContactInputCount/DefaultValue)");
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
        context ? xmlXPathEvalExpression(expression, context.get()) : nullptr, &xmlXPathFreeObject);
    if (!found || found->type != XPATH_STRING || found->stringval == nullptr) {
        return 0;
    }
    const int count = std::atoi(reinterpret_cast<const char*>(found->stringval));
    return count > 0 ? count : 0;
}

void readFamily(xmlNode* family, const std::string& folder, SModelListInfo& info) {
    // Only the first family's name is kept, but models of every family are appended.
    if (info.family.empty()) {
        info.family = attribute(family, "name");
    }
    for (xmlNode* oem = family->children; oem != nullptr; oem = oem->next) {
        if (!isElement(oem, "OEM")) {
            continue;
        }
        const std::string oemName = attribute(oem, "full_name");
        for (xmlNode* model = oem->children; model != nullptr; model = model->next) {
            if (isElement(model, "Model")) {
                SListedModel listed{attribute(model, "name"), attribute(model, "type"), attribute(model, "profile"),
                                    oemName};
                // The profile name is relative to the list's folder: "/opt/list/" plus "bx.xml".
                listed.alarmInputs = profileAlarmInputs(folder + listed.profile);
                info.models.push_back(listed);
            }
        }
    }
}

} // namespace

// Exact, case-sensitive match on the name, fallbacks included; the first entry in document order
// wins.
const SListedModel* SModelListInfo::find(const std::string& name) const {
    for (const auto& model : models) {
        if (model.name == name) {
            return &model;
        }
    }
    return nullptr;
}

const SListedModel* SModelListInfo::resolve(const std::string& typed) const {
    const std::string wanted = lowered(trimmed(typed));
    for (const auto& model : models) {
        if (model.isFallback()) {
            continue;
        }
        // Typed " brisa bx-2120 " becomes "brisa bx-2120", which equals the lowered number "Brisa
        // BX-2120".
        if (lowered(model.name) == wanted || lowered(trimmed(model.number())) == wanted) {
            return &model;
        }
    }
    return nullptr;
}

std::string SModelListInfo::modelNumbers() const {
    std::string numbers;
    for (const auto& model : models) {
        if (!model.isFallback()) {
            // The separator goes only between entries, so a list without cameras gives "".
            numbers += (numbers.empty() ? "" : ", ") + trimmed(model.number());
        }
    }
    return numbers;
}

std::optional<SModelListInfo> readModelListInfo(const std::string& path, std::string& error) {
    XmlDocPtr doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        error = "cannot parse the model list " + path;
        return std::nullopt;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !isElement(root, "ModelList")) {
        error = path + " is not a model list";
        return std::nullopt;
    }
    SModelListInfo info;
    // The folder keeps its trailing slash; a path without one leaves the folder empty, so profile
    // names are taken as given.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
        if (isElement(node, "Family")) {
            readFamily(node, folder, info);
        } else if (isElement(node, "DefaultAuth")) {
            // A later DefaultAuth element overwrites the credentials of an earlier one.
            info.user = attribute(node, "uid");
            info.password = attribute(node, "passwd");
        }
    }
    return info;
}

} // namespace camsim
} // namespace kestrel
