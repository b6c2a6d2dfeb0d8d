/*
 * Checks the request that reports a user name to the count server, using a loopback server that
 * records what it gets. Settings made for that server's port direct the real client to it, so the
 * request line, headers and body are read as they arrived. Further tests cover a slow server, a
 * stop, an error reply and settings under which no request goes out. The last one compares the
 * current user's name with what the system reports.
 */
#include "services/usage_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "services/http_client.h"
#include "tests/support/http_test_server.h"

namespace tolvin {
namespace {

using testing::HttpReply;
using testing::HttpTestServer;

// Points the settings at the test server's own port and leaves the rest at their defaults, under
// which the count is sent.
AppSettings SettingsFor(const HttpTestServer& server) {
    AppSettings settings;
    settings.UpdateServerHost = "127.0.0.1:" + std::to_string(server.Port());
    return settings;
}

TEST(SendUsageCount, PostsTheEncodedUserNameToTheCountPath) {
    HttpTestServer server;
    server.ServePath("/api/vantrelcount.php", HttpReply::Ok("counted"));
    SendUsageCount(SettingsFor(server), "ab");

    ASSERT_TRUE(server.WaitForRequests(1));
    const auto request = server.Requests().front();
    EXPECT_EQ(request.RequestLine, "POST /api/vantrelcount.php HTTP/1.1");
    EXPECT_EQ(request.Body, "UserName=%61%62");
    // The headers are read by position, so their order is part of the check. The length is 9 for
    // "UserName=" plus 6 for the two escaped letters, 15 in all.
    EXPECT_EQ(request.HeaderLines.at(4), "Host: 127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(request.HeaderLines.at(5), "Content-Length: 15");
}

// The count is a courtesy: a server that never answers must not hold up the end of a job
// for the 20 s a download may stall, and a stop (Ctrl-C, a closed window) ends it at once.
TEST(SendUsageCount, ASilentServerHoldsTheJobOnlyBrieflyAndAStopEndsItAtOnce) {
    using Clock = std::chrono::steady_clock;
    HttpTestServer server;
    HttpReply silent = HttpReply::Ok("late");
    // Longer than every limit below, so neither call can end because the answer came.
    silent.DelayBeforeAnswer = std::chrono::seconds(30);
    server.ServePath("/api/vantrelcount.php", silent);

    auto start = Clock::now();
    SendUsageCount(SettingsFor(server), "ab");
    const auto unstopped = Clock::now() - start;
    EXPECT_LT(unstopped, std::chrono::seconds(8));
    // The lower bound shows that the call was held up by the silent server; a request that failed
    // at once would also pass the upper one.
    EXPECT_GE(unstopped, std::chrono::seconds(3)) << "it did wait for the server";

    // Declared before the thread, which holds a reference to it; the join below comes before it
    // goes out of scope.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    start = Clock::now();
    SendUsageCount(SettingsFor(server), "ab", [&] { return stop.load(); });
    const auto stopped = Clock::now() - start;
    // Joined after the time is taken, so the thread's own end does not count in the measurement.
    stopper.join();
    // The stop comes at 300 ms, and the limit lies below the 3 s an unstopped call takes at least,
    // so only a call that noticed the stop can pass.
    EXPECT_LT(stopped, std::chrono::milliseconds(2500));
}

TEST(SendUsageCount, NonAsciiNameIsEncodedInTheLocaleCharset) {
    HttpTestServer server;
    const std::string name = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三
    SendUsageCount(SettingsFor(server), name);

    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests().front().Body, "UserName=" + http::UrlEncode(name));
}

TEST(SendUsageCount, FailingServerIsIgnored) {
    HttpTestServer server;
    server.QueueReply(HttpReply::WithStatus(500, "Internal Server Error"));
    SendUsageCount(SettingsFor(server), "ab");
    // The request did arrive, and the 500 reply reached the caller neither as an exception nor as
    // a result.
    EXPECT_TRUE(server.WaitForRequests(1));
}

// Each case is followed by one count that is sent, so exactly one request proves the first
// sent nothing.
TEST(SendUsageCount, NothingIsSentWhenTurnedOffOrWithoutHost) {
    for (const bool turnedOff : {true, false}) {
        SCOPED_TRACE(turnedOff ? "turned off" : "no host");
        HttpTestServer server;
        AppSettings quiet = SettingsFor(server);
        if (turnedOff) {
            quiet.SendUsageCount = false;
        } else {
            quiet.UpdateServerHost.clear();
        }
        // The calls run one after the other, so a first count that was sent would make two
        // requests, and its body would not match the second name.
        SendUsageCount(quiet, "first");
        SendUsageCount(SettingsFor(server), "second");

        ASSERT_TRUE(server.WaitForRequests(1));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().Body, "UserName=" + http::UrlEncode("second"));
    }
}

TEST(CurrentUserName, IsTheLoginNameOfTheRunningUser) {
    std::FILE* pipe = ::popen("id -un", "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    // The result is kept and the pipe closed before the assertion, which may leave the test early.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    std::string expected = line;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    // The command's output ends in a newline, removed above, so the name must match without one.
    EXPECT_EQ(CurrentUserName(), expected);
}

}  // namespace
}  // namespace tolvin
