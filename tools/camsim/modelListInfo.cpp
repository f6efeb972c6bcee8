#include "tools/camsim/modelListInfo.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace kestrel {
namespace camsim {

namespace {

struct SXmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, SXmlDocFree>;

bool isElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string attribute(xmlNode* node, const char* name) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)),
                                                       xmlFree);
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

void readFamily(xmlNode* family, SModelListInfo& info) {
    if (info.family.empty()) {
        info.family = attribute(family, "name");
    }
    for (xmlNode* oem = family->children; oem != nullptr; oem = oem->next) {
        if (!isElement(oem, "OEM")) {
            continue;
        }
        for (xmlNode* model = oem->children; model != nullptr; model = model->next) {
            if (isElement(model, "Model")) {
                info.models.push_back(
                    SListedModel{attribute(model, "name"), attribute(model, "type"), attribute(model, "profile")});
            }
        }
    }
}

} // namespace

const SListedModel* SModelListInfo::find(const std::string& name) const {
    for (const auto& model : models) {
        if (model.name == name) {
            return &model;
        }
    }
    return nullptr;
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
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
        if (isElement(node, "Family")) {
            readFamily(node, info);
        } else if (isElement(node, "DefaultAuth")) {
            info.user = attribute(node, "uid");
            info.password = attribute(node, "passwd");
        }
    }
    return info;
}

} // namespace camsim
} // namespace kestrel
