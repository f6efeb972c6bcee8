// Lazy, section-by-section reader of the model list file.
#include "orvolib/orvoModelList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "orvolib/orvoXmlUtil.h"

namespace kestrel {
namespace orvo_utility {

namespace {

// Every section reads this one file; getOrvoModelListFileName joins it to the directory given to
// the constructor.
const char kModelListFile[] = "orvo_model_list.xml";
// Handed to loadXmlDocument as the root element name that the file is expected to have.
const char kModelListRoot[] = "ModelList";

// Calls visit for every element child of parent named name, in order.
void forEachChild(xmlNodePtr parent, const char* name, const std::function<void(xmlNodePtr)>& visit) {
    // A null parent visits nothing, so a document without a usable root just yields empty
    // sections.
    if (!parent) return;
    for (xmlNodePtr node = parent->children; node; node = node->next)
        if (isXmlElement(node, name)) visit(node);
}

// The last element child of parent named name, or null.
xmlNodePtr lastChild(xmlNodePtr parent, const char* name) {
    // The variable is overwritten on each match, so the last element wins: with two QueryFamily
    // children, the second one is read.
    xmlNodePtr found = nullptr;
    forEachChild(parent, name, [&](xmlNodePtr node) { found = node; });
    return found;
}

// A missing element gives an empty request; otherwise the element's children are turned into the
// request by getXmlCgiVector.
SOrvoUrl readCgiElement(xmlNodePtr element) {
    return element ? getXmlCgiVector(element->children) : SOrvoUrl();
}

// A directory or an unreadable file fails here, so it is reported as "model list not found" rather
// than in the parser's words.
bool isReadableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

} // namespace

// The lock is needed because queries call m_report under the same mutex. Passing null sends
// reports back to standard error, which the handler's destructor relies on.
void COrvoModelList::setReport(Report report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_report = std::move(report);
}

// Runs with m_mutex already held by the query that needed the file.
void COrvoModelList::reportFailure(const std::string& line) {
    if (m_report)
        m_report(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// The caller computes `loaded` from the section's own container. As a result, a file that parses
// but leaves the section empty is parsed again by every later query of that section.
bool COrvoModelList::loadSection(bool loaded, const std::function<void(xmlNodePtr)>& read) {
    if (loaded) return true;
    // A missing file is the common case (a wrong data folder): say so
    // plainly rather than with the parser's words.
    if (!isReadableFile(m_fileName)) {
        reportFailure("model list not found: " + m_fileName);
        return false;
    }
    // The lambda runs while the caller holds m_mutex, so a report that calls back into this list
    // would deadlock on the non-recursive mutex.
    XmlReport report;
    if (m_report)
        report = [this](const std::string& line) { m_report("model list " + m_fileName + " unreadable: " + line); };
    XmlDocPtr doc = loadXmlDocument(m_fileName, kModelListRoot, nullptr, report);
    // On a parse failure the section stays untouched and the function returns false, so the next
    // query tries the file again.
    if (!doc) return false;
    read(xmlDocGetRootElement(doc.get()));
    return true;
}

// For example, "/data" gives "/data/orvo_model_list.xml". A directory ending in a slash gives two
// slashes in a row.
std::string getOrvoModelListFileName(const std::string& directory) {
    return directory + "/" + kModelListFile;
}

COrvoModelList::COrvoModelList(const std::string& directory) : m_fileName(getOrvoModelListFileName(directory)) {}

COrvoModelList::~COrvoModelList() = default;

// The OEMs of all families go into one map keyed by short name. If a short name appears twice,
// emplace keeps the first full name.
bool COrvoModelList::initOrvoOems() {
    return loadSection(!m_oems.empty(), [&](xmlNodePtr root) {
        forEachChild(root, "Family", [&](xmlNodePtr family) {
            forEachChild(family, "OEM", [&](xmlNodePtr oem) {
                m_oems.emplace(getXmlPropertyString(oem, "short_name"), getXmlPropertyString(oem, "full_name"));
            });
        });
    });
}

// If a family name appears twice, only the first family's queries are kept.
bool COrvoModelList::initOrvoFamilies() {
    return loadSection(!m_families.empty(), [&](xmlNodePtr root) {
        forEachChild(root, "Family", [&](xmlNodePtr family) {
            SOrvoFamilyProps props;
            props.queryFamily = readCgiElement(lastChild(family, "QueryFamily"));
            props.querySerialNum = readCgiElement(lastChild(family, "QuerySerialNum"));
            m_families.emplace(getXmlPropertyString(family, "name"), props);
        });
    });
}

// Models are keyed by model name alone, so when the same name appears under two OEMs the first one
// wins. Each entry copies its family name and OEM names.
bool COrvoModelList::initOrvoModelList() {
    return loadSection(!m_models.empty(), [&](xmlNodePtr root) {
        forEachChild(root, "Family", [&](xmlNodePtr family) {
            const std::string familyName = getXmlPropertyString(family, "name");
            forEachChild(family, "OEM", [&](xmlNodePtr oem) {
                const std::string shortName = getXmlPropertyString(oem, "short_name");
                const std::string fullName = getXmlPropertyString(oem, "full_name");
                forEachChild(oem, "Model", [&](xmlNodePtr model) {
                    SOrvoModelProps props{familyName, shortName, fullName, getXmlPropertyString(model, "type"),
                                          getXmlPropertyString(model, "profile")};
                    m_models.emplace(getXmlPropertyString(model, "name"), props);
                });
            });
        });
    });
}

// The section counts as loaded only once uid is non-empty. A file without DefaultAuth, or with an
// empty uid, is therefore parsed again on every credential query.
bool COrvoModelList::initAuthentication() {
    return loadSection(!m_credentials.uid.empty(), [&](xmlNodePtr root) {
        if (xmlNodePtr auth = lastChild(root, "DefaultAuth")) {
            m_credentials.uid = getXmlPropertyString(auth, "uid");
            m_credentials.passwd = getXmlPropertyString(auth, "passwd");
        }
        if (xmlNodePtr test = lastChild(root, "TestAuth")) m_credentials.testAuth = readCgiElement(test);
    });
}

// Family names come out in map key order. Each name is copied for at most 16 bytes, and the rest
// of the array stays zero. An 18-character name keeps only its first 16 characters, with no
// terminator.
std::vector<OrvoFamilyName> COrvoModelList::getSupportedFamilies() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<OrvoFamilyName> names;
    if (!initOrvoFamilies()) return names;
    for (const auto& family : m_families) {
        OrvoFamilyName name{};
        std::copy_n(family.first.begin(), std::min(family.first.size(), name.size()), name.begin());
        names.push_back(name);
    }
    return names;
}

std::map<std::string, COemInfo> COrvoModelList::getSupportedOems() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, COemInfo> oems;
    if (!initOrvoOems()) return oems;
    for (const auto& oem : m_oems) oems.emplace(oem.first, COemInfo(oem.first, oem.second));
    return oems;
}

std::pair<SOrvoUrl, SOrvoUrl> COrvoModelList::getQueryDevice(const std::string& family) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!initOrvoFamilies()) return {};
    auto it = m_families.find(family);
    // The host keeps at most 16 characters of a family name; find the
    // longer name such an identifier was cut from.
    if (it == m_families.end() && family.size() == kFamilyNameCapacity) {
        it = m_families.lower_bound(family);
        if (it != m_families.end() && it->first.compare(0, family.size(), family) != 0) it = m_families.end();
    }
    if (it == m_families.end()) return {};
    return {it->second.queryFamily, it->second.querySerialNum};
}

SOrvoUrl COrvoModelList::getTestAuthentication() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!initAuthentication()) return SOrvoUrl();
    return m_credentials.testAuth;
}

std::pair<std::string, std::string> COrvoModelList::getDefaultAuthentication() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!initAuthentication()) return {};
    return {m_credentials.uid, m_credentials.passwd};
}

// The models come out ascending by model name. The full name "AB " and the model name "X100" give
// the model number "AB X100".
std::vector<OrvoModelEntry> COrvoModelList::getOrvoModelList() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<OrvoModelEntry> models;
    if (!initOrvoModelList()) return models;
    for (const auto& model : m_models) {
        const SOrvoModelProps& props = model.second;
        models.emplace_back(props.oemShortName,
                            std::make_pair(props.oemFullName + model.first, props.deviceType));
    }
    return models;
}

// The lookup matches the bare model name, not the model number that getOrvoModelList builds.
SOrvoModelProps COrvoModelList::findModel(const std::string& model) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!initOrvoModelList()) return SOrvoModelProps();
    auto it = m_models.find(model);
    return it == m_models.end() ? SOrvoModelProps() : it->second;
}

// Each of these getters locks the mutex and copies a whole model entry, just to return one field
// of it.
std::string COrvoModelList::getModelOemShortName(const std::string& model) { return findModel(model).oemShortName; }

std::string COrvoModelList::getModelOemFullName(const std::string& model) { return findModel(model).oemFullName; }

std::string COrvoModelList::getModelDeviceType(const std::string& model) { return findModel(model).deviceType; }

std::string COrvoModelList::getModelProfileName(const std::string& model) { return findModel(model).profileName; }

std::string COrvoModelList::getModelFamiyName(const std::string& model) { return findModel(model).familyName; }

} // namespace orvo_utility
} // namespace kestrel
