// Property reads and writes of the device controller for the unit, network
// interface, camera and dry-contact groups, through the host interface: a
// table of (request, camera answer, expected response) against a camera
// whose answers the test scripts, with the host tool's SQLite database
// behind the controller.
#include "orvolib/orvoController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvolib/orvoPropertyShapes.h"
#include "tests/e2e/hostCamera.h"
#include "tests/orvolib/testContexts.h"

namespace kestrel {
namespace {

using namespace device_handler;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::CStringList;
using orvo_controller::COrvoController;
using test::CHostCamera;

// One scripted camera answer. kThrow makes the camera call throw.
struct SAnswer {
    // The error this camera call returns. A value equal to kThrow is never returned: answer()
    // throws instead.
    CError result;
    // Entries appended to the caller's list in this order. Single-value calls keep only the first
    // entry.
    std::vector<std::string> list;
};
// Sentinel compared by equality in answer(). A scripted result equal to it makes the camera call
// throw std::runtime_error, so the controller's unexpected-failure path can be reached from the
// case tables.
const CError kThrow(-1, 0, "throw");

// The answers the cameras of one test give, keyed by the camera call, and
// the values written to them.
struct SScript {
    // Keyed by the camera call name, such as "CameraName", or by "model" and "serial" for the
    // identification queries. A call with no entry answers Property Not Supported.
    std::map<std::string, SAnswer> answers;
    // Holds the last value a setter wrote successfully, keyed by call. A failed or throwing write
    // leaves the earlier value in place.
    std::map<std::string, std::string> written;
};

// Replaces each camera call the tests reach with a lookup in one shared SScript. Every camera the
// controller creates reads the same answers and records writes into the same map, so the fixture
// can change answers after creation and later calls see the change.
class CScriptedCamera : public COrvoCamera {
public:
    CScriptedCamera(const orvo_camera_base::DeviceContextPtr& context, const char* address,
                    std::shared_ptr<SScript> script)
        : COrvoCamera(context, address, "", false), m_script(std::move(script)) {}

    // Reports the capabilities as ready without any scripted answer or camera traffic.
    bool initCaps() override { return true; }
    // Chooses the answer by the first URL parameter. If its name contains "model", the "model"
    // entry answers; with no parameters or any other name, the "serial" entry does. value is set
    // only on success with a non-empty list, so a failed query leaves the caller's value
    // untouched.
    CError getCamSingleValue(orvo_utility::SOrvoUrl url, std::string, std::string, std::string& value) override {
        const bool model = !url.params.empty() && url.params[0].first.find("model") != std::string::npos;
        CStringList list;
        const CError result = answer(model ? "model" : "serial", list);
        if (!result && !list.empty())
            value = list[0].str();
        return result;
    }

    // The whole scripted list comes back, so the controller sees every entry and applies its own
    // shape checks.
    CError getUnitProperties(CStringList& l) override { return answer("UnitProperties", l); }
    CError getUnitOemName(CString& v) override { return single("UnitOemName", v); }
    CError getUnitModelName(CString& v) override { return single("UnitModelName", v); }
    CError getUnitSerial(CString& v) override { return single("UnitSerial", v); }
    CError getUnitFirmwareVersion(CString& v) override { return single("UnitFirmwareVersion", v); }
    // The index argument is ignored, so every interface, camera or input gets the same answer. The
    // index checks the cases expect happen in the controller, before any camera call.
    CError getInterfaceMac(int, CString& v) override { return single("InterfaceMac", v); }
    CError getInterfaceBandwidthCap(int, CStringList& l) override { return answer("InterfaceBandwidthCap", l); }
    CError getCameraCount(CString& v) override { return single("CameraCount", v); }
    CError getCameraName(int, CStringList& l) override { return answer("CameraName", l); }
    CError getDryContactInputCount(CString& v) override { return single("DryContactInputCount", v); }
    CError getDryContactInputState(int, CString& v) override { return single("DryContactInputState", v); }
    CError getDryContactInputActiveState(int, CStringList& l) override {
        return answer("DryContactInputActiveState", l);
    }
    // Setters go through write(), so the scripted result decides both the returned error and
    // whether the value is recorded.
    CError setCameraName(CString v) override { return write("CameraName", v); }
    CError setDryContactInputActiveState(int, CString v) override { return write("DryContactInputActiveState", v); }

private:
    // An unscripted call returns Property Not Supported, and a kThrow result throws before
    // anything is appended. Otherwise the entries are appended even when the scripted result is an
    // error. They are added after whatever the list already holds, and then the scripted result is
    // returned.
    CError answer(const std::string& call, CStringList& list) {
        auto it = m_script->answers.find(call);
        if (it == m_script->answers.end())
            return CError(3, 3, "Property Not Supported");
        if (it->second.result == kThrow)
            throw std::runtime_error("scripted failure");
        for (const std::string& entry : it->second.list)
            list.push_back(CString(entry));
        return it->second.result;
    }
    // Copies the first entry whenever the list is non-empty, even alongside an error. For example,
    // ok({""}) yields an empty string with success, which the serial fallback test relies on.
    CError single(const std::string& call, CString& value) {
        CStringList list;
        const CError result = answer(call, list);
        if (!list.empty())
            value = list[0];
        return result;
    }
    // Any scripted list is discarded. The value is recorded only when the scripted result is not
    // an error, and a kThrow answer throws before the value is recorded.
    CError write(const std::string& call, const CString& value) {
        CStringList none;
        const CError result = answer(call, none);
        if (!result)
            m_script->written[call] = value.str();
        return result;
    }

    std::shared_ptr<SScript> m_script;
};

// The generic controller with scripted cameras.
class CScriptedController : public COrvoController {
public:
    // The controller always gets the address "camera.test" and the model list from BRISA_DATA_DIR.
    // Cameras it builds take their answers from the given script.
    CScriptedController(IDeviceContext* context, std::shared_ptr<SScript> script)
        : COrvoController(context, "camera.test", BRISA_DATA_DIR,
                          std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR)),
          m_script(std::move(script)) {}
    // Calls shutDown while this derived object, and so its createOrvoCamera override and m_script,
    // still exist.
    ~CScriptedController() override { shutDown(); }

    // Ignores the profile path, so every camera is a CScriptedCamera regardless of profile.
    COrvoCamera* createOrvoCamera(const orvo_camera_base::DeviceContextPtr& context, const char* address,
                                  const char*) override {
        return new CScriptedCamera(context, address, m_script);
    }
    // Registers source as the event stream of the given input in m_eventStreams, replacing any
    // earlier element. The contact-state test then watches the bus of that element's pipeline.
    void addEventStream(int input, GstElement* source) {
        m_eventStreams.replace(input, source);
    }

private:
    std::shared_ptr<SScript> m_script;
};

// Wraps a list in a successful answer.
SAnswer ok(std::vector<std::string> list) { return SAnswer{CError::Success(), std::move(list)}; }

// Parameters are added in the given order. With none, the property has only its name.
CProperty prop(const std::string& name, std::vector<std::pair<std::string, std::string>> params = {}) {
    CProperty property{CString(name)};
    for (const auto& param : params)
        property.addParam(CString(param.first), CString(param.second));
    return property;
}

// Builds the property from prop() and appends each value. An empty values vector gives a write
// with no value.
CValueProperty valueProp(const std::string& name, std::vector<std::pair<std::string, std::string>> params,
                         std::vector<std::string> values) {
    CValueProperty property(prop(name, std::move(params)));
    for (const std::string& value : values)
        property.addValue(CString(value));
    return property;
}

// Converts the values to std::string, so gtest can compare them with vectors and print them on
// mismatch.
std::vector<std::string> texts(const CVector<CString>& values) {
    std::vector<std::string> out;
    for (const CString& value : values)
        out.push_back(value.str());
    return out;
}

// What a response should hold. Without an error: the values, the default
// and the range.
struct SExpect {
    // The expected error. When it is an error, the remaining fields are not checked.
    CError error;
    std::vector<std::string> values;
    std::vector<std::string> defaults;
    // Defaults to RangeKind_Empty for properties with no range.
    RangeKind range = RangeKind_Empty;
    std::vector<std::string> rangeValues;
};

// Builds an expectation that only checks the error.
SExpect failed(CError error) { return SExpect{std::move(error), {}, {}, RangeKind_Empty, {}}; }

// Code and origin are always compared. Details are compared only when the expected details are
// non-empty, so a case written with "" accepts any text. For an expected error the check stops
// there. Otherwise it compares values, default, range kind and range values in turn.
void expectResponse(const CPropertyResponse& response, const SExpect& expect, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(response.getError().getCode(), expect.error.getCode()) << response.getError();
    EXPECT_EQ(response.getError().getOrigin(), expect.error.getOrigin()) << response.getError();
    if (!expect.error.getDetails().empty()) {
        EXPECT_EQ(response.getError().getDetails(), expect.error.getDetails());
    }
    if (expect.error)
        return;
    EXPECT_EQ(texts(response.getProperty().getValues()), expect.values);
    EXPECT_EQ(texts(response.getDefaultValue()), expect.defaults);
    EXPECT_EQ(response.getRangeKind(), expect.range);
    EXPECT_EQ(texts(response.getRangeValues()), expect.rangeValues);
}

class ControllerPropertiesTest : public ::testing::Test {
protected:
    // The identification answers are in the script before the controller exists, so they are
    // present from its first camera query. "BX-2120" and "SN-0042" are later expected back from
    // the host database.
    ControllerPropertiesTest() : m_host("camera.test"), m_script(std::make_shared<SScript>()) {
        m_script->answers["model"] = ok({"BX-2120"});
        m_script->answers["serial"] = ok({"SN-0042"});
        m_controller = std::make_unique<CScriptedController>(m_host.newContext(), m_script);
    }

    // Asks with PropReq_All and waits for the completion callback. The callback itself must report
    // success: a failure of one property shows in its response, not in the callback. One response
    // per request is expected, and the tests index responses by request order.
    CVector<CPropertyResponse> read(const CVector<CProperty>& batch) {
        CVector<CPropertyResponse> responses;
        test::CCallbackProbe done;
        m_controller->getProperties(PropReq_All, batch, responses, done.callback());
        EXPECT_TRUE(done.wait().isSuccess());
        EXPECT_EQ(responses.size(), batch.size());
        return responses;
    }
    // Same contract as read(), for setProperties.
    CVector<CPropertyResponse> write(const CVector<CValueProperty>& batch) {
        CVector<CPropertyResponse> responses;
        test::CCallbackProbe done;
        m_controller->setProperties(batch, responses, done.callback());
        EXPECT_TRUE(done.wait().isSuccess());
        EXPECT_EQ(responses.size(), batch.size());
        return responses;
    }

    // Members are built in declaration order and destroyed in reverse. The controller is therefore
    // destroyed, and shut down, before the host and script it was given.
    CHostCamera m_host;
    std::shared_ptr<SScript> m_script;
    std::unique_ptr<CScriptedController> m_controller;
};

// With call null, nothing is added to the script for that case.
struct SReadCase {
    const char* label;
    CProperty property;
    const char* call;  // the scripted camera call, or null
    SAnswer answer;
    SExpect expect;
};

TEST_F(ControllerPropertiesTest, ReadsAnswerInTheirShapeOrWithTheirError) {
    // These errors are what the controller reports when a camera list is too short for its shape.
    // refused is a camera error that must pass through unchanged.
    const CError tooShort(15, 0, "invalid range from camera");
    const CError refused(7, 4, "HTTP 500 from camera");
    // The list shapes follow from the cases. "choices" answers {"100M","1G","100M","1G"} and reads
    // as value "100M", default "1G" and list range {"100M","1G"}: current, default, then the
    // choices. "camera name" answers {"Lobby","Camera","32"} and gives value "Lobby", default
    // "Camera" and stepped range {"1","32","1"}. An empty or shorter list fails.
    const std::vector<SReadCase> cases = {
        {"names", prop("UnitProperties"), "UnitProperties", ok({"UnitOemName", "UnitSerial"}),
         {CError(), {"UnitOemName", "UnitSerial"}, {}, RangeKind_Empty, {}}},
        {"names, empty", prop("UnitProperties"), "UnitProperties", ok({}), failed(tooShort)},
        {"single", prop("UnitOemName"), "UnitOemName", ok({"Brisa"}), {CError(), {"Brisa"}, {}, RangeKind_Empty, {}}},
        {"camera failure passes through", prop("UnitFirmwareVersion"), "UnitFirmwareVersion", {refused, {}},
         failed(refused)},
        {"choices, one entry", prop("InterfaceBandwidthCap", {{"interface", "0"}}), "InterfaceBandwidthCap",
         ok({"100M"}), {CError(), {"100M"}, {}, RangeKind_Empty, {}}},
        {"choices", prop("InterfaceBandwidthCap", {{"interface", "0"}}), "InterfaceBandwidthCap",
         ok({"100M", "1G", "100M", "1G"}), {CError(), {"100M"}, {"1G"}, RangeKind_List, {"100M", "1G"}}},
        {"choices, empty", prop("InterfaceBandwidthCap", {{"interface", "0"}}), "InterfaceBandwidthCap", ok({}),
         failed(tooShort)},
        {"camera name", prop("CameraName", {{"camera", "0"}}), "CameraName", ok({"Lobby", "Camera", "32"}),
         {CError(), {"Lobby"}, {"Camera"}, RangeKind_Stepped, {"1", "32", "1"}}},
        {"camera name, short", prop("CameraName", {{"camera", "0"}}), "CameraName", ok({"Lobby", "Camera"}),
         failed(CError(15, 0, "invalid response from camera"))},
        {"two-choice", prop("DryContactInputActiveState", {{"input", "0"}}), "DryContactInputActiveState",
         ok({"1", "0", "0", "1"}), {CError(), {"1"}, {"0"}, RangeKind_List, {"0", "1"}}},
        {"two-choice, short", prop("DryContactInputActiveState", {{"input", "0"}}), "DryContactInputActiveState",
         ok({"1", "0", "0"}), failed(tooShort)},
        {"negative index", prop("CameraName", {{"camera", "-1"}}), nullptr, {}, failed(CError(15, 3, ""))},
        {"missing parameter", prop("InterfaceMac"), nullptr, {}, failed(CError(12, 3, ""))},
        {"parameter not a number", prop("InterfaceMac", {{"interface", "eth0"}}), nullptr, {},
         failed(CError(13, 3, ""))},
        {"contact state", prop("DryContactInputState", {{"input", "0"}}), "DryContactInputState", ok({"1"}),
         {CError(), {"1"}, {}, RangeKind_Empty, {}}},
        {"contact beyond the count", prop("DryContactInputState", {{"input", "1"}}), nullptr, {},
         failed(CError(15, 3, ""))},
        {"unexpected failure", prop("UnitFirmwareVersion"), "UnitFirmwareVersion", {kThrow, {}},
         failed(CError(2, 0, "Unable to get property=UnitFirmwareVersion"))},
        {"unknown name", prop("NoSuchProperty"), nullptr, {}, failed(CError(3, 3, "property not supported"))},
        {"relay output", prop("RelayOutputCount"), nullptr, {}, failed(CError(3, 3, "property not supported"))},
        {"on-screen display", prop("OsdTextCount"), nullptr, {}, failed(CError(3, 3, "property not supported"))},
        {"unit without reader", prop("UnitModelSupported"), nullptr, {},
         failed(CError(3, 3, "property is not supported"))},
    };
    // One dry-contact input, so index 0 is in range and index 1 is beyond the count.
    m_script->answers["DryContactInputCount"] = ok({"1"});
    // The script is shared across cases and never cleared. Each case overwrites only its own call,
    // so later cases such as "names, empty" replace earlier answers for the same call.
    for (const SReadCase& c : cases) {
        if (c.call)
            m_script->answers[c.call] = c.answer;
        // Each case is read alone, as a batch of one property.
        expectResponse(read(CVector<CProperty>{c.property})[0], c.expect, c.label);
    }
}

// A failing middle property must still leave the properties before and after it answered.
TEST_F(ControllerPropertiesTest, OneBadPropertyDoesNotSpoilTheBatch) {
    m_script->answers["CameraCount"] = ok({"1"});
    m_script->answers["CameraName"] = ok({"Lobby", "Camera", "32"});
    // Index -1 fails in the controller, while index 0 reaches the scripted camera.
    const auto responses = read(CVector<CProperty>{prop("CameraCount"), prop("CameraName", {{"camera", "-1"}}),
                                                   prop("CameraName", {{"camera", "0"}})});
    EXPECT_FALSE(responses[0].hasError());
    EXPECT_EQ(responses[1].getError().getCode(), 15);
    EXPECT_EQ(responses[1].getError().getOrigin(), 3);
    // The third response still carries the camera's value, so the failure stayed in its own slot.
    EXPECT_EQ(texts(responses[2].getProperty().getValues()), std::vector<std::string>{"Lobby"});
}

// expect holds only the error: writes return no values to check.
struct SWriteCase {
    const char* label;
    CValueProperty property;
    const char* call;
    SAnswer answer;
    CError expect;
};

TEST_F(ControllerPropertiesTest, WritesReachTheCameraOrAnswerWhyNot) {
    const CError refused(7, 4, "camera refused");
    const CError unsupported(3, 3, "Unsupported operation");
    // "no value", "negative index" and the unsupported names have no call, so the refusal must
    // come from the controller before any camera write.
    const std::vector<SWriteCase> cases = {
        {"camera name", valueProp("CameraName", {{"camera", "0"}}, {"Lobby"}), "CameraName", ok({}), CError()},
        {"refused", valueProp("CameraName", {{"camera", "0"}}, {"Hall"}), "CameraName", {refused, {}}, refused},
        {"no value", valueProp("CameraName", {{"camera", "0"}}, {}), nullptr, {}, CError(12, 3, "")},
        {"negative index", valueProp("CameraName", {{"camera", "-2"}}, {"x"}), nullptr, {}, CError(15, 3, "")},
        {"unexpected failure", valueProp("CameraName", {{"camera", "0"}}, {"x"}), "CameraName", {kThrow, {}},
         CError(2, 0, "Unable to set property=CameraName")},
        {"camera count", valueProp("CameraCount", {{"camera", "0"}}, {"2"}), nullptr, {}, unsupported},
        {"unit group", valueProp("UnitOemName", {}, {"x"}), nullptr, {}, unsupported},
        {"contact debounce", valueProp("DryContactInputDeBounce", {{"input", "0"}}, {"1"}), nullptr, {},
         unsupported},
        {"relay output", valueProp("RelayOutputState", {}, {"1"}), nullptr, {}, unsupported},
        {"unknown name", valueProp("NoSuchProperty", {}, {"1"}), nullptr, {},
         CError(3, 3, "property not supported")},
    };
    // As in the read table, the script persists across cases and each case replaces only its own
    // call.
    for (const SWriteCase& c : cases) {
        if (c.call)
            m_script->answers[c.call] = c.answer;
        // One property per batch; only the error of the single response is checked.
        const CError answered = write(CVector<CValueProperty>{c.property})[0].getError();
        EXPECT_EQ(answered.getCode(), c.expect.getCode()) << c.label << ": " << answered;
        EXPECT_EQ(answered.getOrigin(), c.expect.getOrigin()) << c.label << ": " << answered;
        if (!c.expect.getDetails().empty()) {
            EXPECT_EQ(answered.getDetails(), c.expect.getDetails()) << c.label;
        }
    }
    // The refused case and the throwing case record nothing, and the cases without a call never
    // reach the camera. So the value from the first case, "Lobby", is the one left.
    EXPECT_EQ(m_script->written["CameraName"], "Lobby");
}

TEST_F(ControllerPropertiesTest, ContactActiveStateWriteAsksTheHostToRebuildThatInputsEventStream) {
    // A pipeline is built around a fakesrc so that messages the controller posts from that element
    // land on the pipeline's bus.
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("fakesrc", nullptr);
    gst_bin_add(GST_BIN(pipeline), source);
    m_controller->addEventStream(0, source);
    // A successful answer with no entries lets the write succeed.
    m_script->answers["DryContactInputActiveState"] = ok({});

    const auto responses = write(CVector<CValueProperty>{valueProp("DryContactInputActiveState", {{"input", "0"}}, {"1"})});
    EXPECT_FALSE(responses[0].hasError()) << responses[0].getError();
    EXPECT_EQ(m_script->written["DryContactInputActiveState"], "1");
    GstBus* bus = gst_element_get_bus(pipeline);
    // The pop does not block, so the message must already be on the bus by the time setProperties
    // has completed.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(CNoLongerValidMessage::Is(message));
    // The message must come from the element registered for input 0.
    EXPECT_EQ(GST_MESSAGE_SRC(message), GST_OBJECT(source));
    // Releases the message, the bus reference from gst_element_get_bus, and the pipeline, which
    // owns the source.
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

// UnitModelName fails and UnitSerial succeeds with an empty string. Both responses still carry the
// values the constructor's identification answers stored.
TEST_F(ControllerPropertiesTest, ModelAndSerialFallBackToWhatIdentificationStored) {
    m_script->answers["UnitModelName"] = {CError(7, 4, "camera busy"), {}};
    m_script->answers["UnitSerial"] = ok({""});
    const auto responses = read(CVector<CProperty>{prop("UnitModelName"), prop("UnitSerial")});
    expectResponse(responses[0], {CError(), {"BX-2120"}, {}, RangeKind_Empty, {}}, "model from the database");
    expectResponse(responses[1], {CError(), {"SN-0042"}, {}, RangeKind_Empty, {}}, "serial from the database");
    // The model read during identification is stored in the host database under dhDevice_model.
    EXPECT_EQ(m_host.deviceValue("dhDevice_model"), "BX-2120");
}

TEST_F(ControllerPropertiesTest, UnlistedModelReadsAsGenericAndAMissingSerialIsInvalidData) {
    // A fresh controller for a camera whose model is not listed and whose
    // serial query fails.
    m_controller.reset();
    // A second host at another address, so the database starts without this camera's stored
    // identification.
    CHostCamera host("other.test");
    m_script->answers["model"] = ok({"XYZ-9"});
    m_script->answers["serial"] = {CError(7, 4, "no serial"), {}};
    m_script->answers["UnitModelName"] = ok({"XYZ-9"});
    m_script->answers["UnitSerial"] = {CError(7, 4, "no serial"), {}};
    // Built after every answer is in place, so identification sees "XYZ-9" and the failing serial.
    m_controller = std::make_unique<CScriptedController>(host.newContext(), m_script);

    const auto responses = read(CVector<CProperty>{prop("UnitModelName"), prop("UnitSerial")});
    // A model absent from the model list comes back with the "(Generic)" suffix.
    expectResponse(responses[0], {CError(), {"XYZ-9(Generic)"}, {}, RangeKind_Empty, {}}, "generic model");
    expectResponse(responses[1], failed(CError(7, 0, "Invalid data from device DB")), "no serial stored");
    // The failed serial query leaves an empty serial in the database.
    EXPECT_EQ(host.deviceValue("dhDevice_serial"), "");
    // The controller is stopped before the local host goes out of scope.
    m_controller.reset();
}

} // namespace
} // namespace kestrel
