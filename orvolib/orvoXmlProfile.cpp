// Capability profile reader: value readers, group readers and the stream
// URL reader.
#include "orvolib/orvoXmlProfile.h"

#include <cerrno>
#include <cstdlib>

#include "orvolib/epPropertyHash.h"
#include "orvolib/orvoXmlUtil.h"

namespace kestrel {
namespace orvo_utility {

using namespace orvo_handler_base;
using orvo_camera_base::OrvoUrlByCodec;
using orvo_camera_base::OrvoUrlByCondition;

// The text "condition" has two jobs here: it is the ValidValues type attribute that isConditional
// tests, and the value readers put it in err to tell their callers to switch to a per-condition
// reader. Callers tell this signal apart from a real error by comparing err with it.
const char kConditionError[] = "condition";

namespace {

// Root element name handed to loadXmlDocument; every group and Streams element is looked for among
// its children.
const char kProfileRoot[] = "Camera";
// Map key for a record read without conditions, and the codec key used for a URL that has no codec
// attribute.
const char kNoCondition[] = "none";
// Key for an unconditional PTZ axis list in a per-condition table. Condition keys are parsed from
// Condition value attributes, so a Condition with value -1 would use the same key.
const std::int32_t kPtzNoCondition = -1;
// Key for an unconditional URL. Within one URL element this cannot clash with Condition keys,
// because a URL element is read either plainly or by condition, never both.
const std::int32_t kUrlNoCondition = 0;
// Used together with kDefaultStreamPort by getXmlSimpleUrl when no protocol text is given.
const char kDefaultStreamProtocol[] = "rtsp";
const char kDefaultStreamPort[] = "554";

// The non-empty pieces of text between separators.
std::vector<std::string> splitItems(const std::string& text, char separator) {
    // Example: "a,,b," gives {"a","b"}. An empty text gives no items, because the only piece found
    // has zero length.
    std::vector<std::string> items;
    std::string::size_type start = 0;
    // `<=` lets the last piece after the final separator be taken. start moves past each
    // separator, so the loop ends once start reaches text.size() + 1.
    while (start <= text.size()) {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// A whole decimal number that fits 32 bits, surrounding blanks allowed.
bool parseInt(const std::string& text, std::int32_t& value) {
    // strtol skips leading blanks itself, and the loop below allows only blanks after the digits.
    // So " 42\n" gives 42, but "4x" and "" fail.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    // end == begin means no digits were found. The bounds check matters where long is wider than
    // 32 bits, because strtol only reports ERANGE at the long limits.
    if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    for (; *end; ++end)
        if (*end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') return false;
    // value is written only on success, so on failure the caller's variable keeps what it held.
    value = static_cast<std::int32_t>(parsed);
    return true;
}

// Example: quoted("invalid id", "x") gives "invalid id( x )".
std::string quoted(const char* what, const std::string& text) { return std::string(what) + "( " + text + " )"; }

std::string badItem(std::size_t index, const std::string& item) {
    // index counts non-empty items, not raw positions. For "a=1,,b" the bad item "b" is reported
    // as "@1".
    return "invalid ValidValues @" + std::to_string(index) + ":( " + item + " )";
}

bool fail(std::string& err, const std::string& reason) {
    // Lets a reader set its message and return false in one statement.
    err = reason;
    return false;
}

// The record type of a ValidValues type attribute; "condition" is handled
// before this is asked.
std::int32_t valuesType(const std::string& type) {
    // A missing or unknown type attribute gives ORVO_VALUES_NONE rather than an error.
    if (type == "list") return orvo_camera_base::ORVO_VALUES_LIST;
    if (type == "bool") return orvo_camera_base::ORVO_VALUES_BOOL;
    if (type == "map") return orvo_camera_base::ORVO_VALUES_MAP;
    return orvo_camera_base::ORVO_VALUES_NONE;
}

bool isConditional(xmlNodePtr node) { return getXmlPropertyString(node, "type") == kConditionError; }

xmlNodePtr firstElement(xmlNodePtr first, const char* name) {
    // Only the first matching sibling counts; later elements with the same name are never read.
    for (xmlNodePtr node = first; node; node = node->next)
        if (isXmlElement(node, name)) return node;
    return nullptr;
}

// The first ValidValues of type "condition" among first and its siblings.
xmlNodePtr conditionalValidValues(xmlNodePtr first) {
    for (xmlNodePtr node = first; node; node = node->next)
        if (isXmlElement(node, "ValidValues") && isConditional(node)) return node;
    return nullptr;
}

// "key=value" into a pair; false when either part is missing.
bool splitPair(const std::string& item, std::pair<std::string, std::string>& pair) {
    // Empty parts are dropped by splitItems. So "=v" and "k=" fail, while "k=v=w" gives (k, v) and
    // ignores "w".
    std::vector<std::string> parts = splitItems(item, '=');
    if (parts.size() < 2) return false;
    pair = {parts[0], parts[1]};
    return true;
}

// Comma-separated key=value items into map, the first of a key staying.
bool readPairs(const std::string& text, OrvoStringMap& map, std::string& err) {
    std::vector<std::string> items = splitItems(text, ',');
    // Text that is empty or holds only commas fails here. A successful call adds to map and does
    // not clear it first.
    if (items.empty()) return fail(err, quoted("invalid ValidValues", text));
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::pair<std::string, std::string> pair;
        if (!splitPair(items[i], pair)) return fail(err, badItem(i, items[i]));
        map.insert(pair);
    }
    return true;
}

// Comma-separated decimal numbers appended to values.
bool readNumbers(const std::string& text, std::vector<std::int32_t>& values, std::string& err) {
    std::vector<std::string> items = splitItems(text, ',');
    // Numbers are appended without clearing values, so repeated ValidValues elements add up in one
    // vector.
    if (items.empty()) return fail(err, "ValidValues is empty !!");
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::int32_t number = 0;
        if (!parseInt(items[i], number)) return fail(err, badItem(i, items[i]));
        values.push_back(number);
    }
    return true;
}

// Reads children with reader into the working record, under "none" or, for
// a conditional ValidValues, under each Condition's value.
template <class Record, class Reader>
bool readByCondition(xmlNodePtr first, std::map<std::string, Record>& value, std::string& err, Reader reader) {
    Record working;
    // The first pass reads the whole sibling list. A reader fails with the condition signal as
    // soon as it meets a conditional ValidValues.
    if (reader(first, working, err)) {
        value.emplace(kNoCondition, working);
        return true;
    }
    // Any other failure is a real error and is passed up with its message.
    if (err != kConditionError) return false;
    err.clear();
    // This search finds a node whenever the signal came from these siblings, since the readers
    // raise it only on a conditional ValidValues.
    xmlNodePtr conditions = conditionalValidValues(first);
    // Fields the first pass filled before it stopped, such as a DefaultValue, stay in working.
    // Each Condition's record therefore starts from them unless the Condition sets its own.
    for (xmlNodePtr node = conditions ? conditions->children : nullptr; node; node = node->next) {
        if (!isXmlElement(node, "Condition")) continue;
        if (!reader(node->children, working, err)) return false;
        // std::map::emplace keeps the first record when two Conditions share a value. A
        // conditional ValidValues with no Condition children adds nothing and still returns true.
        value.emplace(getXmlPropertyString(node, "value"), working);
    }
    return true;
}

// Tries the plain reader; when it meets a conditional ValidValues, reads the
// same children with the conditional reader instead.
template <class Plain, class ByCondition, class PlainReader, class ConditionalReader>
bool readWithCondition(xmlNodePtr first, Plain& plain, ByCondition& byCondition, std::string& err,
                       PlainReader plainReader, ConditionalReader conditionalReader) {
    // plain may already hold fields read before the conditional ValidValues was met; they are not
    // reset.
    if (plainReader(first, plain, err)) return true;
    if (err != kConditionError) return false;
    err.clear();
    // err was cleared first, so a successful conditional read leaves no message behind.
    return conditionalReader(first, byCondition, err);
}

// One PTZ axis: its plain list, or its conditional table when the axis is
// defined per condition.
bool readPtzAxis(xmlNodePtr first, const char* axis, SOrvoPtzAxes::List& list, SOrvoPtzAxes::ByCondition& table,
                 std::string& err) {
    // Same fallback as readWithCondition, except that the axis element name is passed down to both
    // readers.
    if (getXmlContentOrvoPtzInt(first, axis, list, err)) return true;
    if (err != kConditionError) return false;
    err.clear();
    return getXmlContentMultiPtzInt(first, axis, table, err);
}

// Member pointers name which list and which table of SOrvoPtzAxes an axis element fills. This lets
// one loop serve both the nudge and the speed axes.
struct SPtzAxisSlot {
    const char* axis;
    SOrvoPtzAxes::List SOrvoPtzAxes::*list;
    SOrvoPtzAxes::ByCondition SOrvoPtzAxes::*table;
};

// Reads the listed axes; only the last axis decides the outcome, earlier
// failures are passed over.
bool readPtzAxes(xmlNodePtr first, SOrvoPtzAxes& axes, std::initializer_list<SPtzAxisSlot> slots,
                 std::string& err) {
    bool ok = true;
    for (const SPtzAxisSlot& slot : slots) {
        // err is cleared on each pass, so the message that reaches the caller belongs to the last
        // axis read. Example: if RelativePan fails and RelativeIris succeeds, EP_PtzNudge reads as
        // a success with no message.
        err.clear();
        ok = readPtzAxis(first, slot.axis, axes.*slot.list, axes.*slot.table, err);
    }
    return ok;
}

} // namespace

bool getXmlContentOrvoString(xmlNodePtr first, SOrvoString& value, std::string& err) {
    // type is reset on every call. Because defaultValue and validValues are not reset, a record
    // reused by readByCondition keeps them from an earlier pass.
    value.type = orvo_camera_base::ORVO_VALUES_NONE;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (isXmlElement(node, "DefaultValue")) {
            std::string text = getXmlContentString(node);
            // A later DefaultValue replaces an earlier one, and a later ValidValues replaces the
            // list. An empty one fails the whole read.
            if (text.empty()) return fail(err, "DefaultValue is empty !!");
            value.defaultValue = text;
        } else if (isXmlElement(node, "ValidValues")) {
            // The signal is returned before the type is looked at, so conditional values never
            // reach valuesType.
            if (isConditional(node)) return fail(err, kConditionError);
            value.type = valuesType(getXmlPropertyString(node, "type"));
            std::vector<std::string> items = splitItems(getXmlContentString(node), ',');
            if (items.empty()) return fail(err, "ValidValues is empty !!");
            value.validValues = items;
        }
    }
    return true;
}

bool getXmlContentOrvoEnumPair(xmlNodePtr first, SOrvoEnumPair& value, std::string& err) {
    value.type = orvo_camera_base::ORVO_VALUES_NONE;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (isXmlElement(node, "DefaultValue")) {
            std::string text = getXmlContentString(node);
            // The default must be "key=value"; text such as "auto" fails with "invalid
            // DefaultValue( auto )".
            if (!splitPair(text, value.defaultValue)) return fail(err, quoted("invalid DefaultValue", text));
        } else if (isXmlElement(node, "ValidValues")) {
            if (isConditional(node)) return fail(err, kConditionError);
            value.type = valuesType(getXmlPropertyString(node, "type"));
            if (!readPairs(getXmlContentString(node), value.validValues, err)) return false;
        }
    }
    return true;
}

bool getXmlContentOrvoInteger(xmlNodePtr first, SOrvoInteger& value, std::string& err) {
    value.type = orvo_camera_base::ORVO_VALUES_NONE;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (isXmlElement(node, "DefaultValue")) {
            std::string text = getXmlContentString(node);
            if (text.empty()) return fail(err, "DefaultValue is empty !!");
            // An empty text is checked first so it gets its own message; other text must parse
            // fully as a 32-bit decimal.
            if (!parseInt(text, value.defaultValue)) return fail(err, quoted("invalid DefaultValue", text));
        } else if (isXmlElement(node, "ValidValues")) {
            if (isConditional(node)) return fail(err, kConditionError);
            if (!readNumbers(getXmlContentString(node), value.validValues, err)) return false;
        }
    }
    return true;
}

bool getXmlContentOrvoCount(xmlNodePtr first, SOrvoCount& value, std::string& err) {
    xmlNodePtr node = firstElement(first, "DefaultValue");
    // A missing DefaultValue counts as success and leaves value untouched.
    if (!node) return true;
    std::string base = getXmlPropertyString(node, "base");
    std::string text = getXmlContentString(node);
    if (text.empty()) return fail(err, "DefaultValue is empty");
    std::int32_t count = 0;
    if (!parseInt(text, count)) return fail(err, quoted("invalid DefaultValue", text));
    std::int32_t baseNumber = 0;
    // A missing base attribute gives base 0. Example: base="1" with text "4" stores base 1 and
    // count 4.
    if (!base.empty() && !parseInt(base, baseNumber)) return fail(err, quoted("invalid base", base));
    // Both fields are written only after both numbers have parsed, so a failed read leaves value
    // unchanged.
    value.base = baseNumber;
    value.count = count;
    return true;
}

bool getXmlContentMapString(xmlNodePtr first, OrvoStringMap& value, std::string& err) {
    xmlNodePtr node = firstElement(first, "ValidValues");
    // A missing ValidValues counts as success. One that is present must hold at least one valid
    // pair.
    return !node || readPairs(getXmlContentString(node), value, err);
}

bool getXmlContentMultiList(xmlNodePtr first, OrvoStringByCondition& value, std::string& err) {
    // A record without conditions is stored under "none".
    return readByCondition(first, value, err, getXmlContentOrvoString);
}

bool getXmlContentOrvoMultiEnum(xmlNodePtr first, OrvoEnumPairByCondition& value, std::string& err) {
    return readByCondition(first, value, err, getXmlContentOrvoEnumPair);
}

bool getXmlContentOrvoPtzInt(xmlNodePtr first, const std::string& axis, std::vector<std::int32_t>& value,
                             std::string& err) {
    // Only the first element named after the axis is read; a missing element counts as success
    // with nothing appended.
    xmlNodePtr node = firstElement(first, axis.c_str());
    if (!node) return true;
    if (isConditional(node)) return fail(err, kConditionError);
    return readNumbers(getXmlContentString(node), value, err);
}

bool getXmlContentMultiPtzInt(xmlNodePtr first, const std::string& axis,
                              std::map<std::int32_t, std::vector<std::int32_t>>& value, std::string& err) {
    xmlNodePtr node = firstElement(first, axis.c_str());
    if (!node) return true;
    // An unconditional axis is stored as one list under kPtzNoCondition.
    if (!isConditional(node)) {
        std::vector<std::int32_t> list;
        if (!getXmlContentOrvoPtzInt(first, axis, list, err)) return false;
        value.emplace(kPtzNoCondition, list);
        return true;
    }
    for (xmlNodePtr condition = node->children; condition; condition = condition->next) {
        if (!isXmlElement(condition, "Condition")) continue;
        std::string text = getXmlPropertyString(condition, "value");
        std::int32_t key = 0;
        // Condition keys must be whole numbers. Example: <RelativePan type="condition"><Condition
        // value="2"><RelativePan>1,5</RelativePan></Condition></RelativePan> stores {1,5} under
        // key 2.
        if (!parseInt(text, key)) return fail(err, quoted("invalid Condition value", text));
        // Each condition has its own list: a condition's values must not
        // include those of the conditions before it.
        std::vector<std::int32_t> list;
        // The inner lookup searches the Condition's children for the axis element again; if it is
        // missing, an empty list is stored under the key.
        if (!getXmlContentOrvoPtzInt(condition->children, axis, list, err)) return false;
        value.emplace(key, list);
    }
    return true;
}

// Always succeeds; err is accepted only to match the reader shape.
bool getXmlSimpleUrl(xmlNodePtr first, SOrvoUrl& url, std::string& /*err*/) {
    for (xmlNodePtr node = first; node; node = node->next) {
        if (isXmlElement(node, "Base")) {
            // A later Base replaces an earlier one. Params are kept in document order, and
            // repeated names are all kept.
            url.baseUrl = getXmlContentString(node);
        } else if (isXmlElement(node, "Param")) {
            url.params.emplace_back(getXmlPropertyString(node, "name"), getXmlContentString(node));
        } else if (isXmlElement(node, "Protocol")) {
            url.protocol = getXmlContentString(node);
            // The port attribute is taken only from a Protocol element.
            url.port = getXmlPropertyString(node, "port");
        }
    }
    // An empty or missing protocol also replaces any port that was read. Example: <Protocol
    // port="8080"></Protocol> ends as rtsp on port 554.
    if (url.protocol.empty()) {
        url.port = kDefaultStreamPort;
        url.protocol = kDefaultStreamProtocol;
    }
    return true;
}

bool getXmlContentUrl(xmlNodePtr first, std::int32_t stream, OrvoStreamUrls& urls, std::string& err) {
    // All URL elements of one stream are gathered here and handed to urls once, at the end.
    OrvoUrlByCodec codecs;
    for (xmlNodePtr node = first; node; node = node->next) {
        if (!isXmlElement(node, "URL")) continue;
        std::string codec = getXmlPropertyString(node, "codec");
        if (codec.empty()) codec = kNoCondition;
        OrvoUrlByCondition table;
        // Unconditional URL: a single entry under key 0.
        if (!isConditional(node)) {
            SOrvoUrl url;
            getXmlSimpleUrl(node->children, url, err);
            table.emplace(kUrlNoCondition, url);
        }
        for (xmlNodePtr condition = isConditional(node) ? node->children : nullptr; condition;
             condition = condition->next) {
            if (!isXmlElement(condition, "Condition")) continue;
            std::int32_t key = 0;
            // A condition that cannot be told apart fails the stream, whatever
            // URLs follow it.
            const std::string text = getXmlPropertyString(condition, "value");
            // Returning here leaves urls untouched for this stream, including any URL elements
            // already read.
            if (!parseInt(text, key)) return fail(err, quoted("invalid Condition value", text));
            SOrvoUrl url;
            getXmlSimpleUrl(condition->children, url, err);
            table.emplace(key, url);
        }
        // A conditional URL with no Condition children still adds an empty table for its codec.
        codecs.emplace(codec, table);
    }
    urls.emplace(stream, codecs);
    return true;
}

// Only the path is stored; nothing is read until initXmlProfile.
COrvoXmlProfile::COrvoXmlProfile(const std::string& path) : m_fileName(path) {}

COrvoXmlProfile::~COrvoXmlProfile() = default;

bool COrvoXmlProfile::initXmlProfile() {
    // The message is cleared even when the profile is already loaded, so an earlier error does not
    // outlive a later successful call.
    m_errMsg.clear();
    // Once loaded, later calls do not read the file again.
    if (m_loaded) return true;
    XmlDocPtr doc = loadXmlDocument(m_fileName, kProfileRoot, &m_errMsg);
    if (!doc) return false;
    // Children are handled in document order. Element names that lookUpPropertyId does not know
    // are skipped.
    for (xmlNodePtr node = xmlDocGetRootElement(doc.get())->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        bool ok = true;
        if (isXmlElement(node, "Streams")) {
            ok = readStreams(node->children);
        } else if (const SEpPropertyEntry* entry = lookUpPropertyId(reinterpret_cast<const char*>(node->name))) {
            ok = readGroupElement(node, entry->group);
        }
        // m_caps is not rolled back, so groups read before the failing element keep their values.
        if (!ok) {
            m_loaded = false;
            return false;
        }
    }
    m_loaded = true;
    return true;
}

bool COrvoXmlProfile::readGroupElement(xmlNodePtr group, std::int32_t groupId) {
    struct SGroupReader {
        std::int32_t group;
        std::vector<std::string> OrvoCamCapabilities::*names;
        PropertyReader reader;
        bool failureStopsLoad;
    };
    // The group id picks the name list, the property reader and whether a read failure stops the
    // load. Unit, interface, camera, lens, video-processing and video-codec failures stop it;
    // audio-input, PTZ and dry-contact failures do not.
    static const SGroupReader readers[] = {
        {EP_GROUP_UNIT, &OrvoCamCapabilities::unitPropertyNames, &COrvoXmlProfile::readUnitProperty, true},
        {EP_GROUP_INTERFACE, &OrvoCamCapabilities::interfacePropertyNames,
         &COrvoXmlProfile::readInterfaceProperty, true},
        {EP_GROUP_CAMERA, &OrvoCamCapabilities::cameraPropertyNames, &COrvoXmlProfile::readCameraProperty, true},
        {EP_GROUP_LENS, &OrvoCamCapabilities::lensPropertyNames, &COrvoXmlProfile::readLensProperty, true},
        {EP_GROUP_VPA, &OrvoCamCapabilities::vpaPropertyNames, &COrvoXmlProfile::readVpaProperty, true},
        {EP_GROUP_VIDEO_CODEC, &OrvoCamCapabilities::videoCodecPropertyNames,
         &COrvoXmlProfile::readVideoCodecProperty, true},
        {EP_GROUP_AUDIO_INPUT, &OrvoCamCapabilities::audioInputPropertyNames,
         &COrvoXmlProfile::readAudioInputProperty, false},
        {EP_GROUP_PTZ_PROPERTIES, &OrvoCamCapabilities::ptzPropertyNames, &COrvoXmlProfile::readPtzProperty,
         false},
        {EP_GROUP_PTZ_METHODS, &OrvoCamCapabilities::ptzMethodNames, &COrvoXmlProfile::readPtzMethod, false},
        {EP_GROUP_DRY_CONTACT_INPUT, &OrvoCamCapabilities::dryContactPropertyNames,
         &COrvoXmlProfile::readDryContactProperty, false},
    };
    for (const SGroupReader& r : readers) {
        if (r.group != groupId) continue;
        std::vector<std::string>& names = m_caps.*r.names;
        // The group element's own name goes first, then the names of its properties.
        names.push_back(reinterpret_cast<const char*>(group->name));
        return readGroup(group->children, names, r.reader, r.failureStopsLoad);
    }
    // Returning true means groups missing from the table are ignored rather than failing the load.
    return true;  // groups this reader does not keep
}

bool COrvoXmlProfile::readGroup(xmlNodePtr first, std::vector<std::string>& names, PropertyReader reader,
                                bool failureStopsLoad) {
    for (xmlNodePtr node = first; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(node->name);
        const SEpPropertyEntry* entry = lookUpPropertyId(name);
        if (!entry) continue;
        // The name is pushed before reading so that kNameDropped can pop it. A failed property
        // keeps its name in the list.
        names.push_back(name);
        std::string err;
        switch ((this->*reader)(entry->id, node->children, err)) {
        case kValueRead:
        case kNameKept:
            break;
        case kNameDropped:
            names.pop_back();
            break;
        case kReadFailed:
            m_errMsg = "error processing " + name + "::" + err;
            // Returning here skips the rest of the group's properties. When the failure does not
            // stop the load, m_errMsg still holds the message while initXmlProfile returns true.
            return !failureStopsLoad;
        }
    }
    return true;
}

bool COrvoXmlProfile::readStreams(xmlNodePtr first) {
    for (xmlNodePtr node = first; node; node = node->next) {
        OrvoStreamUrls* urls = nullptr;
        // Each stream kind has its own table; other elements under Streams are skipped.
        if (isXmlElement(node, "VideoStream")) urls = &m_caps.videoStreamUrls;
        else if (isXmlElement(node, "AudioStream")) urls = &m_caps.audioStreamUrls;
        else if (isXmlElement(node, "EventStream")) urls = &m_caps.eventStreamUrls;
        if (!urls) continue;
        const std::string name = reinterpret_cast<const char*>(node->name);
        const std::string idText = getXmlPropertyString(node, "id");
        std::int32_t id = 0;
        std::string err;
        // Example: id="x" fails with "error processing VideoStream::invalid id( x )", and
        // getXmlContentUrl is not called.
        if (!parseInt(idText, id)) err = quoted("invalid id", idText);
        if (!err.empty() || !getXmlContentUrl(node->children, id, *urls, err)) {
            m_errMsg = "error processing " + name + "::" + err;
            return false;
        }
    }
    return true;
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readUnitProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                    std::string& /*err*/) {
    switch (id) {
    case EP_UnitOemName:
        // The OEM name is the text of the first DefaultValue child.
        m_caps.unitOemName = getXmlContentString(firstElement(first, "DefaultValue"));
        return kValueRead;
    case EP_UnitModelName:
    case EP_UnitSerial:
    case EP_UnitFirmwareVersion:
        // These names stay listed, but no value is read for them.
        return kNameKept;
    default:
        return kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readInterfaceProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                         std::string& err) {
    switch (id) {
    // A count with no DefaultValue is a success that leaves the field untouched.
    case EP_InterfaceCount: return outcome(getXmlContentOrvoCount(first, m_caps.interfaceCount, err));
    case EP_InterfaceBandwidthCap:
        return outcome(getXmlContentOrvoString(first, m_caps.interfaceBandwidthCap, err));
    case EP_InterfaceMac:
    case EP_InterfaceConnection:
        return kNameKept;
    default:
        return kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readCameraProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                      std::string& err) {
    switch (id) {
    case EP_CameraCount: return outcome(getXmlContentOrvoCount(first, m_caps.cameraCount, err));
    case EP_CameraMaxStreams: return outcome(getXmlContentOrvoCount(first, m_caps.cameraMaxStreams, err));
    case EP_CameraName: return kNameKept;
    default: return kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readLensProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                    std::string& err) {
    // Each lens setting is tried as a plain record first, then as a per-condition table.
    auto readString = [&](SOrvoString& plain, OrvoStringByCondition& byCondition) {
        return outcome(
            readWithCondition(first, plain, byCondition, err, getXmlContentOrvoString, getXmlContentMultiList));
    };
    auto readEnum = [&](SOrvoEnumPair& plain, OrvoEnumPairByCondition& byCondition) {
        return outcome(readWithCondition(first, plain, byCondition, err, getXmlContentOrvoEnumPair,
                                           getXmlContentOrvoMultiEnum));
    };
    switch (id) {
    case EP_LensFocus: return readString(m_caps.lensFocus, m_caps.lensFocusByCondition);
    case EP_LensIris: return readString(m_caps.lensIris, m_caps.lensIrisByCondition);
    case EP_LensWdr: return readString(m_caps.lensWdr, m_caps.lensWdrByCondition);
    case EP_LensAutoFocus: return readEnum(m_caps.lensAutoFocus, m_caps.lensAutoFocusByCondition);
    case EP_LensAutoIris: return readEnum(m_caps.lensAutoIris, m_caps.lensAutoIrisByCondition);
    case EP_LensDayNightMode: return readEnum(m_caps.lensDayNightMode, m_caps.lensDayNightModeByCondition);
    default: return kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readVpaProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                   std::string& err) {
    // The text settings share one read after the switch; enum settings return straight from their
    // case.
    SOrvoString* text = nullptr;
    switch (id) {
    case EP_VpaVideoStandard: return outcome(getXmlContentOrvoEnumPair(first, m_caps.vpaVideoStandard, err));
    case EP_VpaInterlaced: return outcome(getXmlContentOrvoEnumPair(first, m_caps.vpaInterlaced, err));
    case EP_VpaRotateImage: text = &m_caps.vpaRotateImage; break;
    case EP_VpaBrightness: text = &m_caps.vpaBrightness; break;
    case EP_VpaContrast: text = &m_caps.vpaContrast; break;
    case EP_VpaHue: text = &m_caps.vpaHue; break;
    case EP_VpaSharpness: text = &m_caps.vpaSharpness; break;
    case EP_VpaWhiteBalance: text = &m_caps.vpaWhiteBalance; break;
    case EP_VpaBackLightComp: text = &m_caps.vpaBackLightComp; break;
    default: return kNameDropped;
    }
    return outcome(getXmlContentOrvoString(first, *text, err));
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readVideoCodecProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                          std::string& err) {
    OrvoStringByCondition* lists = nullptr;
    switch (id) {
    // Codec ids and per-codec stream limits are key=value maps; the lists below are read per
    // condition.
    case EP_VideoCodecCount: return outcome(getXmlContentOrvoCount(first, m_caps.videoCodecCount, err));
    case EP_VideoCodecId: return outcome(getXmlContentMapString(first, m_caps.videoCodecId, err));
    case EP_VideoCodecMaxStreams: return outcome(getXmlContentMapString(first, m_caps.videoCodecMaxStreams, err));
    case EP_VideoCodecResolutionList: lists = &m_caps.videoCodecResolutionList; break;
    case EP_VideoCodecBitRate: lists = &m_caps.videoCodecBitRate; break;
    case EP_VideoCodecQuality: lists = &m_caps.videoCodecQuality; break;
    case EP_VideoCodecFrameRate: lists = &m_caps.videoCodecFrameRate; break;
    case EP_VideoCodecKeyFrameInterval: lists = &m_caps.videoCodecKeyFrameInterval; break;
    case EP_VideoCodecName:
    case EP_VideoCodecMime:
    case EP_VideoCodecStreams:
    case EP_VideoCodecResolution:
        return kNameKept;
    default:
        return kNameDropped;
    }
    // lists is set by every case that reaches this line.
    return outcome(getXmlContentMultiList(first, *lists, err));
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readAudioInputProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                          std::string& err) {
    switch (id) {
    case EP_AudioInputCount: return outcome(getXmlContentOrvoCount(first, m_caps.audioInputCount, err));
    // Volume is stored per condition, under "none" when it has no conditions.
    case EP_AudioInputVolume: return outcome(getXmlContentMultiList(first, m_caps.audioInputVolume, err));
    case EP_AudioInputCodecCount:
        return outcome(getXmlContentMapString(first, m_caps.audioInputCodecCount, err));
    case EP_AudioInputCodecId: return outcome(getXmlContentOrvoEnumPair(first, m_caps.audioInputCodecId, err));
    case EP_AudioInputCodecBitRate:
        return outcome(getXmlContentOrvoMultiEnum(first, m_caps.audioInputCodecBitRate, err));
    case EP_AudioInputCodecName:
    case EP_AudioInputCodecMime:
    case EP_AudioInputStream:
        return kNameKept;
    default:
        return kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readPtzProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                   std::string& err) {
    // When positions are given per condition, they are stored as text records in the string-keyed
    // table, not as numbers.
    auto readPosition = [&](SOrvoInteger& plain, OrvoStringByCondition& byCondition) {
        return outcome(
            readWithCondition(first, plain, byCondition, err, getXmlContentOrvoInteger, getXmlContentMultiList));
    };
    switch (id) {
    case EP_PtzPanPos: return readPosition(m_caps.ptzPanPos, m_caps.ptzPanPosByCondition);
    case EP_PtzTiltPos: return readPosition(m_caps.ptzTiltPos, m_caps.ptzTiltPosByCondition);
    case EP_PtzZoomPos: return readPosition(m_caps.ptzZoomPos, m_caps.ptzZoomPosByCondition);
    case EP_PtzPresetCount: return outcome(getXmlContentOrvoCount(first, m_caps.ptzPresetCount, err));
    case EP_PtzPatternCount: return outcome(getXmlContentOrvoCount(first, m_caps.ptzPatternCount, err));
    case EP_PtzMethods:
    case EP_PtzPosition:
    case EP_PtzNorthPos:
    case EP_PtzInvert:
    case EP_PtzPresetList:
    case EP_PtzPresetName:
    case EP_PtzPatternList:
    case EP_PtzPatternName:
        return kNameKept;
    default:
        return kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readPtzMethod(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                 std::string& err) {
    using A = SOrvoPtzAxes;
    switch (id) {
    case EP_PtzNudge:
        // A nudge is built from the five relative axes, and only RelativeIris decides the outcome.
        return outcome(readPtzAxes(first, m_caps.ptzNudge,
                                     {{"RelativePan", &A::pan, &A::panByCondition},
                                      {"RelativeTilt", &A::tilt, &A::tiltByCondition},
                                      {"RelativeZoom", &A::zoom, &A::zoomByCondition},
                                      {"RelativeFocus", &A::focus, &A::focusByCondition},
                                      {"RelativeIris", &A::iris, &A::irisByCondition}},
                                     err));
    case EP_PtzSpeed:
        // ptzSpeed is filled from three properties: this one sets pan, tilt and zoom, and the two
        // below add focus and iris.
        return outcome(readPtzAxes(first, m_caps.ptzSpeed,
                                     {{"ContinuousPan", &A::pan, &A::panByCondition},
                                      {"ContinuousTilt", &A::tilt, &A::tiltByCondition},
                                      {"ContinuousZoom", &A::zoom, &A::zoomByCondition}},
                                     err));
    case EP_PtzSpeedFocus:
        return outcome(readPtzAxes(first, m_caps.ptzSpeed, {{"ContinuousFocus", &A::focus, &A::focusByCondition}},
                                     err));
    case EP_PtzSpeedIris:
        return outcome(
            readPtzAxes(first, m_caps.ptzSpeed, {{"ContinuousIris", &A::iris, &A::irisByCondition}}, err));
    default:
        // Any other id that falls between EP_PtzFlip and EP_PtzSpeedZoom in the enum keeps its
        // name without a value.
        return id >= EP_PtzFlip && id <= EP_PtzSpeedZoom ? kNameKept : kNameDropped;
    }
}

COrvoXmlProfile::EPropertyOutcome COrvoXmlProfile::readDryContactProperty(EP_PROPERTY_ID id, xmlNodePtr first,
                                                                          std::string& err) {
    switch (id) {
    // Input state and active state are each read as one key=value default with pair lists.
    case EP_DryContactInputCount: return outcome(getXmlContentOrvoCount(first, m_caps.dryContactInputCount, err));
    case EP_DryContactInputState:
        return outcome(getXmlContentOrvoEnumPair(first, m_caps.dryContactInputState, err));
    case EP_DryContactInputActiveState:
        return outcome(getXmlContentOrvoEnumPair(first, m_caps.dryContactInputActiveState, err));
    default:
        return kNameDropped;
    }
}

} // namespace orvo_utility
} // namespace kestrel
