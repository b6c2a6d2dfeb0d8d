#include "build_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_ops.h"
#include "http_test_server.h"
#include "minisign_fixture.h"
#include "temp_dir.h"

namespace tolvin {
namespace {

using testing::HttpReply;
using testing::HttpTestServer;
using testing::ReadFile;
using testing::ReplyAction;
using testing::TempDir;
using testing::WriteFile;

// A build served with its signature, the way the update server publishes one.
class BuildDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = testing::MakeMinisignKeyPair(keys_.Path(), "trusted");
        ASSERT_FALSE(key_.PublicKeyLine.empty());
        build_ = "#!/bin/sh\n" + std::string(2490, 'x');  // 2500 bytes
        Publish("/soft/tolvin", build_, key_);
    }

    // Serves content at path, with HEAD and GET, and its signature by key at path.minisig.
    void Publish(const std::string& path, const std::string& content,
                 const testing::MinisignKeyPair& key) {
        const std::string file = keys_.File("published");
        WriteFile(file, content);
        ASSERT_TRUE(testing::MinisignSign(key, file));
        HttpReply reply = HttpReply::Ok(content);
        reply.PieceSize = 1024;
        reply.PieceDelay = std::chrono::milliseconds(5);
        server_.ServePath(path, reply);
        server_.ServePath(path + ".minisig", HttpReply::Ok(ReadFile(file + ".minisig")));
    }

    std::string Address(const std::string& path = "/soft/tolvin") const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
    }
    std::string Target() const { return program_.Path() + "tolvin_new"; }

    bool Download(const std::string& address, const std::string& trustedKey) {
        BuildDownloadCallbacks callbacks;
        callbacks.LengthKnown = [this](std::int32_t length) { lengths_.push_back(length); };
        callbacks.Progress = [this](std::int64_t stored) { positions_.push_back(stored); };
        return DownloadVerifiedBuild(address, Target(), trustedKey, callbacks, {2, 5});
    }

    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : server_.Requests()) lines.push_back(request.RequestLine);
        return lines;
    }

    TempDir keys_;
    TempDir program_;
    HttpTestServer server_;
    testing::MinisignKeyPair key_;
    std::string build_;
    std::vector<std::int32_t> lengths_;
    std::vector<std::int64_t> positions_;
};

TEST_F(BuildDownloadTest, StoresAVerifiedBuildAsAnExecutable) {
    ASSERT_TRUE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(ReadFile(Target()), build_);
    struct stat info {};
    ASSERT_EQ(stat(Target().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_FALSE(PathExists(Target() + ".minisig"));
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{"HEAD /soft/tolvin HTTP/1.1", "GET /soft/tolvin HTTP/1.1",
                                        "GET /soft/tolvin.minisig HTTP/1.1"}));
    for (const auto& request : server_.Requests()) {
        EXPECT_NE(std::find(request.HeaderLines.begin(), request.HeaderLines.end(),
                            "Host: 127.0.0.1:" + std::to_string(server_.Port())),
                  request.HeaderLines.end());
    }
}

TEST_F(BuildDownloadTest, ReportsTheLengthAndEveryStoredPiece) {
    ASSERT_TRUE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(lengths_, std::vector<std::int32_t>{2500});
    ASSERT_GE(positions_.size(), 3u);
    EXPECT_EQ(positions_.back(), 2500);
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        const std::int64_t before = i == 0 ? 0 : positions_[i - 1];
        EXPECT_GT(positions_[i], before);
        EXPECT_LE(positions_[i] - before, 1024);
    }
}

TEST_F(BuildDownloadTest, NothingIsAskedWithoutAKeyOrAPlainHttpAddress) {
    EXPECT_FALSE(Download(Address(), ""));
    const std::string rest = "127.0.0.1:" + std::to_string(server_.Port()) + "/soft/tolvin";
    for (const std::string& address :
         {"https://" + rest, "HTTP://" + rest, std::string(), "http://" + rest.substr(0, 9)}) {
        EXPECT_FALSE(Download(address, key_.PublicKeyLine)) << address;
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_FALSE(PathExists(Target()));
}

TEST_F(BuildDownloadTest, HeadWithoutLengthFailsBeforeAnyFileIsWritten) {
    server_.QueueReply(HttpReply::HeadWithoutLength());
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    server_.QueueReply(HttpReply::HeadWithLength("0"));
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(server_.Requests().size(), 2u);
    EXPECT_FALSE(PathExists(Target()));
    EXPECT_TRUE(lengths_.empty());
}

TEST_F(BuildDownloadTest, BrokenOffDownloadFailsAndIsNeverMadeExecutable) {
    server_.QueueReply(HttpReply::HeadWithLength("2500"));
    HttpReply broken = HttpReply::Ok(build_);
    broken.Action = ReplyAction::DropMidBody;
    broken.DropAfterBodyBytes = 1500;
    server_.QueueReply(broken);
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(server_.Requests().size(), 2u);  // no signature asked for
    struct stat info {};
    if (stat(Target().c_str(), &info) == 0) {
        EXPECT_EQ(info.st_mode & 0111, 0u);
    }
}

TEST_F(BuildDownloadTest, BadOrMissingSignatureDeletesTheBuild) {
    const auto other = testing::MakeMinisignKeyPair(keys_.Path(), "other");
    Publish("/by-other", build_, other);
    EXPECT_FALSE(Download(Address("/by-other"), key_.PublicKeyLine));
    EXPECT_FALSE(PathExists(Target()));
    EXPECT_FALSE(PathExists(Target() + ".minisig"));

    server_.ServePath("/unsigned", HttpReply::Ok(build_));
    EXPECT_FALSE(Download(Address("/unsigned"), key_.PublicKeyLine));
    EXPECT_FALSE(PathExists(Target()));

    // The signature of the published build does not cover a changed one.
    server_.ServePath("/changed", HttpReply::Ok(build_ + "\nrm -rf ~\n"));
    server_.ServePath("/changed.minisig", HttpReply::Ok(ReadFile(keys_.File("published.minisig"))));
    EXPECT_FALSE(Download(Address("/changed"), key_.PublicKeyLine));
    EXPECT_FALSE(PathExists(Target()));
}

TEST(CanStoreNewBuildTest, TellsWhetherTheProgramFolderTakesAFile) {
    TempDir dir;
    EXPECT_TRUE(CanStoreNewBuild(dir.Path() + "tolvin_new"));
    EXPECT_FALSE(CanStoreNewBuild(dir.Path() + "missing/tolvin_new"));
    // Not even the super-user can create files here.
    EXPECT_FALSE(CanStoreNewBuild("/proc/tolvin_new"));
}

}  // namespace
}  // namespace tolvin
