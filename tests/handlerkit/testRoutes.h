// The paths the asynchronous HTTP tests ask the loopback test server for:
//   /status/N  answers status N with the body "status N"
//   /echo      answers 200 with the request body
//   /auth      answers 200 for Basic "user:secret", else 401
//   /slow      answers 200 "slow" after kSlowAnswer
//   /hang      never answers
//   anything else answers 200 with "<METHOD> <path>"
// Tests tag their requests with a distinct query to find them in the
// server's log.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/soupTestServer.h"

namespace testhttp {

using kestrel::test::CSoupTestServer;
using SRequest = CSoupTestServer::SLogged;

const std::chrono::milliseconds kSlowAnswer(150);
const char kAuthUser[] = "user";
const char kAuthPassword[] = "secret";
// kAuthUser and kAuthPassword as Basic credentials.
const char kAuthBasic[] = "Basic dXNlcjpzZWNyZXQ=";

inline CSoupTestServer::SReply Text(unsigned status, const std::string& body) {
    CSoupTestServer::SReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

inline void AddTestRoutes(CSoupTestServer& server) {
    server.setFallback([](const SRequest& request) {
        if (request.path.rfind("/status/", 0) == 0) {
            const auto status = static_cast<unsigned>(std::atoi(request.path.c_str() + 8));
            return Text(status, "status " + std::to_string(status));
        }
        return Text(200, request.method + " " + request.path);
    });
    server.setResponder("/echo", [](const SRequest& request) { return Text(200, request.body); });
    server.setResponder("/auth", [](const SRequest& request) {
        return request.header("authorization") == kAuthBasic ? Text(200, "welcome") : Text(401, "denied");
    });
    CSoupTestServer::SReply slow = Text(200, "slow");
    slow.delay = kSlowAnswer;
    server.setReply("/slow", slow);
    CSoupTestServer::SReply hang;
    hang.hold = true;
    server.setReply("/hang", hang);
}

} // namespace testhttp
