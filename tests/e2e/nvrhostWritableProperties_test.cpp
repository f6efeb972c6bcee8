// Every property a shipped model lists as writable really writes: nvrhost
// (a process per step, as a user runs it) reads the value, writes another
// valid one, and a new process reads the new value back from the simulated
// camera or the host's database. Settings the family has no command for are
// not offered, and writing one answers "Property Not Supported" without a
// request to the camera.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/nvrhostRun.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace test {
namespace {

using camsim::CCameraSimulator;
using Json = nlohmann::json;

const std::string kModelList = std::string(BRISA_DATA_DIR) + "/orvo_model_list.xml";

// The models of the shipped list, as camsim is asked for them, with the OEM
// and model name the handler reports for each.
struct SShippedModel {
    const char* asked;
    const char* oem;
    const char* modelName;
};
const SShippedModel kShippedModels[] = {
    {"BX-2120", "Brisa", "BX-2120"},
    {"DP-3320Z", "Brisa", "DP-3320Z"},
    {"VE-4101", "Brisa", "VE-4101"},
    {"Lumeo LC-212B", "Lumeo", "LC-212B"},
    {"generic", "Brisa", "Generic(Generic)"},
};

// Settings the family has no command for: no shipped profile offers them.
const char* const kWithdrawn[] = {
    "LensFocus",    "LensIris",         "LensWdr",          "VpaRotateImage", "VpaSharpness",
    "VpaBackLightComp", "AudioInputVolume", "DryContactInputActiveState", "PtzPosition", "PtzPanPos",
    "PtzTiltPos",   "PtzZoomPos",
};

// Preset and pattern names are kept per slot, and only a slot the PTZ
// controller defined takes one.
bool isPerSlotName(const std::string& name) {
    return name == "PtzPresetName" || name == "PtzPatternName";
}

// The preset number `nvrhost ptz ... preset add --json` answers.
int addedPreset(const SNvrhostRun& run) {
    const Json answer = Json::parse(run.out, nullptr, false);
    return answer.is_object() && answer.contains("preset") ? answer["preset"].get<int>() : -1;
}

// The first input's streams of each codec, as a "stream" parameter.
const std::vector<std::string>& candidateStreams(const std::string& property) {
    static const std::vector<std::string> video = {"0/H264/0", "0/MJPEG/0"};
    static const std::vector<std::string> audio = {"0/G711mulaw", "0/G711alaw"};
    return property.rfind("Audio", 0) == 0 ? audio : video;
}

// "NAME:p=v,..." for the property's parameters, each 0 but the stream.
std::string propertyArg(const std::string& name, const Json& params, const std::string& stream) {
    std::string arg = name;
    char separator = ':';
    for (const Json& param : params) {
        const std::string p = param.get<std::string>();
        arg += separator + p + "=" + (p == "stream" ? stream : "0");
        separator = ',';
    }
    return arg;
}

// A valid value other than `current`: from the advertised range, or a new
// host name for the camera name (its range is the name's length). Equal to
// `current` when the range offers nothing else.
std::string otherValue(const std::string& name, const Json& answer, const std::string& current) {
    if (name == "CameraName")
        return current == "lobby-cam" ? "yard-cam" : "lobby-cam";
    const Json& range = answer["range"];
    if (range["kind"] == "stepped") {
        const long low = std::stol(range["min"].get<std::string>());
        const long step = std::stol(range["step"].get<std::string>());
        return current == std::to_string(low) ? std::to_string(low + step) : std::to_string(low);
    }
    for (const Json& value : range["values"])
        if (value.get<std::string>() != current)
            return value.get<std::string>();
    return current;
}

class NvrhostShippedModel : public testing::TestWithParam<SShippedModel> {
protected:
    void SetUp() override {
        std::string error;
        const auto list = camsim::readModelListInfo(kModelList, error);
        ASSERT_TRUE(list) << error;
        camsim::SSimulatorOptions options;
        ASSERT_EQ(camsim::chooseModel(*list, GetParam().asked, options), "");
        camsim::applyModelList(*list, options);
        m_camera = std::make_unique<CCameraSimulator>(options);
        m_camera->start();
    }

    SNvrhostRun run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin() + 1, m_camera->address());
        return RunNvrhost(m_dir.file("host.db"), arguments);
    }

    // The JSON answer of a command; its exit status must be `status` when
    // one is given.
    Json runJson(std::vector<std::string> arguments, std::optional<int> status = 0) {
        arguments.push_back("--json");
        const SNvrhostRun r = run(arguments);
        if (status) {
            EXPECT_EQ(r.status, *status) << r.err;
        }
        return Json::parse(r.out, nullptr, false);
    }

    // A preset the PTZ controller stores takes a name, and a new process
    // reads it back; a new name replaces it.
    void expectPresetNamesWritten() {
        const SNvrhostRun added = run({"ptz", "preset", "add", "--json"});
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        const std::string arg = "PtzPresetName:camera=0,preset=" + std::to_string(addedPreset(added));
        for (const char* name : {"Gate", "Yard"}) {
            const SNvrhostRun set = run({"set", arg.substr(0, arg.find(':')) + "=" + name + arg.substr(arg.find(':'))});
            EXPECT_EQ(set.status, 0) << set.out << set.err;
            const Json after = runJson({"get", arg});
            ASSERT_TRUE(after.is_array() && !after.empty()) << after;
            EXPECT_EQ(after[0]["values"], Json::array({name}));
        }
    }

    // The targets the camera was asked for since `from` requests.
    std::vector<std::string> targetsSince(std::size_t from) {
        std::vector<std::string> targets;
        const auto entries = m_camera->requestLog().entries();
        for (std::size_t i = from; i < entries.size(); ++i)
            targets.push_back(entries[i].target());
        return targets;
    }

    CTempDir m_dir;
    std::unique_ptr<CCameraSimulator> m_camera;
};

TEST(NvrhostShippedModels, TheTableCoversTheShippedList) {
    std::string error;
    const auto list = camsim::readModelListInfo(kModelList, error);
    ASSERT_TRUE(list) << error;
    std::set<std::string> listed;
    for (const auto& model : list->models)
        listed.insert(model.isFallback() ? "generic" : model.name);
    std::set<std::string> covered;
    for (const SShippedModel& model : kShippedModels) {
        camsim::SSimulatorOptions options;
        ASSERT_EQ(camsim::chooseModel(*list, model.asked, options), "");
        covered.insert(options.model == camsim::SSimulatorOptions::kGenericModel ? "generic" : options.model);
    }
    EXPECT_EQ(covered, listed);
}

TEST_P(NvrhostShippedModel, ReportsItsOemAndModel) {
    const Json answer = runJson({"get", "UnitOemName", "UnitModelName"});
    ASSERT_TRUE(answer.is_array() && answer.size() == 2) << answer;
    EXPECT_EQ(answer[0]["values"], Json::array({GetParam().oem}));
    EXPECT_EQ(answer[1]["values"], Json::array({GetParam().modelName}));
}

TEST_P(NvrhostShippedModel, EveryWritablePropertyWritesAndReadsBack) {
    const Json listed = runJson({"properties"});
    ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed;
    int written = 0;
    for (const Json& property : listed) {
        const std::string name = property["name"];
        EXPECT_EQ(std::count(std::begin(kWithdrawn), std::end(kWithdrawn), name), 0) << name << " is offered";
        if (!property["writable"].get<bool>())
            continue;
        SCOPED_TRACE(name);
        if (isPerSlotName(name)) {
            ASSERT_EQ(name, "PtzPresetName") << "no shipped model records patterns";
            expectPresetNamesWritten();
            ++written;
            continue;
        }
        // A per-stream setting may not exist for every codec: the first
        // stream that has it.
        std::string arg;
        Json before;
        for (const std::string& stream : candidateStreams(name)) {
            arg = propertyArg(name, property["params"], stream);
            const Json answer = runJson({"get", arg}, std::nullopt);
            if (answer.is_array() && !answer.empty() && !answer[0].contains("error")) {
                before = answer[0];
                break;
            }
        }
        ASSERT_FALSE(before.is_null()) << arg << " cannot be read";
        const std::string current = before["values"][0];
        const std::string wanted = otherValue(name, before, current);

        const SNvrhostRun set = run({"set", arg.substr(0, arg.find(':')) + "=" + wanted +
                                               (arg.find(':') == std::string::npos ? "" : arg.substr(arg.find(':')))});
        EXPECT_EQ(set.status, 0) << set.out << set.err;
        const Json after = runJson({"get", arg});
        ASSERT_TRUE(after.is_array() && !after.empty()) << after;
        EXPECT_EQ(after[0]["values"], Json::array({wanted})) << "was " << current;
        ++written;
    }
    EXPECT_GT(written, 0);
}

// The settings withdrawn from the profiles: refused on write, and nothing
// but the controller's own start-up requests (and a read of the head's
// position, where it reports one) reaches the camera.
TEST_P(NvrhostShippedModel, SettingsWithoutACommandAreRefusedWithoutARequest) {
    const std::set<std::string> startUp = {
        "/cgi-bin/get?system.information.model_name", "/cgi-bin/get?system.information.serial_number",
        "/cgi-bin/get?system.configuration.camera_type", "/cgi-bin/set?system.configuration.camera_type=pal",
        "/cgi-bin/get?image.encode.current_profile_id", "/cgi-bin/set?image.encode.current_profile_id=1"};
    for (const char* name : kWithdrawn) {
        SCOPED_TRACE(name);
        const std::string param = std::string(name).rfind("AudioInput", 0) == 0 ||
                                          std::string(name).rfind("DryContact", 0) == 0
                                      ? "input=0"
                                      : "camera=0";
        const std::size_t from = m_camera->requestLog().size();
        const Json answer = runJson({"set", std::string(name) + "=1:" + param}, 1);
        ASSERT_TRUE(answer.is_array() && !answer.empty()) << answer;
        EXPECT_EQ(answer[0]["error"],
                  Json::parse(R"({"code": 3, "origin": 3, "text": "Property Not Supported"})"));
        // A head that reports its position is read (set reads the current
        // value first); nothing is written.
        const bool positionRead = std::string(name) == "PtzPosition";
        for (const std::string& target : targetsSince(from))
            EXPECT_TRUE(startUp.count(target) == 1 || (positionRead && target == "/cgi-bin/get?pt.position")) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, NvrhostShippedModel, testing::ValuesIn(kShippedModels));

} // namespace
} // namespace test
} // namespace kestrel
