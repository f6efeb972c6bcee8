// Reader of the model list file ("orvo_model_list.xml" in the host's data
// directory): supported families with the CGI queries that identify a
// camera, OEMs, models with their profiles, default credentials and the
// credential test.
//
// The handler creates one instance and shares it (shared_ptr) with every
// controller. The file is read lazily in four sections (OEMs, families,
// models, credentials); each section's first query parses the file. A
// section left empty by a successful read is read again on the next query.
// Every query may be called from any thread: one mutex guards loading and
// reading, and results are copies.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "hostapi/hostTypes.h"
#include "orvolib/orvoUrl.h"

namespace kestrel {
namespace orvo_utility {

using device_handler::COemInfo;

struct SOrvoAuth {
    std::string uid;
    std::string passwd;
    SOrvoUrl testAuth;
};

struct SOrvoFamilyProps {
    SOrvoUrl queryFamily;
    SOrvoUrl querySerialNum;
};

struct SOrvoModelProps {
    std::string familyName;
    std::string oemShortName;
    std::string oemFullName;
    std::string deviceType;
    std::string profileName;
};

// Capacity of a family name as the host stores it.
constexpr std::size_t kFamilyNameCapacity = 16;
// A family name's first 16 bytes, zero-filled, with no terminator when full.
using OrvoFamilyName = std::array<char, kFamilyNameCapacity>;

// One model: (OEM short name, (model number, device type)).
using OrvoModelEntry = std::pair<std::string, std::pair<std::string, std::string>>;

// directory and "orvo_model_list.xml" joined by one slash.
std::string getOrvoModelListFileName(const std::string& directory);

class COrvoModelList {
public:
    // Stores the file name; reads nothing yet.
    explicit COrvoModelList(const std::string& directory);
    virtual ~COrvoModelList();

    COrvoModelList(const COrvoModelList&) = delete;
    COrvoModelList& operator=(const COrvoModelList&) = delete;

    const std::string& getFileName() const { return m_fileName; }

    // Where a file that cannot be read is reported, by every query that
    // needs it: "model list not found: PATH", or why it could not be parsed.
    // Standard error until one is set, and again after it is reset.
    using Report = std::function<void(const std::string& line)>;
    void setReport(Report report);

    // Family names in ascending byte order.
    std::vector<OrvoFamilyName> getSupportedFamilies();
    // OEM short name to COemInfo(short name, full name).
    std::map<std::string, COemInfo> getSupportedOems();
    // (queryFamily, querySerialNum) of the named family; two empty requests
    // when there is none. A 16-character name without an exact match stands
    // for a longer family name cut to the host's capacity: the first family
    // whose name starts with it answers.
    std::pair<SOrvoUrl, SOrvoUrl> getQueryDevice(const std::string& family);
    SOrvoUrl getTestAuthentication();
    // (user id, password); empty strings when the file names none.
    std::pair<std::string, std::string> getDefaultAuthentication();
    // One entry per model, ascending by model name; the model number is the
    // OEM full name immediately followed by the model name.
    std::vector<OrvoModelEntry> getOrvoModelList();

    // Fields of the model whose name equals model exactly; "" when none.
    std::string getModelOemShortName(const std::string& model);
    // The OEM's full name as the list gives it (the catalogue puts it in
    // front of the model name, so it may end in a space).
    std::string getModelOemFullName(const std::string& model);
    std::string getModelDeviceType(const std::string& model);
    std::string getModelProfileName(const std::string& model);
    std::string getModelFamiyName(const std::string& model);

private:
    // Section loaders; the caller holds m_mutex. Each returns true when the
    // section is loaded or the file was read (even without entries), false
    // when the file cannot be read.
    bool initOrvoOems();
    bool initOrvoFamilies();
    bool initOrvoModelList();
    bool initAuthentication();

    SOrvoModelProps findModel(const std::string& model);
    // Parses the file afresh unless the section is `loaded`, and hands its
    // root to read; false when the file cannot be read. The caller holds
    // m_mutex.
    bool loadSection(bool loaded, const std::function<void(xmlNodePtr)>& read);
    void reportFailure(const std::string& line);

    std::mutex m_mutex;
    std::string m_fileName;
    Report m_report;
    SOrvoAuth m_credentials;
    std::map<std::string, std::string> m_oems;
    std::map<std::string, SOrvoFamilyProps> m_families;
    std::map<std::string, SOrvoModelProps> m_models;
};

} // namespace orvo_utility
} // namespace kestrel
