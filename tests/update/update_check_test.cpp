/*
 * Checks how the program asks its server for the update configuration, keeps the answer as
 * qlxconfig.ini and decides from it whether a newer build is offered. The first tests take the
 * query path, the parsing and the version comparison one by one. The fixture then runs the whole
 * check against a local HTTP server. The answer travels from the server into the file and from
 * there into the result, so a file written beforehand plays the part of an earlier start's answer.
 * The last test passes such results on to the decision whether a download could succeed at all.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/os/file_ops.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "update/update_config.h"

namespace tolvin {
namespace {

using testing::ClosedLoopbackPort;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::TempDir;
using testing::WriteFile;

TEST(UpdateQueryPathTest, CarriesTheTimeOfDay) {
    // The hour is written without padding, minutes and seconds with two digits: 9:05:07 becomes
    // 90507, and five seconds past midnight becomes 0, 00 and 05, thus 00005.
    const std::vector<std::pair<TimeOfDay, std::string>> cases{
        {{9, 5, 7}, "/qlxconfig.php?90507"},   {{14, 30, 0}, "/qlxconfig.php?143000"},
        {{0, 0, 5}, "/qlxconfig.php?00005"},   {{23, 59, 59}, "/qlxconfig.php?235959"},
        {{10, 0, 0}, "/qlxconfig.php?100000"},
    };
    for (const auto& [time, path] : cases) {
        EXPECT_EQ(UpdateQueryPath(time.Hour, time.Minute, time.Second), path);
    }
}

TEST(UpdateConfigTest, ReadsSectionSystemWithDefaults) {
    TempDir dir;
    const std::string file = dir.File("qlxconfig.ini");
    // Section and key names match in any case, and blanks around the equals sign and CRLF line
    // ends do not become part of the values.
    WriteFile(file, "[system]\r\ntitle = Tolvin 1.11\r\nDOWNFILE=http://h/new\r\nVersion=111\r\n");
    UpdateConfig config = ReadUpdateConfig(file);
    EXPECT_EQ(config.Title, "Tolvin 1.11");
    EXPECT_EQ(config.DownFile, "http://h/new");
    EXPECT_EQ(config.Version, 111);
    EXPECT_TRUE(OffersNewerBuild(config));

    // The values under [Other] must not leak in although that section comes first, and a version
    // that is no number counts as 0, which offers nothing.
    WriteFile(file, "[Other]\nTitle=elsewhere\nVersion=500\n[System]\nVersion=soon\n");
    config = ReadUpdateConfig(file);
    EXPECT_EQ(config.Title, "");
    EXPECT_EQ(config.DownFile, "");
    EXPECT_EQ(config.Version, 0);
    EXPECT_FALSE(OffersNewerBuild(config));

    WriteFile(file, "[System]\nTitle=" + std::string(1500, 'T') + "\nDownFile=http://h/" +
                        std::string(1500, 'd') + "\n");
    config = ReadUpdateConfig(file);
    EXPECT_EQ(config.Title, std::string(1023, 'T'));
    EXPECT_EQ(config.DownFile.size(), 1023u);
}

TEST(UpdateConfigTest, OnlyAHigherVersionIsNewer) {
    for (const auto& [version, newer] : std::vector<std::pair<int, bool>>{
             {110, false}, {111, true}, {109, false}, {0, false}, {-111, false}, {100000, true}}) {
        // Title and address stay at their defaults, so the answer depends on the number alone: 110
        // is not newer, 111 is.
        UpdateConfig config;
        config.Version = version;
        EXPECT_EQ(OffersNewerBuild(config), newer) << version;
    }
}

// The check against a real update server on the loopback interface.
class UpdateCheckTest : public ::testing::Test {
protected:
    AppSettings Settings(std::uint16_t port) const {
        AppSettings settings;
        settings.UpdateServerHost = "127.0.0.1:" + std::to_string(port);
        return settings;
    }
    // The default time serves the tests that do not care about the query. The short timeouts keep
    // a failing request from holding up the run.
    UpdateCheckResult Check(std::uint16_t port, TimeOfDay time = {9, 5, 7}) {
        return RunUpdateCheck(Settings(port), temp_.Path(), time, {2, 5});
    }
    // Must name the same file the check writes and reads, since tests both plant earlier answers
    // here and look at what was kept. The folder's path already ends in a slash.
    std::string ConfigFile() const { return temp_.Path() + "qlxconfig.ini"; }

    // The test framework builds a new fixture for each test, so no stored answer or recorded
    // request carries over to the next.
    TempDir temp_;
    HttpTestServer server_;
};

TEST_F(UpdateCheckTest, AsksForTheTimeOfDayPageAndKeepsTheAnswer) {
    const std::string answer = "[System]\nTitle=Tolvin\nDownFile=http://h/new\nVersion=110\n";
    // The page is registered without its query, so this one reply serves both requests below,
    // whatever time they carry.
    server_.ServePath("/qlxconfig.php", HttpReply::Ok(answer));
    Check(server_.Port(), {14, 30, 0});
    Check(server_.Port(), {0, 0, 5});
    // Fatal, because the lines below index both requests.
    ASSERT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(server_.Requests()[0].RequestLine, "GET /qlxconfig.php?143000 HTTP/1.1");
    EXPECT_EQ(server_.Requests()[1].RequestLine, "GET /qlxconfig.php?00005 HTTP/1.1");
    // Equal to one copy of the answer after two checks: the second replaced the first and was not
    // appended to it.
    EXPECT_EQ(testing::ReadFile(ConfigFile()), answer);
}

TEST_F(UpdateCheckTest, SameVersionKeepsTheProgramWithTheServedCaption) {
    server_.ServePath(
        "/qlxconfig.php",
        HttpReply::Ok("[System]\nTitle=Tolvin ROM\nDownFile=http://h/n\nVersion=110\n"));
    const UpdateCheckResult result = Check(server_.Port());
    EXPECT_TRUE(result.ConfigurationRead);
    EXPECT_EQ(result.Caption, "Tolvin ROM");
    // An address is served as well, but it does not make an offer by itself; the version has to be
    // higher.
    EXPECT_FALSE(result.UpdateOffered);
}

TEST_F(UpdateCheckTest, HigherVersionOffersTheServedBuild) {
    server_.ServePath(
        "/qlxconfig.php",
        HttpReply::Ok("[System]\nTitle=T\nDownFile=http://h:81/b/new\nVersion=111\n"));
    const UpdateCheckResult result = Check(server_.Port());
    EXPECT_TRUE(result.UpdateOffered);
    // The address comes back just as served, port included; taking it apart is left to the
    // download.
    EXPECT_EQ(result.DownFile, "http://h:81/b/new");
    EXPECT_EQ(result.OfferedVersion, 111);
}

// A configuration is a few short lines; the check reads at most 64 KiB of one.
TEST_F(UpdateCheckTest, OversizedConfigurationIsNeitherKeptNorRead) {
    // The closing semicolon turns the filler that follows into a comment line, so the content
    // would be a valid offer and only its size can rule it out.
    const std::string head = "[System]\nTitle=Huge\nDownFile=http://h/n\nVersion=111\n;";
    // With an announced length the excess shows in the header before the body; without one it
    // shows only while the body is being read.
    for (const bool announced : {true, false}) {
        WriteFile(ConfigFile(), "[System]\nTitle=Earlier\nVersion=110\n");
        // Fills the body up to exactly 65537 bytes, one more than the limit; the accepted one
        // further down has exactly 65536.
        HttpReply reply = HttpReply::Ok(head + std::string(64 * 1024 + 1 - head.size(), 'x'));
        reply.AddContentLength = announced;
        server_.QueueReply(reply);
        const UpdateCheckResult result = Check(server_.Port());
        // Leaves open whether the earlier caption or none is shown; it only must not come from the
        // oversized answer.
        EXPECT_NE(result.Caption, "Huge") << announced;
        EXPECT_FALSE(result.UpdateOffered) << announced;
    }
    // The body that fits is taken.
    server_.QueueReply(HttpReply::Ok(head + std::string(64 * 1024 - head.size(), 'x')));
    const UpdateCheckResult result = Check(server_.Port());
    EXPECT_EQ(result.Caption, "Huge");
    EXPECT_TRUE(result.UpdateOffered);
}

// The check runs on the window's thread before the user can do anything: a server that keeps
// sending a byte now and then must not hold the program's start for good.
TEST_F(UpdateCheckTest, TricklingServerIsCutOff) {
    HttpReply reply = HttpReply::Ok("[System]\nTitle=Slow\nVersion=110\n" + std::string(3000, ';'));
    reply.PieceSize = 1;
    reply.PieceDelay = std::chrono::milliseconds(20);  // about a minute for the whole body
    server_.QueueReply(reply);
    http::Timeouts timeouts{2, 30};
    // The steady trickle never looks like a stalled connection, so the limit on the whole request
    // has to end it. One second lets through roughly 50 of the 3032 bytes.
    timeouts.TotalSeconds = 1;
    RunUpdateCheck(Settings(server_.Port()), temp_.Path(), {9, 5, 7}, timeouts);
    // The bound lies just under the full body, so the test holds whether a partial file stays
    // behind or nothing is kept.
    EXPECT_LT(GetFileSizeOrZero(ConfigFile()), 3000u);
}

TEST_F(UpdateCheckTest, MissingTitleEmptiesTheCaption) {
    server_.ServePath("/qlxconfig.php", HttpReply::Ok("[System]\nVersion=110\n"));
    const UpdateCheckResult result = Check(server_.Port());
    // Tells an empty caption that was really read from the case where no configuration was read at
    // all.
    EXPECT_TRUE(result.ConfigurationRead);
    EXPECT_EQ(result.Caption, "");
}

TEST_F(UpdateCheckTest, UnreachableServerWithoutAnEarlierAnswerChangesNothing) {
    // Nothing listens on this port and the folder is still empty, so neither the server nor an
    // earlier answer can supply a configuration.
    const UpdateCheckResult result = Check(ClosedLoopbackPort());
    EXPECT_FALSE(result.ConfigurationRead);
    EXPECT_FALSE(result.UpdateOffered);
}

TEST_F(UpdateCheckTest, EarlierAnswerCountsWhenTheServerFails) {
    WriteFile(ConfigFile(), "[System]\nTitle=Earlier\nDownFile=http://h/n\nVersion=111\n");
    UpdateCheckResult result = Check(ClosedLoopbackPort());
    EXPECT_TRUE(result.ConfigurationRead);
    EXPECT_EQ(result.Caption, "Earlier");
    EXPECT_TRUE(result.UpdateOffered);

    // An error status brings a body too; the earlier caption below shows that this "x" did not
    // replace the stored file.
    server_.ServePath("/qlxconfig.php", HttpReply::WithStatus(500, "Internal Server Error", "x"));
    result = Check(server_.Port());
    EXPECT_EQ(result.Caption, "Earlier");
}

TEST_F(UpdateCheckTest, EmptyAnswerLeavesTheCaptionAlone) {
    WriteFile(ConfigFile(), "[System]\nTitle=Earlier\n");
    server_.ServePath("/qlxconfig.php", HttpReply::Ok(""));
    const UpdateCheckResult result = Check(server_.Port());
    // A successful but empty answer differs from a failed request: the earlier file in the folder
    // is not used in its place.
    EXPECT_FALSE(result.ConfigurationRead);
}

TEST_F(UpdateCheckTest, NoServerConfiguredAsksNothing) {
    // This stored file would offer version 111 if it were read, but without a usable server
    // address it does not count either.
    WriteFile(ConfigFile(), "[System]\nTitle=Earlier\nVersion=111\n");
    for (const std::string host : {"", "127.0.0.1:notaport"}) {
        AppSettings settings;
        settings.UpdateServerHost = host;
        const UpdateCheckResult result = RunUpdateCheck(settings, temp_.Path(), {9, 5, 7});
        EXPECT_FALSE(result.ConfigurationRead) << host;
        EXPECT_FALSE(result.UpdateOffered) << host;
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// An update that cannot succeed is known before any window opens, so it never locks the
// user out of the build they have.
TEST_F(UpdateCheckTest, TellsWhenADownloadCannotSucceed) {
    const std::string offer = "[System]\nTitle=T\nDownFile=DOWN\nVersion=111\n";
    auto answerWith = [&](const std::string& address) {
        std::string text = offer;
        // The search is case-sensitive, so it passes over the key DownFile and finds the
        // placeholder after the equals sign.
        text.replace(text.find("DOWN"), 4, address);
        return text;
    };
    AppSettings withKey = Settings(server_.Port());
    // Not a real key, yet enough here: this decision asks whether a key is set, not whether it
    // would verify anything.
    withKey.UpdatePublicKey = "RWQ-any-key";
    AppSettings withoutKey = Settings(server_.Port());

    server_.ServePath("/qlxconfig.php", HttpReply::Ok(answerWith("http://h/new")));
    UpdateCheckResult check = RunUpdateCheck(withKey, temp_.Path(), {9, 5, 7}, {2, 5});
    ASSERT_TRUE(check.UpdateOffered);
    EXPECT_TRUE(check.FetchedNow);
    EXPECT_EQ(WhyDownloadIsHopeless(check, withKey), DownloadHopeless::No);
    // The same result as above with only the key left out, so the missing key must be the reason.
    EXPECT_EQ(WhyDownloadIsHopeless(check, withoutKey), DownloadHopeless::NoTrustedKey);

    // Another scheme, the scheme in capitals, no address and an address without a path are all
    // refused; each is still served with the higher version.
    for (const char* address : {"https://h/new", "HTTP://h/new", "", "http://h"}) {
        server_.ServePath("/qlxconfig.php", HttpReply::Ok(answerWith(address)));
        check = RunUpdateCheck(withKey, temp_.Path(), {9, 5, 7}, {2, 5});
        EXPECT_EQ(WhyDownloadIsHopeless(check, withKey), DownloadHopeless::UnusableAddress)
            << address;
    }

    // The server is down; last start's answer is still in the folder.
    WriteFile(ConfigFile(), answerWith("http://h/new"));
    AppSettings down = withKey;
    down.UpdateServerHost = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    check = RunUpdateCheck(down, temp_.Path(), {9, 5, 7}, {2, 5});
    EXPECT_TRUE(check.UpdateOffered);
    // The offer itself still stands from the stored file; this flag alone tells that the server
    // did not confirm it during this start.
    EXPECT_FALSE(check.FetchedNow);
    EXPECT_EQ(WhyDownloadIsHopeless(check, down), DownloadHopeless::StaleAnswer);
}

}  // namespace
}  // namespace tolvin
