/*
 * Runs DownloadVerifiedBuild against a local HTTP server and judges it by what remains in the
 * program folder, which requests arrived and what the callbacks reported. The fixture publishes a
 * 2500-byte build with a genuine minisign signature, so a plain Download() succeeds. Tests of
 * failures then either publish something else or queue replies, which answer the next requests in
 * order, ahead of the published paths. A successful download asks HEAD, then GET for the build,
 * then GET for its signature, so the number of requests tells how far a refused one got.
 */
#include "update/build_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/os/file_ops.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/update/minisign_fixture.h"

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
        // The pair comes from running the minisign program, and an empty key line means that run
        // failed. The fatal assert in SetUp then keeps the test body from running.
        key_ = testing::MakeMinisignKeyPair(keys_.Path(), "trusted");
        ASSERT_FALSE(key_.PublicKeyLine.empty());
        build_ = "#!/bin/sh\n" + std::string(2490, 'x');  // 2500 bytes
        Publish("/soft/tolvin", build_, key_);
    }

    // Serves content at path, with HEAD and GET, and its signature by key at path.minisig.
    void Publish(const std::string& path, const std::string& content,
                 const testing::MinisignKeyPair& key,
                 const std::string& trustedComment = testing::kBuild111Comment) {
        // Each call overwrites this one scratch file and its .minisig, so afterwards they hold the
        // most recent publication.
        const std::string file = keys_.File("published");
        WriteFile(file, content);
        // A failed assert here returns from Publish alone: a test body that called it runs on,
        // with nothing newly served at the path.
        ASSERT_TRUE(testing::MinisignSign(key, file, false, trustedComment));
        HttpReply reply = HttpReply::Ok(content);
        // 2500 bytes split this way are 1024, 1024 and 452, so the build arrives in several steps
        // and progress can be seen to rise.
        reply.PieceSize = 1024;
        reply.PieceDelay = std::chrono::milliseconds(5);
        server_.ServePath(path, reply);
        server_.ServePath(path + ".minisig", HttpReply::Ok(ReadFile(file + ".minisig")));
    }

    std::string Address(const std::string& path = "/soft/tolvin") const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
    }
    std::string Target() const { return program_.Path() + "tolvin_new"; }

    // The default version matches kBuild111Comment, which Publish signs with by default. lengths_
    // and positions_ are not cleared between calls, so a test that downloads several times sees
    // the reports of all its calls together.
    bool Download(const std::string& address, const std::string& trustedKey,
                  int offeredVersion = 111) {
        BuildDownloadCallbacks callbacks;
        callbacks.LengthKnown = [this](std::int32_t length) { lengths_.push_back(length); };
        callbacks.Progress = [this](std::int64_t stored) { positions_.push_back(stored); };
        return DownloadVerifiedBuild(address, offeredVersion, Target(), trustedKey, callbacks,
                                     {2, 5});
    }

    // Every name in the program folder, hidden ones too.
    std::vector<std::string> ProgramFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(program_.Path())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives names in no particular order; sorting makes the comparison with
        // a fixed list dependable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // An earlier verified build the user never got round to starting.
    void PlaceEarlierBuild() {
        WriteFile(Target(), kEarlierBuild);
        ASSERT_EQ(chmod(Target().c_str(), 0755), 0);
    }
    // The list must hold this one name, so a temporary file left beside the build fails the check
    // as well. Names and bytes are compared, not the mode.
    void ExpectEarlierBuildUntouched() const {
        EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"tolvin_new"});
        EXPECT_EQ(ReadFile(Target()), kEarlierBuild);
    }

    static inline const std::string kEarlierBuild = "#!/bin/sh\necho earlier build\n";

    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : server_.Requests()) lines.push_back(request.RequestLine);
        return lines;
    }

    TempDir keys_;
    // Kept apart from keys_, because key files, the scratch build and its signature would
    // otherwise turn up in ProgramFolder().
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
    // The mask drops the file type bits of st_mode and leaves the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"tolvin_new"});
    // The order matters as well as the set: the length is known before the body is fetched, and
    // the signature is asked for after the build.
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{"HEAD /soft/tolvin HTTP/1.1", "GET /soft/tolvin HTTP/1.1",
                                        "GET /soft/tolvin.minisig HTTP/1.1"}));
    // The Host header has to carry the port too, since the test server does not listen on the HTTP
    // default port.
    for (const auto& request : server_.Requests()) {
        EXPECT_NE(std::find(request.HeaderLines.begin(), request.HeaderLines.end(),
                            "Host: 127.0.0.1:" + std::to_string(server_.Port())),
                  request.HeaderLines.end());
    }
}

TEST_F(BuildDownloadTest, ReportsTheLengthAndARisingTotalEndingAtTheLength) {
    ASSERT_TRUE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(lengths_, std::vector<std::int32_t>{2500});
    ASSERT_FALSE(positions_.empty());
    EXPECT_EQ(positions_.back(), 2500);
    // adjacent_find with greater_equal looks for a neighbouring pair whose left value is not
    // smaller. Reports of 1024, 1024, 2500 would be caught at the first pair, so reaching end()
    // proves a strictly rising series.
    EXPECT_EQ(std::adjacent_find(positions_.begin(), positions_.end(), std::greater_equal<>()),
              positions_.end());
    EXPECT_GT(positions_.front(), 0);
}

// Each report becomes an event for the download window: a build of several MiB arriving in
// 1 KiB pieces gives a handful of reports a second, not one per piece, and the last one is
// the whole build.
TEST_F(BuildDownloadTest, LargeBuildIsReportedAtTheEyesRateAndEndsAtItsLength) {
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    std::string big = "#!/bin/sh\n";
    big.resize(kSize, 'x');
    Publish("/soft/big", big, key_);
    // Publish supplies the signature; its reply for the build is then replaced. At 5 ms a piece, 1
    // KiB pieces would make 4096 pauses, about 20 s, while 64 KiB pieces make 64, about a third of
    // a second.
    HttpReply reply = HttpReply::Ok(big);
    reply.PieceSize = 64 * 1024;
    reply.PieceDelay = std::chrono::milliseconds(5);
    server_.ServePath("/soft/big", reply);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Download(Address("/soft/big"), key_.PublicKeyLine));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    EXPECT_EQ(ReadFile(Target()), big);
    ASSERT_FALSE(positions_.empty());
    EXPECT_EQ(positions_.back(), static_cast<std::int64_t>(kSize));
    EXPECT_EQ(std::adjacent_find(positions_.begin(), positions_.end(), std::greater_equal<>()),
              positions_.end());
    // At most one report per 50 ms of the download, the first and the final one besides.
    EXPECT_LE(positions_.size(), static_cast<std::size_t>(elapsed.count() / 50 + 2))
        << elapsed.count() << " ms";
    // A bound that does not depend on the clock: 4 MiB is 4096 KiB, and a sixteenth of that is 256
    // reports. On a slow machine the time-based bound above grows, but this one stays.
    EXPECT_LT(positions_.size(), kSize / 1024 / 16);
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

// The queued reply answers the HEAD. Two downloads making two requests in total shows that neither
// went on to the GET, and a length of zero is refused just like a missing one, before LengthKnown
// is called.
TEST_F(BuildDownloadTest, HeadWithoutLengthFailsBeforeAnyFileIsWritten) {
    server_.QueueReply(HttpReply::HeadWithoutLength());
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    server_.QueueReply(HttpReply::HeadWithLength("0"));
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(server_.Requests().size(), 2u);
    EXPECT_FALSE(PathExists(Target()));
    EXPECT_TRUE(lengths_.empty());
}

TEST_F(BuildDownloadTest, BrokenOffDownloadLeavesNothingBehind) {
    server_.QueueReply(HttpReply::HeadWithLength("2500"));
    HttpReply broken = HttpReply::Ok(build_);
    broken.Action = ReplyAction::DropMidBody;
    // The HEAD promised 2500 bytes and the connection drops after 1500, so the missing 1000 have
    // to be noticed. ProgramFolder() lists hidden names too, which would reveal a partial file
    // under a temporary name.
    broken.DropAfterBodyBytes = 1500;
    server_.QueueReply(broken);
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(server_.Requests().size(), 2u);  // no signature asked for
    EXPECT_TRUE(ProgramFolder().empty());
}

// The part of a broken download was once written into an existing "_new" file, keeping that
// file's execute bits: an unverified executable.
TEST_F(BuildDownloadTest, BrokenOffDownloadLeavesAnEarlierBuildAsItWas) {
    PlaceEarlierBuild();
    server_.QueueReply(HttpReply::HeadWithLength("2500"));
    HttpReply broken = HttpReply::Ok(build_);
    broken.Action = ReplyAction::DropMidBody;
    broken.DropAfterBodyBytes = 1500;
    server_.QueueReply(broken);
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    ExpectEarlierBuildUntouched();
}

// The name list shows that the new build took over the old name and that nothing used on the way
// was left beside it.
TEST_F(BuildDownloadTest, VerifiedBuildReplacesAnEarlierOne) {
    PlaceEarlierBuild();
    ASSERT_TRUE(Download(Address(), key_.PublicKeyLine));
    EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"tolvin_new"});
    EXPECT_EQ(ReadFile(Target()), build_);
}

// A signature only says who signed a file; its trusted comment says which build it is.
TEST_F(BuildDownloadTest, SignedFileOfAnotherBuildOrProgramIsRefused) {
    PlaceEarlierBuild();
    // Both files are properly signed with the trusted key, so the signature alone would pass. One
    // names the right program with build 100 instead of 111, the other the right number with a
    // different program.
    Publish("/old", "#!/bin/sh\necho build 100\n", key_, "tolvin 100");
    Publish("/other", "#!/bin/sh\necho other tool\n", key_, "othertool 111");
    for (const std::string path : {"/old", "/other"}) {
        EXPECT_FALSE(Download(Address(path), key_.PublicKeyLine)) << path;
        ExpectEarlierBuildUntouched();
    }
    // The served build is build 111; offered as 112 it is refused all the same.
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine, 112));
    ExpectEarlierBuildUntouched();
}

TEST_F(BuildDownloadTest, NoNewerVersionAsksNothing) {
    // 111 is accepted in the tests above, so 110 sits just below the boundary. Zero and negative
    // versions are refused the same way, before even the HEAD is sent.
    for (const int version : {110, 0, -1}) {
        EXPECT_FALSE(Download(Address(), key_.PublicKeyLine, version)) << version;
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(BuildDownloadTest, BodyLongerThanAnnouncedIsRefusedAndRemoved) {
    struct Case {
        const char* Name;
        bool AnnouncesItsLength;
    };
    // HEAD promises 1000 bytes but the body has 2500. In the first case the GET's own
    // Content-Length already contradicts the HEAD; in the second there is none, so the excess
    // shows only while bytes arrive.
    for (const Case& c : {Case{"announced", true}, Case{"unannounced", false}}) {
        server_.QueueReply(HttpReply::HeadWithLength("1000"));
        HttpReply tooLong = HttpReply::Ok(build_);
        tooLong.AddContentLength = c.AnnouncesItsLength;
        server_.QueueReply(tooLong);
        EXPECT_FALSE(Download(Address(), key_.PublicKeyLine)) << c.Name;
        EXPECT_TRUE(ProgramFolder().empty()) << c.Name;
    }
    // Two cases with one HEAD and one GET each make four requests.
    EXPECT_EQ(server_.Requests().size(), 4u);  // no signature asked for
    // Progress must not run past the announced length, even though more bytes were on offer. No
    // reports at all would also be fine here.
    for (const std::int64_t position : positions_) EXPECT_LE(position, 1000);
}

TEST_F(BuildDownloadTest, OversizedSignatureIsRefused) {
    server_.ServePath("/soft/tolvin.minisig", HttpReply::Ok(std::string(17 * 1024, 'A')));
    // The build itself is intact and has been fetched by the time the signature is asked for, so
    // the refusal must also remove what was already stored.
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    EXPECT_TRUE(ProgramFolder().empty());
}

TEST_F(BuildDownloadTest, NegativeLengthAsksNoBuild) {
    server_.QueueReply(HttpReply::HeadWithLength("-2500"));
    EXPECT_FALSE(Download(Address(), key_.PublicKeyLine));
    // The one request is the HEAD: a negative length ends the download before the build is asked
    // for.
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(lengths_.empty());
}

TEST_F(BuildDownloadTest, BadOrMissingSignatureDeletesTheBuild) {
    // The second pair gets its own name because both are written into the same folder. The bytes
    // served at /by-other are the genuine build, so only the signing key differs.
    const auto other = testing::MakeMinisignKeyPair(keys_.Path(), "other");
    Publish("/by-other", build_, other);
    EXPECT_FALSE(Download(Address("/by-other"), key_.PublicKeyLine));
    EXPECT_TRUE(ProgramFolder().empty());

    // No .minisig is served for this path, so the build arrives complete and then has nothing to
    // be checked against.
    server_.ServePath("/unsigned", HttpReply::Ok(build_));
    EXPECT_FALSE(Download(Address("/unsigned"), key_.PublicKeyLine));
    EXPECT_TRUE(ProgramFolder().empty());

    // The signature of the published build does not cover a changed one.
    server_.ServePath("/changed", HttpReply::Ok(build_ + "\nrm -rf ~\n"));
    server_.ServePath("/changed.minisig", HttpReply::Ok(ReadFile(keys_.File("published.minisig"))));
    EXPECT_FALSE(Download(Address("/changed"), key_.PublicKeyLine));
    EXPECT_TRUE(ProgramFolder().empty());
}

TEST(CanStoreNewBuildTest, TellsWhetherTheProgramFolderTakesAFile) {
    TempDir dir;
    EXPECT_TRUE(CanStoreNewBuild(dir.Path() + "tolvin_new"));
    // A folder that does not exist counts as a refusal; it is not created for the occasion.
    EXPECT_FALSE(CanStoreNewBuild(dir.Path() + "missing/tolvin_new"));
    // Not even the super-user can create files here.
    EXPECT_FALSE(CanStoreNewBuild("/proc/tolvin_new"));
}

}  // namespace
}  // namespace tolvin
