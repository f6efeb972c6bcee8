// The web API of `nvrhost serve`, in-process: the server with the real
// plug-in and the shipped data, against simulated cameras in this process,
// reached over real HTTP with libcurl. Each call, its bad inputs (which
// write nothing to the camera), the token, and writes refused on GET.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/streamingCamera.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/nvrhost/cli.h"
#include "tools/nvrhost/commandTable.h"
#include "tools/nvrhost/serveServer.h"

namespace {

using kestrel::camsim::CCameraSimulator;
using kestrel::nvrhost::CCommandEnv;
using kestrel::nvrhost::CServeServer;
using kestrel::nvrhost::SDeviceOptions;
using kestrel::nvrhost::SGlobalOptions;
using kestrel::nvrhost::SServeOptions;
using kestrel::test::CTempDir;
using Json = nlohmann::json;

constexpr auto kDeadline = std::chrono::seconds(20);

// Holds one HTTP answer. status is the code libcurl reports, or 0 when no response arrived. json()
// parses with exceptions turned off, so a malformed or empty body gives a discarded value and the
// test's comparison fails instead of throwing.
struct SAnswer {
    long status = 0;
    std::string contentType;
    std::string body;
    Json json() const { return Json::parse(body, nullptr, false); }
};

// CURLOPT_WRITEFUNCTION: appends to the answer's body; stops a stream that
// brought `limit` bytes.
struct SSink {
    std::string* body;
    std::size_t limit;
};
// Returning a count other than size * count makes libcurl abort the transfer, so a stream ends as
// soon as the body reaches limit. The chunk that crosses the limit is still appended in full. For
// example, a limit of 20000 with 16384-byte chunks ends holding 32768 bytes.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<SSink*>(user);
    sink->body->append(data, size * count);
    return sink->body->size() >= sink->limit ? 0 : size * count;
}

// One request; `limit` ends a streamed answer once that much came.
SAnswer call(const std::string& method, const std::string& url, const std::string& body = "",
             const std::string& contentType = "application/json", const std::vector<std::string>& headers = {},
             std::size_t limit = SIZE_MAX) {
    SAnswer answer;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    // An empty contentType sends no Content-Type header at all, which is why the GET cases pass
    // "".
    if (!contentType.empty())
        list = curl_slist_append(list, ("Content-Type: " + contentType).c_str());
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    SSink sink{&answer.body, limit};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The verb is sent as given, but a body is attached only for POST and PUT. GET and any other
    // verb go out with no body, whatever `body` holds.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || method == "PUT")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Sixty seconds caps every transfer, including a stream that never reaches its limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // The result is ignored on purpose: a transfer aborted by onWrite still leaves its code,
    // headers and received bytes to read below.
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    // The type string belongs to the handle, so it is copied into the answer before
    // curl_easy_cleanup frees it.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    answer.contentType = type ? type : "";
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

// Polls `check` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& check) {
    // The check runs before any sleep, so a condition already true returns at once. Otherwise it
    // retries every 50 ms for up to kDeadline, about 400 tries.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class ServeApi : public testing::Test {
protected:
    // globalOptions() reads m_dir, and m_env keeps m_out and m_err. Those three members are
    // declared before m_env so they exist when it is built; reordering the fields would break
    // that.
    ServeApi() : m_env(globalOptions(), m_out, m_err) {}

    SGlobalOptions globalOptions() const {
        SGlobalOptions options;
        options.pluginPath = std::string(BRISA_LIB_DIR) + "/libbrisahandler.so";
        options.dataDirectory = BRISA_DATA_DIR;
        // The database lives in this test's temporary folder, so tests never share one, while a
        // server restarted within one test reopens the same file.
        options.dbPath = m_dir.file("host.db");
        return options;
    }

    void serve(std::optional<std::string> token = std::nullopt) {
        SServeOptions options;
        // Port 0 lets the system choose a free port. m_base is therefore built only after start(),
        // from the port the server reports.
        options.port = 0;
        options.token = token;
        // Assigning here builds the new server before the old one is destroyed. The restart test
        // calls m_server.reset() first so only one server touches the database at a time.
        m_server = std::make_unique<CServeServer>(m_env, options);
        m_server->start();
        m_base = "http://127.0.0.1:" + std::to_string(m_server->port());
    }

    // Adds a camera through the API; its address.
    std::string add(const CCameraSimulator& camera) {
        // The camera's address comes from the simulator, not from the response, and serves as the
        // key in every later path.
        const SAnswer added = call("POST", m_base + "/api/cameras",
                                   Json{{"address", camera.address()}, {"user", "admin"}, {"password", "brisa1234"}}
                                       .dump());
        EXPECT_EQ(added.status, 201) << added.body;
        return camera.address();
    }

    std::string api(const std::string& address, const std::string& rest) {
        return m_base + "/api/cameras/" + address + rest;
    }

    // The requests the camera got that changed a setting, but for those of
    // the handler's first connection (the video standard, the profile).
    static std::vector<std::string> writes(CCameraSimulator& camera) {
        // The log is read only after waitSettled, with a five-second bound.
        camera.requestLog().waitSettled(std::chrono::seconds(5));
        std::vector<std::string> sets;
        // rfind with position 0 is a prefix test. Only set requests whose query starts with
        // neither of the two connection-time keys count as writes.
        for (const auto& request : camera.requestLog().entries())
            if ((request.path == "/cgi-bin/set" || request.path == "/cgi-bin/sdk-set") &&
                request.query.rfind("system.configuration.camera_type", 0) != 0 &&
                request.query.rfind("image.encode.current_profile_id", 0) != 0)
                sets.push_back(request.target());
        return sets;
    }

    CTempDir m_dir;
    std::ostringstream m_out;
    std::ostringstream m_err;
    CCommandEnv m_env;
    std::unique_ptr<CServeServer> m_server;
    std::string m_base;
};

// Only the DP-3320Z gets PTZ, and every simulator gets two alarm inputs. The non-RTSP branch is an
// immediately invoked lambda, so both branches of the conditional yield the same unique_ptr type.
std::unique_ptr<CCameraSimulator> camera(const std::string& model, bool rtsp = false) {
    kestrel::camsim::SSimulatorOptions options = kestrel::camsim::test::streamingOptions();
    options.model = model;
    options.hasPtz = model == "DP-3320Z";
    options.alarmInputs = 2;
    options.serveRtsp = rtsp;
    return rtsp ? kestrel::camsim::test::startStreamingCamera(options) : [&] {
        auto made = std::make_unique<CCameraSimulator>(options);
        made->start();
        return made;
    }();
}

TEST_F(ServeApi, CamerasAreAddedListedKeptAndRemoved) {
    auto cam = camera("BX-2120");
    serve();
    EXPECT_EQ(call("GET", m_base + "/api/cameras").json(), Json::parse(R"({"cameras": []})"));
    const std::string address = add(*cam);

    const Json listed = call("GET", m_base + "/api/cameras").json();
    ASSERT_EQ(listed["cameras"].size(), 1u);
    EXPECT_EQ(listed["cameras"][0]["address"], address);
    EXPECT_EQ(listed["cameras"][0]["user"], "admin");
    EXPECT_EQ(listed["cameras"][0]["passwordSet"], true);
    // The password must not appear anywhere in the listing body, not just in the passwordSet
    // field.
    EXPECT_EQ(call("GET", m_base + "/api/cameras").body.find("brisa1234"), std::string::npos);

    const Json identity = call("GET", api(address, "/identify")).json();
    EXPECT_EQ(identity["outcome"], "identified") << identity.dump();

    // A server started again on the same database serves the camera, with
    // its credentials.
    m_server.reset();
    // The second server reads the camera back from the database written by the first one.
    serve();
    EXPECT_TRUE(m_server->registry().load().empty());
    const Json again = call("GET", m_base + "/api/cameras").json();
    ASSERT_EQ(again["cameras"].size(), 1u);
    EXPECT_EQ(call("GET", api(address, "/identify")).json()["outcome"], "identified");

    // After removal the camera is unknown: per-camera calls answer 404 and the list is empty
    // again.
    EXPECT_EQ(call("POST", api(address, "/remove"), "{}").status, 200);
    EXPECT_EQ(call("GET", api(address, "/identify")).status, 404);
    EXPECT_EQ(call("GET", m_base + "/api/cameras").json(), Json::parse(R"({"cameras": []})"));
}

TEST_F(ServeApi, BadInputAnswersAnErrorAndWritesNothing) {
    auto cam = camera("BX-2120");
    serve();
    const std::string address = add(*cam);
    // Each row pairs a request with the status it must get and a text that must appear inside the
    // "error" field of its JSON answer.
    struct SCase {
        const char* method;
        std::string path;
        std::string body;
        std::string contentType;
        long status;
        const char* error;
    };
    const std::string props = "/api/cameras/" + address + "/properties/";
    const SCase cases[] = {
        {"GET", "/api/cameras/10.9.9.9:80/properties", "", "", 404, "unknown camera '10.9.9.9:80'"},
        {"PUT", props + "vpabrightness", R"({"value": "50"})", "application/json", 404,
         "unknown property 'vpabrightness'; did you mean VpaBrightness?"},
        {"PUT", props + "VpaBrightness", R"({"value": "50", "params": {"stream": "0/H264/0"}})",
         "application/json", 400, "stream"},
        {"PUT", props + "VpaBrightness", R"({"params": {"camera": "0"}})", "application/json", 400,
         "\"value\" is missing"},
        {"PUT", props + "VpaBrightness", R"({"value": [1]})", "application/json", 400, "\"value\" must be"},
        {"PUT", props + "VpaBrightness", R"({"value": "50")", "application/json", 400, "not a JSON object"},
        {"PUT", props + "VpaBrightness", "value=50", "application/x-www-form-urlencoded", 415, "JSON body"},
        {"PUT", props + "UnitSerial", R"({"value": "X"})", "application/json", 400, "read-only"},
        {"GET", props + "VpaBrightness/set?value=50", "", "", 404, "no such call"},
        {"GET", "/api/cameras/" + address + "/ptz/move-at?pan=10", "", "", 405, "takes POST, not GET"},
        {"GET", "/api/cameras/" + address + "/remove", "", "", 405, "takes POST"},
        {"POST", "/api/cameras/" + address + "/log", "{}", "application/json", 405, "takes GET"},
        {"POST", "/api/cameras", R"({"address": "http://a:1/x"})", "application/json", 400, "has a path"},
        {"POST", "/api/cameras", R"({"user": "a"})", "application/json", 400, "\"address\" is missing"},
        {"GET", "/api/cameras/" + address + "/streams/0/H265/0", "", "", 400, "H265"},
        {"POST", "/api/cameras/" + address + "/ptz/presets/x/go", "{}", "application/json", 400,
         "the preset number must be a whole number"},
        {"GET", "/api/nothing", "", "", 404, "no such call"},
    };
    // Every case, whatever its status, must answer with application/json and an "error" string.
    // The message is matched by substring, not compared whole.
    for (const SCase& c : cases) {
        const SAnswer answer = call(c.method, m_base + c.path, c.body, c.contentType);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body;
        EXPECT_EQ(answer.contentType, "application/json") << c.path;
        const Json json = answer.json();
        ASSERT_TRUE(json.contains("error")) << c.path << ": " << answer.body;
        EXPECT_NE(json["error"].get<std::string>().find(c.error), std::string::npos)
            << c.path << ": " << json["error"];
    }
    EXPECT_EQ(call("GET", m_base + "/api/cameras/" + address + "/remove").contentType, "application/json");
    // After every refused request the camera must have received no setting writes beyond those of
    // the first connection.
    EXPECT_TRUE(writes(*cam).empty());
}

TEST_F(ServeApi, PropertiesListedReadWrittenAndRefused) {
    auto cam = camera("BX-2120");
    serve();
    const std::string address = add(*cam);

    const Json all = call("GET", api(address, "/properties")).json();
    Json brightness;
    // A linear search by exact name. If VpaBrightness is missing, brightness stays null and the
    // assert below stops the test.
    for (const Json& property : all["properties"])
        if (property["name"] == "VpaBrightness")
            brightness = property;
    ASSERT_FALSE(brightness.is_null()) << all.dump();
    EXPECT_EQ(brightness["type"], "number");
    EXPECT_EQ(brightness["writable"], true);
    EXPECT_EQ(brightness["params"], Json::parse(R"({"camera": "0"})"));
    EXPECT_EQ(brightness["range"], Json::parse(R"({"kind": "stepped", "min": "0", "max": "100", "step": "1"})"));
    EXPECT_EQ(brightness["default"].size(), 1u);
    EXPECT_TRUE(brightness["value"].is_string());

    // The value is sent as the number 70 but is read back as the string "70": values travel as
    // strings in answers.
    const SAnswer written =
        call("PUT", api(address, "/properties/VpaBrightness"), R"({"value": 70, "params": {"camera": "0"}})");
    EXPECT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(written.json()["value"], "70");
    EXPECT_EQ(call("GET", api(address, "/properties/VpaBrightness?camera=0")).json()["value"], "70");
    const std::vector<std::string> sets = writes(*cam);
    // Exactly one write, a /cgi-bin/set on image.color.brightness, must have reached the camera.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].rfind("/cgi-bin/set?image.color.brightness=", 0), 0u) << sets[0];

    // The handler's refusal: its text and code; the camera unchanged.
    const SAnswer refused = call("POST", api(address, "/properties/VpaBrightness"), R"({"value": "999"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["code"], 15) << refused.body;
    EXPECT_TRUE(refused.json()["error"].is_string());
    EXPECT_EQ(writes(*cam).size(), 1u);

    const Json log = call("GET", api(address, "/log?after=0")).json();
    std::string texts;
    for (const Json& line : log["lines"])
        texts += line["text"].get<std::string>() + "\n";
    EXPECT_NE(texts.find("set VpaBrightness:camera=0=70"), std::string::npos) << texts;
    EXPECT_NE(texts.find("refused"), std::string::npos) << texts;
    // "last" marks the newest log line, so asking for lines after it must give an empty list.
    const auto last = log["last"].get<std::uint64_t>();
    EXPECT_TRUE(call("GET", api(address, "/log?after=" + std::to_string(last))).json()["lines"].empty());
}

TEST_F(ServeApi, PtzMovesStopsAndKeepsPresets) {
    auto dome = camera("DP-3320Z");
    serve();
    const std::string address = add(*dome);
    EXPECT_EQ(call("GET", api(address, "/ptz/features")).json()["presets"], true);
    const SAnswer position = call("GET", api(address, "/ptz/position"));
    EXPECT_EQ(position.status, 200) << position.body;
    for (const char* axis : {"pan", "tilt", "zoom"})
        EXPECT_TRUE(position.json()[axis].is_number_integer()) << position.body;
    // The starting pan is read straight from the simulator's state, not through the API, so the
    // move can be seen on the camera itself.
    const int startPan = dome->state().ptz.position().pan;

    EXPECT_EQ(call("POST", api(address, "/ptz/move-at"), R"({"pan": 40, "tilt": 0, "zoom": 0})").status, 200);
    EXPECT_TRUE(eventually([&] { return dome->state().ptz.position().pan != startPan; }));
    EXPECT_EQ(call("POST", api(address, "/ptz/stop"), "{}").status, 200);
    // Checked without polling: the stop call must return only once the simulator has stopped.
    EXPECT_FALSE(dome->state().ptz.isMoving());
    const kestrel::camsim::SPtzTriple stopped = dome->state().ptz.position();

    const SAnswer added = call("POST", api(address, "/ptz/presets"), "{}");
    EXPECT_EQ(added.status, 201) << added.body;
    // The preset is saved at the stopped position. The move-by then changes zoom, and going to the
    // preset must restore that zoom.
    const int preset = added.json()["preset"].get<int>();
    EXPECT_EQ(call("POST", api(address, "/ptz/move-by"), R"({"zoom": 50})").status, 200);
    EXPECT_NE(dome->state().ptz.position().zoom, stopped.zoom);
    const Json presets = call("GET", api(address, "/ptz/presets")).json()["presets"];
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]["preset"], preset);
    EXPECT_EQ(call("POST", api(address, "/ptz/presets/" + std::to_string(preset) + "/go"), "{}").status, 200);
    EXPECT_TRUE(eventually([&] { return dome->state().ptz.position().zoom == stopped.zoom; }));
    EXPECT_EQ(call("POST", api(address, "/ptz/presets/" + std::to_string(preset) + "/remove"), "{}").status, 200);
    EXPECT_TRUE(call("GET", api(address, "/ptz/presets")).json()["presets"].empty());
}

TEST_F(ServeApi, StreamsRunWithTheDriversFiguresAndServeImages) {
    auto cam = camera("VE-4101", true);
    // Motion JPEG from the dome.
    auto dome = camera("DP-3320Z", true);
    serve();
    const std::string address = add(*cam);
    const std::string domeAddress = add(*dome);
    const std::string h264 = api(address, "/streams/0/H264/0");
    EXPECT_EQ(call("GET", h264).json()["running"], false);
    const Json started = call("POST", h264 + "/start", "{}").json();
    EXPECT_EQ(started["held"], true);
    // value("frames", 0) treats a missing field as 0, so polling goes on until more than five
    // frames are counted.
    EXPECT_TRUE(eventually([&] { return call("GET", h264).json().value("frames", 0) > 5; }));
    const Json running = call("GET", h264).json();
    EXPECT_EQ(running["phase"], "streaming");
    EXPECT_GT(running["width"].get<int>(), 0);
    EXPECT_TRUE(running["firstBufferMs"].is_number());
    EXPECT_EQ(call("GET", api(address, "/streams")).json()["streams"].size(), 1u);
    EXPECT_EQ(call("POST", h264 + "/stop", "{}").json()["running"], false);

    // Motion JPEG as a multipart answer, read until two images came.
    const SAnswer live = call("GET", api(domeAddress, "/streams/0/MJPEG/0/live"), "", "", {}, 20000);
    EXPECT_EQ(live.contentType.rfind("multipart/x-mixed-replace; boundary=", 0), 0u) << live.contentType;
    EXPECT_NE(live.body.find("Content-Type: image/jpeg\r\nContent-Length: "), std::string::npos);
    // "\xff\xd8" is the JPEG start-of-image marker, so at least one image began inside the
    // multipart body.
    EXPECT_NE(live.body.find("\xff\xd8"), std::string::npos);
    // Live viewing is refused with 400 on an H264 stream.
    EXPECT_EQ(call("GET", api(address, "/streams/0/H264/0/live")).status, 400);
    // Its viewer went with the client: the stream stops.
    EXPECT_TRUE(
        eventually([&] { return call("GET", api(domeAddress, "/streams/0/MJPEG/0")).json()["running"] == false; }));

    // A snapshot names its stream in the query and comes back as a bare JPEG, not as JSON.
    const SAnswer snapshot = call("GET", api(domeAddress, "/snapshot?stream=0/MJPEG/0"));
    EXPECT_EQ(snapshot.status, 200) << snapshot.body;
    EXPECT_EQ(snapshot.contentType, "image/jpeg");
    EXPECT_EQ(snapshot.body.substr(0, 2), "\xff\xd8");
}

TEST_F(ServeApi, AlarmInputsFollowTheCamera) {
    auto cam = camera("DP-3320Z");
    serve();
    const std::string address = add(*cam);
    auto state = [&](int input) {
        const Json inputs = call("GET", api(address, "/alarms")).json()["inputs"];
        // Until the list has an entry for `input`, a null Json is returned, so eventually() keeps
        // polling instead of indexing past the end.
        return inputs.size() > static_cast<std::size_t>(input) ? inputs[input]["state"] : Json();
    };
    EXPECT_TRUE(eventually([&] { return state(0) == "inactive"; }));
    // The simulator's input 1 is expected to appear at index 0 of the API list, and index 1 must
    // stay inactive.
    cam->setAlarmInput(1, true);
    EXPECT_TRUE(eventually([&] { return state(0) == "active"; }));
    EXPECT_EQ(state(1), "inactive");
}

TEST_F(ServeApi, TokenIsCheckedOnEveryRequest) {
    auto cam = camera("BX-2120");
    serve(std::string("s3cret"));
    const std::string cameras = m_base + "/api/cameras";
    // Without a token, or with a wrong one, even the page at / answers 401.
    EXPECT_EQ(call("GET", cameras).status, 401);
    EXPECT_EQ(call("GET", cameras + "?token=wrong").status, 401);
    EXPECT_EQ(call("GET", m_base + "/").status, 401);
    EXPECT_EQ(call("POST", cameras, Json{{"address", cam->address()}}.dump()).status, 401);
    // The token is accepted either as a Bearer header or as a ?token= query parameter.
    EXPECT_EQ(call("GET", cameras, "", "", {"Authorization: Bearer s3cret"}).status, 200);
    EXPECT_EQ(call("GET", cameras + "?token=s3cret").status, 200);
    EXPECT_EQ(call("GET", m_base + "/?token=s3cret").status, 200);
    EXPECT_EQ(call("GET", cameras + "?token=s3cret").json()["cameras"].size(), 0u);

    // Off loopback, the command refuses to serve without a token.
    std::ostringstream out;
    std::ostringstream err;
    // RunCli, given a non-loopback listen address and no --token, must exit with status 2 before
    // serving.
    const int status = kestrel::nvrhost::RunCli({"serve", "--listen", "0.0.0.0:0", "--db", m_dir.file("other.db")},
                                                out, err);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.str().find("not loopback, needs --token"), std::string::npos) << err.str();
}

TEST_F(ServeApi, PageFilesAreServedAndNothingElse) {
    serve();
    const SAnswer index = call("GET", m_base + "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.contentType, "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("app.js"), std::string::npos);
    EXPECT_EQ(call("GET", m_base + "/app.js").contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(call("GET", m_base + "/style.css").status, 200);
    // An encoded "../" is refused with some 4xx or 5xx code. A file next to the pages but not
    // among them answers 404.
    EXPECT_GE(call("GET", m_base + "/..%2Fpage.gresource.xml").status, 400);
    EXPECT_EQ(call("GET", m_base + "/page.gresource.xml").status, 404);
    // The page root takes GET only, so POST answers 405.
    EXPECT_EQ(call("POST", m_base + "/", "{}").status, 405);
}

} // namespace
