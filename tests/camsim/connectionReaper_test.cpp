// The connection reaper on both ends of real sockets: a connection whose
// peer closed is closed and forgotten, one whose peer is still there or
// left a request unread is kept; and, through the camera's HTTP server,
// the connections its clients closed do not stay open.
#include "tools/camsim/connectionReaper.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/camsim/curlClient.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace camsim {
namespace {

struct SPeerCase {
    const char* name;
    const char* sent;  // what the peer sends before it closes or not
    bool peerCloses;
    bool closed;  // the reaper closes our end
};

void PrintTo(const SPeerCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionReaperTest : public ::testing::TestWithParam<SPeerCase> {};

TEST_P(ConnectionReaperTest, ClosesOnlyAConnectionWhosePeerIsGoneWithNothingUnread) {
    const SPeerCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    GSocket* ours = g_socket_new_from_fd(ends[0], nullptr);
    ASSERT_NE(ours, nullptr);
    if (*c.sent != '\0') {
        ASSERT_GT(write(ends[1], c.sent, strlen(c.sent)), 0);
    }
    if (c.peerCloses) {
        close(ends[1]);
    }
    CConnectionReaper reaper;
    reaper.follow(ours);
    reaper.follow(ours);
    EXPECT_EQ(reaper.reap(), c.closed ? 1u : 0u);
    EXPECT_EQ(g_socket_is_closed(ours), c.closed);
    // A closed connection is forgotten: nothing is closed twice.
    EXPECT_EQ(reaper.reap(), 0u);
    if (!c.peerCloses) {
        close(ends[1]);
    }
    reaper.stop();
    g_object_unref(ours);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ConnectionReaperTest,
    ::testing::Values(SPeerCase{"PeerClosed", "", true, true}, SPeerCase{"PeerStillThere", "", false, false},
                      SPeerCase{"RequestLeftUnread", "GET / HTTP/1.1\r\n", true, false}));

std::size_t openFiles() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Each request on a connection of its own, closed by the client after the
// answer: the camera's ends close too, within a few rounds of the reaper.
TEST(ConnectionReaperServerTest, ConnectionsTheirClientsClosedDoNotStayOpen) {
    SSimulatorOptions options;
    options.auth = EAuthScheme::None;
    CCameraSimulator camera(options);
    camera.start();
    const std::size_t before = openFiles();
    for (int i = 0; i < 10; ++i) {
        test::CCurlClient client;
        EXPECT_EQ(client.get(camera.baseUrl() + "cgi-bin/get?image.color.hue").status, 200);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10 * CConnectionReaper::kInterval;
    while (openFiles() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(CConnectionReaper::kInterval / 10);
    }
    EXPECT_LE(openFiles(), before);
}

} // namespace
} // namespace camsim
} // namespace kestrel
