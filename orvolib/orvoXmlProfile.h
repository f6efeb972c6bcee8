// Reader of one camera model's capability profile (root element "Camera")
// into an OrvoCamCapabilities record.
//
// The camera object creates a reader for its model's profile, calls
// initXmlProfile() once and keeps a copy of getCamCaps(). A reader is used
// by one thread at a time.
//
// Profile layout: the root's children are group elements, each named by a
// property name whose group selects the group reader, and "Streams". A group
// element's children are property elements named by property names; their
// DefaultValue and ValidValues children (ValidValues type "list", "bool",
// "map" or "condition" with Condition children) give the values.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orvolib/epPropertyId.h"
#include "orvolib/orvoCamCapabilities.h"

namespace kestrel {
namespace orvo_utility {

using orvo_camera_base::OrvoCamCapabilities;
using orvo_camera_base::OrvoEnumPairByCondition;
using orvo_camera_base::OrvoStreamUrls;
using orvo_camera_base::OrvoStringByCondition;
using orvo_camera_base::OrvoStringMap;
using orvo_camera_base::SOrvoCount;
using orvo_camera_base::SOrvoEnumPair;
using orvo_camera_base::SOrvoInteger;
using orvo_camera_base::SOrvoPtzAxes;
using orvo_camera_base::SOrvoString;

// Error text of a plain reader that met a ValidValues of type "condition":
// the caller may read the same children again with a conditional reader.
extern const char kConditionError[];

// Value readers. Each takes the first child of a property element and walks
// its siblings, fills the destination and returns true, or returns false
// with the reason in err. Lists are comma-separated; empty items between
// adjacent commas are dropped. Key-value items are "key=value".

// DefaultValue sets the default ("DefaultValue is empty !!" when empty);
// ValidValues sets the type and replaces the valid values ("ValidValues is
// empty !!" without items). The type starts at 0.
bool getXmlContentOrvoString(xmlNodePtr first, SOrvoString& value, std::string& err);
// DefaultValue "key=value" sets the default pair ("invalid DefaultValue( t )");
// ValidValues items are inserted into the map, the first of a key staying
// ("invalid ValidValues( t )" without items, "invalid ValidValues @i:( item )"
// for an item without a key and a value).
bool getXmlContentOrvoEnumPair(xmlNodePtr first, SOrvoEnumPair& value, std::string& err);
// Like the string reader, with decimal numbers; valid values are appended.
bool getXmlContentOrvoInteger(xmlNodePtr first, SOrvoInteger& value, std::string& err);
// The first DefaultValue: attribute base and the text as count ("DefaultValue
// is empty" when empty). Without a DefaultValue the count is left unchanged.
bool getXmlContentOrvoCount(xmlNodePtr first, SOrvoCount& value, std::string& err);
// The first ValidValues' key=value items, the first of a key staying.
bool getXmlContentMapString(xmlNodePtr first, OrvoStringMap& value, std::string& err);
// The string reader's result under "none"; with a ValidValues of type
// "condition", each Condition's result under its value text instead. All
// Conditions are read into one working record, so what a Condition does not
// define carries over from the one before.
bool getXmlContentMultiList(xmlNodePtr first, OrvoStringByCondition& value, std::string& err);
// The same for enum pairs.
bool getXmlContentOrvoMultiEnum(xmlNodePtr first, OrvoEnumPairByCondition& value, std::string& err);
// The numbers of the first child named axis, appended to value; no such
// child leaves value unchanged.
bool getXmlContentOrvoPtzInt(xmlNodePtr first, const std::string& axis, std::vector<std::int32_t>& value,
                             std::string& err);
// The first child named axis: its list under -1, or with type "condition"
// each Condition's own list under its integer value.
bool getXmlContentMultiPtzInt(xmlNodePtr first, const std::string& axis,
                              std::map<std::int32_t, std::vector<std::int32_t>>& value, std::string& err);
// A stream URL from Base, Param and Protocol (attribute port); without a
// protocol, "rtsp" on port "554". Always succeeds.
bool getXmlSimpleUrl(xmlNodePtr first, SOrvoUrl& url, std::string& err);
// The URL children of a stream element into urls[stream][codec][condition];
// the first stream number, codec and condition value stay. A Condition
// without an integer value fails the read ("invalid Condition value( t )").
bool getXmlContentUrl(xmlNodePtr first, std::int32_t stream, OrvoStreamUrls& urls, std::string& err);

class COrvoXmlProfile {
public:
    // Stores the path; reads nothing.
    explicit COrvoXmlProfile(const std::string& path);
    virtual ~COrvoXmlProfile();

    // Reads the profile unless already loaded; true when loaded. A failure
    // leaves what was read so far in the record and the reason in
    // getErrMsg(); a reader failure in the audio, PTZ or dry-contact groups
    // sets the reason but the load goes on.
    virtual bool initXmlProfile();

    OrvoCamCapabilities getCamCaps() const { return m_caps; }
    std::string getErrMsg() const { return m_errMsg; }

private:
    // What a group reader did with one property element.
    enum EPropertyOutcome { kValueRead, kNameKept, kNameDropped, kReadFailed };
    using PropertyReader = EPropertyOutcome (COrvoXmlProfile::*)(orvo_handler_base::EP_PROPERTY_ID id,
                                                                 xmlNodePtr first, std::string& err);

    static EPropertyOutcome outcome(bool valueRead) { return valueRead ? kValueRead : kReadFailed; }

    bool readGroupElement(xmlNodePtr group, std::int32_t groupId);
    bool readGroup(xmlNodePtr first, std::vector<std::string>& names, PropertyReader reader, bool failureStopsLoad);
    bool readStreams(xmlNodePtr first);

    EPropertyOutcome readUnitProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first, std::string& err);
    EPropertyOutcome readInterfaceProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first,
                                           std::string& err);
    EPropertyOutcome readCameraProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first, std::string& err);
    EPropertyOutcome readLensProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first, std::string& err);
    EPropertyOutcome readVpaProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first, std::string& err);
    EPropertyOutcome readVideoCodecProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first,
                                            std::string& err);
    EPropertyOutcome readAudioInputProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first,
                                            std::string& err);
    EPropertyOutcome readPtzProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first, std::string& err);
    EPropertyOutcome readPtzMethod(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first, std::string& err);
    EPropertyOutcome readDryContactProperty(orvo_handler_base::EP_PROPERTY_ID id, xmlNodePtr first,
                                            std::string& err);

    std::string m_fileName;
    bool m_loaded = false;
    std::string m_errMsg;
    OrvoCamCapabilities m_caps;
};

} // namespace orvo_utility
} // namespace kestrel
