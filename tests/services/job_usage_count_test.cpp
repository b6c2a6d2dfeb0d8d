// The pre-install job's usage count, sent for real to a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "engine/job/preinstall_job.h"
#include "engine/rom/job_events.h"
#include "services/app_settings.h"
#include "services/event_lines.h"
#include "services/http_client.h"
#include "services/usage_count.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;

// Notes, for every line, how many requests the server had seen when the line was sent.
class RequestCountingSink : public JobEventSink {
public:
    explicit RequestCountingSink(const HttpTestServer& server) : server_(server) {}
    void Report(const JobEvent& event) override {
        if (auto line = LineFor(event)) seen_.emplace_back(*line, server_.Requests().size());
    }
    std::vector<std::pair<std::string, size_t>> seen_;

private:
    const HttpTestServer& server_;
};

TEST(JobUsageCount, ArrivesOnceAfterTheLastRomLineAndBeforeTheFinalLine) {
    TempDir dir;
    HttpTestServer server;
    AppSettings settings;
    settings.UpdateServerHost = "127.0.0.1:" + std::to_string(server.Port());

    JobInputs inputs;
    WriteFile(dir.File("a.apk"), "a");
    inputs.PackagePaths = {dir.Path() + "a.apk"};
    WriteFile(dir.File("bad.zip"), "not an archive");
    inputs.RomPaths = {MakeRom(dir.Path() + "good.zip", {}), dir.Path() + "bad.zip"};

    RequestCountingSink sink(server);
    const std::string user = "测试 user";
    PreinstallJob(
        RealWorkspace(dir.Path() + "ws/"), inputs, sink, [&] { SendUsageCount(settings, user); },
        nullptr, 0);

    ASSERT_EQ(server.Requests().size(), 1u);
    const auto request = server.Requests()[0];
    EXPECT_EQ(request.RequestLine, "POST /api/vantrelcount.php HTTP/1.1");
    EXPECT_EQ(request.Body, "UserName=" + http::UrlEncode(user));
    ASSERT_GE(sink.seen_.size(), 3u);
    // Every ROM's line came before it, in whichever order the ROMs ended; the summary follows
    // the final line.
    for (const std::string rom : {"ROM包bad.zip不是一个被支持的ROM格式或者文件已损坏。",
                                  "ROM包good.zip处理成功。"}) {
        const auto seen = std::find_if(sink.seen_.begin(), sink.seen_.end(),
                                       [&rom](const auto& line) { return line.first == rom; });
        ASSERT_NE(seen, sink.seen_.end()) << rom;
        EXPECT_EQ(seen->second, 0u) << rom;
    }
    const auto& final = sink.seen_[sink.seen_.size() - 2];
    EXPECT_EQ(final.first, "处理已完成，新ROM包保存在NewRom文件夹中。");
    EXPECT_EQ(final.second, 1u);
}

}  // namespace
}  // namespace tolvin
