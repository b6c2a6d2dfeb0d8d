/*
 * Drives the HTTP client's three calls, GET into a file, HEAD for a length and form POST, mostly
 * against a scripted loopback server. A test first queues replies or binds one to a path, then
 * makes the call, then checks the result together with what it left behind: the stored file, the
 * progress totals and the requests the server recorded. Replies have to be in place before the
 * call, because the client blocks until the exchange ends. Servers and temp folders are local to
 * each test, so no state passes between them. Failures are expected as false or 0, not as
 * exceptions.
 */
#include "services/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace tolvin::http {
namespace {

using testing::ClosedLoopbackPort;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::ReadFile;
using testing::RecordedRequest;
using testing::ReplyAction;
using testing::TempDir;
using testing::WriteFile;

// Short bounds so a silent server ends a test quickly.
const Timeouts kTestTimeouts{2, 1};

// The two blanks after the colon are part of the expected bytes. The line is compared as raw text
// in the GET, HEAD and POST tests, so tidying it here breaks them all.
const std::string kUserAgentLine =
    "User-Agent:  Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";

// What a GET or a HEAD sends for target: the fixed lines in their order, nothing else.
std::string FetchRequestBytes(const std::string& method, const std::string& target,
                              const HttpTestServer& server) {
    // The port is read from the server, so the expected text fits whichever port it listens on.
    // The Host line carries the port in every case here, which makes this helper unfit for port
    // 80, where the client leaves it out.
    return method + " " + target +
           " HTTP/1.1\r\n"
           "Accept: */*\r\n"
           "Accept-Language:  zh-cn\r\n" +
           kUserAgentLine + "\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
           "\r\n"
           "Connection: Keep-Alive\r\n"
           "Cache-Control: no-cache\r\n"
           "\r\n";
}

// Waits before taking the snapshot, since the server may record a request slightly later than the
// client returns. EXPECT is used because the ASSERT macros cannot return from a non-void function;
// the empty fallback then keeps front() off an empty vector.
RecordedRequest OnlyRequest(const HttpTestServer& server) {
    EXPECT_TRUE(server.WaitForRequests(1));
    const auto requests = server.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
}

// Each byte depends only on its index, so BinaryBody(3000) equals the first 3000 bytes of
// BinaryBody(5000); the tests of cut-off bodies rely on that. The i / 251 term stops the pattern
// from repeating every 256 bytes: byte 0 is 0, byte 256 is 1 and byte 1024 is 4, so a swapped or
// repeated block shows up.
std::string BinaryBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return body;
}

bool GetToFile(const HttpTestServer& server, const std::string& path, const std::string& file,
               std::vector<std::int64_t>* totals = nullptr) {
    ProgressCallback progress;
    // The lambda holds the pointer, so the caller's vector must outlive the request. With no
    // vector the callback stays empty, which the client has to accept.
    if (totals != nullptr) progress = [totals](std::int64_t stored) { totals->push_back(stored); };
    return HttpGetToFile("127.0.0.1", path, file, progress, server.Port(), kTestTimeouts);
}

// ---- Request bytes on the wire ----

TEST(HttpRequestBytes, GetSendsTheFixedLinesInOrderAndNothingElse) {
    HttpTestServer server;
    server.ServePath("/qlxconfig.php?10:11:12", HttpReply::Ok("[System]\r\n"));
    TempDir dir;
    ASSERT_TRUE(GetToFile(server, "/qlxconfig.php?10:11:12", dir.File("c.ini")));
    // Comparing the raw request catches a changed order, a changed spelling and any extra header
    // in one check.
    EXPECT_EQ(OnlyRequest(server).Raw, FetchRequestBytes("GET", "/qlxconfig.php?10:11:12", server));
}

TEST(HttpRequestBytes, HeadSendsTheSameLinesAsGet) {
    HttpTestServer server;
    server.QueueReply(HttpReply::HeadWithLength("10"));
    EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/d/tolvin", server.Port(), kTestTimeouts), 10);
    EXPECT_EQ(OnlyRequest(server).Raw, FetchRequestBytes("HEAD", "/d/tolvin", server));
}

TEST(HttpRequestBytes, PostSendsFormLinesInOrderAndTheExactBody) {
    HttpTestServer server;
    server.QueueReply(HttpReply::Ok("ignored"));
    // The reply's body plays no part in the result; a POST reports only whether it succeeded.
    EXPECT_TRUE(HttpPostForm("127.0.0.1", "/api/vantrelcount.php", "UserName=%61", server.Port(),
                             kTestTimeouts));

    const auto request = OnlyRequest(server);
    const std::string port = std::to_string(server.Port());
    // Content-Length 12 is the size of "UserName=%61" exactly as passed in. Decoding the escape
    // would send "UserName=a" with 10 bytes, and escaping it again would send "UserName=%2561"
    // with 14.
    EXPECT_EQ(request.Raw,
              "POST /api/vantrelcount.php HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Language:  zh-cn\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n" +
                  kUserAgentLine + "\r\nHost: 127.0.0.1:" + port +
                  "\r\n"
                  "Content-Length: 12\r\n"
                  "Connection: Keep-Alive\r\n"
                  "Cache-Control: no-cache\r\n"
                  "\r\n"
                  "UserName=%61");
    EXPECT_EQ(request.Body.size(), 12u);
}

TEST(HttpRequestBytes, LargePostIsSentWholeWithoutWaitingForContinue) {
    HttpTestServer server;
    server.QueueReply(HttpReply::Ok(""));
    // At 200009 bytes the body is large enough that an HTTP library might announce it with
    // "Expect: 100-continue" and pause for the server's consent.
    const std::string body = "UserName=" + std::string(200000, 'x');
    EXPECT_TRUE(HttpPostForm("127.0.0.1", "/p", body, server.Port(), kTestTimeouts));

    const auto request = OnlyRequest(server);
    EXPECT_EQ(request.Body, body);
    // rfind with position 0 can match only at the start of the line, so it returns 0 exactly for a
    // line that begins with "Expect" and npos for the others.
    for (const auto& line : request.HeaderLines) EXPECT_NE(line.rfind("Expect", 0), 0u) << line;
}

TEST(HttpRequestBytes, PathGoesIntoTheRequestLineUnchanged) {
    HttpTestServer server;
    TempDir dir;
    // Holds what a URL library likes to normalise: "/a/../b" could shrink to "/b" and "%7e" could
    // turn into "~". The server must see the path as it was given.
    const std::string path = "/a/../b/%7e?x=%20y&z=/..";
    server.QueueReply(HttpReply::Ok("x"));
    ASSERT_TRUE(GetToFile(server, path, dir.File("f")));
    EXPECT_EQ(OnlyRequest(server).RequestLine, "GET " + path + " HTTP/1.1");
}

TEST(HttpRequestBytes, HostLineOnPort80HasNoPort) {
    HttpTestServer server(80);
    // The port may be taken or need special rights, so the test is skipped instead of failed on
    // such a machine.
    if (!server.Listening()) GTEST_SKIP() << "cannot listen on 127.0.0.1:80 here";
    TempDir dir;
    server.QueueReply(HttpReply::Ok("x"));
    ASSERT_TRUE(HttpGetToFile("127.0.0.1", "/c", dir.File("f"), {}, 80, kTestTimeouts));

    const auto headers = OnlyRequest(server).HeaderLines;
    // Stops the test before the index below could run past the end. The request line is not
    // counted, so the six lines are Accept, Accept-Language, User-Agent, Host, Connection and
    // Cache-Control, which puts Host at index 3.
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers[3], "Host: 127.0.0.1");
}

TEST(HttpRequestBytes, HostLineOnAnotherPortCarriesThePort) {
    HttpTestServer server;
    TempDir dir;
    server.QueueReply(HttpReply::Ok("x"));
    ASSERT_TRUE(GetToFile(server, "/c", dir.File("f")));

    const auto headers = OnlyRequest(server).HeaderLines;
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers[3], "Host: 127.0.0.1:" + std::to_string(server.Port()));
}

// Text from a server's answer ends up in host and path; it must not be able to add lines
// to the request or point it elsewhere.
TEST(HttpRequestBytes, HostOrPathThatCouldAlterTheRequestIsRefusedUnsent) {
    HttpTestServer server;
    TempDir dir;
    const std::string port = std::to_string(server.Port());
    // Each pair has one faulty half and one good half, so a refusal can be traced to a single
    // cause. The host that names a port is refused even though it is the server's own port,
    // because the port has its own parameter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1", "/a\r\nX-Injected: 1"},
        {"127.0.0.1", "/a b"},
        {"127.0.0.1", "a"},
        {"127.0.0.1", ""},
        {"127.0.0.1\r\nX: 1", "/a"},
        {"127.0.0.1/x", "/a"},
        {"user@127.0.0.1", "/a"},
        {"127.0.0.1:" + port, "/a"},
        {"", "/a"},
    };
    for (const auto& [host, path] : cases) {
        SCOPED_TRACE(host + " " + path);
        EXPECT_FALSE(HttpGetToFile(host, path, dir.File("f"), {}, server.Port(), kTestTimeouts));
        EXPECT_EQ(HttpQueryContentLength(host, path, server.Port(), kTestTimeouts), 0);
        EXPECT_FALSE(HttpPostForm(host, path, "a=b", server.Port(), kTestTimeouts));
    }
    // Checked once after all nine pairs, so it covers all 27 calls. The results alone would not
    // do, since a request that was sent and then failed also gives false or 0.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
}

// ---- Status codes ----

TEST(HttpStatus, OnlyTwoHundredsCountAsSuccess) {
    const std::vector<std::pair<int, bool>> cases = {
        {200, true},  {201, true},  {204, true},  {299, true},  {300, false}, {301, false},
        {302, false}, {304, false}, {400, false}, {404, false}, {500, false}, {503, false},
    };
    for (const auto& [status, success] : cases) {
        SCOPED_TRACE(status);
        HttpTestServer server;
        TempDir dir;
        // HTTP allows no body with 204 and 304, so those two replies are left empty.
        auto reply =
            HttpReply::WithStatus(status, "Status", status == 204 || status == 304 ? "" : "b");
        reply.Headers.emplace_back("Location", "/elsewhere");
        // One copy answers the GET and one the POST. The HEAD needs a different reply, which is
        // queued further down once these two are used up.
        for (int i = 0; i < 2; ++i) server.QueueReply(reply);
        // Makes a followed redirect visible: it would end in a 200 and turn an expected failure
        // into a success.
        server.ServePath("/elsewhere", HttpReply::Ok("redirected"));

        EXPECT_EQ(GetToFile(server, "/x", dir.File("f")), success);
        // Success creates the file even when there is no body, as with 204, and a failed status
        // creates none.
        EXPECT_EQ(std::filesystem::exists(dir.File("f")), success);
        EXPECT_EQ(HttpPostForm("127.0.0.1", "/x", "a=b", server.Port(), kTestTimeouts), success);
        auto head = reply;
        // Turns off the server's own length line so that the 77 below is the only one. As 77 is
        // not the size of the body, the result can have come only from the header.
        head.AddContentLength = false;
        head.Headers.emplace_back("Content-Length", "77");
        server.QueueReply(head);
        EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/x", server.Port(), kTestTimeouts),
                  success ? 77 : 0);
        // A redirection is not followed.
        ASSERT_TRUE(server.WaitForRequests(3));
        for (const auto& request : server.Requests()) EXPECT_EQ(request.Target, "/x");
    }
}

// ---- GET into a file ----

TEST(HttpGetToFile, StoresTheBodyByteForByte) {
    HttpTestServer server;
    TempDir dir;
    // 70000 is no multiple of 1024, so the last piece has to be a short one.
    const std::string body = BinaryBody(70000);
    server.ServePath("/bin", HttpReply::Ok(body));
    std::vector<std::int64_t> totals;
    ASSERT_TRUE(GetToFile(server, "/bin", dir.File("out.bin"), &totals));

    EXPECT_EQ(ReadFile(dir.File("out.bin")), body);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), 70000);
    std::int64_t previous = 0;
    // Totals must grow strictly, so an empty piece is never reported, and by at most 1024 bytes at
    // a time. For 70000 bytes that means at least 69 calls.
    for (const auto total : totals) {
        EXPECT_GT(total, previous);
        EXPECT_LE(total - previous, 1024);
        previous = total;
    }
}

TEST(HttpGetToFile, ReportsTheRunningTotalAfterEachPiece) {
    HttpTestServer server;
    TempDir dir;
    auto reply = HttpReply::Ok(BinaryBody(2500));
    reply.PieceSize = 1024;
    // The pause keeps the pieces apart on the way, so each one is read and reported by itself:
    // 1024, then 2048, then 2500 after the last 452 bytes. Without it pieces could run together
    // and the exact totals below would not be dependable.
    reply.PieceDelay = std::chrono::milliseconds(100);
    server.QueueReply(reply);
    std::vector<std::int64_t> totals;
    ASSERT_TRUE(GetToFile(server, "/p", dir.File("f"), &totals));
    EXPECT_EQ(totals, (std::vector<std::int64_t>{1024, 2048, 2500}));
}

TEST(HttpGetToFile, WorksWithoutAProgressCallback) {
    HttpTestServer server;
    TempDir dir;
    server.QueueReply(HttpReply::Ok(BinaryBody(3000)));
    EXPECT_TRUE(HttpGetToFile("127.0.0.1", "/p", dir.File("f"), {}, server.Port(), kTestTimeouts));
    EXPECT_EQ(ReadFile(dir.File("f")), BinaryBody(3000));
}

TEST(HttpGetToFile, EmptyBodyTruncatesAnExistingFile) {
    HttpTestServer server;
    TempDir dir;
    // Old content makes the truncation visible: the file has to be emptied although no body byte
    // ever arrives to be written. No byte also means no progress call.
    WriteFile(dir.File("f"), "old content");
    server.QueueReply(HttpReply::Ok(""));
    std::vector<std::int64_t> totals;
    EXPECT_TRUE(GetToFile(server, "/e", dir.File("f"), &totals));
    EXPECT_TRUE(std::filesystem::exists(dir.File("f")));
    EXPECT_EQ(ReadFile(dir.File("f")), "");
    EXPECT_TRUE(totals.empty());
}

TEST(HttpGetToFile, ShorterBodyReplacesALongerFileWhole) {
    HttpTestServer server;
    TempDir dir;
    // The old file is far longer than the new three bytes, so writing over it without truncating
    // would leave 4997 old bytes behind.
    WriteFile(dir.File("f"), std::string(5000, 'o'));
    server.QueueReply(HttpReply::Ok("new"));
    EXPECT_TRUE(GetToFile(server, "/e", dir.File("f")));
    EXPECT_EQ(ReadFile(dir.File("f")), "new");
}

TEST(HttpGetToFile, FailureStatusLeavesAnExistingFileUntouched) {
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        HttpTestServer server;
        TempDir dir;
        WriteFile(dir.File("qlxconfig.ini"), "[System]\nVersion=110\n");
        // The reply carries a body on purpose. The status has to be judged before the target is
        // opened for writing, or the error page would replace the stored settings.
        server.QueueReply(HttpReply::WithStatus(status, "Nope", "<html>error page</html>"));
        EXPECT_FALSE(GetToFile(server, "/qlxconfig.php?1", dir.File("qlxconfig.ini")));
        EXPECT_EQ(ReadFile(dir.File("qlxconfig.ini")), "[System]\nVersion=110\n");
    }
}

TEST(HttpGetToFile, BodyBrokenOffKeepsThePartialFileAndFails) {
    HttpTestServer server;
    TempDir dir;
    auto reply = HttpReply::Ok(BinaryBody(5000));
    reply.Action = ReplyAction::DropMidBody;
    // The reply announces 5000 bytes and the connection drops after 3000, so the client can tell
    // that the body is short. The part stays on disk, which means a caller must go by the return
    // value and not by the file's existence.
    reply.DropAfterBodyBytes = 3000;
    server.QueueReply(reply);
    EXPECT_FALSE(GetToFile(server, "/big", dir.File("f")));
    EXPECT_EQ(ReadFile(dir.File("f")), BinaryBody(3000));
}

TEST(HttpGetToFile, BodyEndedByCloseWithoutLengthIsComplete) {
    HttpTestServer server;
    TempDir dir;
    auto reply = HttpReply::Ok("no length given");
    // With no length given, the server's close is the only end mark, so the client takes whatever
    // came before it as the whole body.
    reply.AddContentLength = false;
    server.QueueReply(reply);
    EXPECT_TRUE(GetToFile(server, "/n", dir.File("f")));
    EXPECT_EQ(ReadFile(dir.File("f")), "no length given");
}

TEST(HttpGetToFile, FileThatCannotBeCreatedFails) {
    HttpTestServer server;
    TempDir dir;
    server.QueueReply(HttpReply::Ok("data"));
    // The folder does not exist and the client is not expected to create it; a good reply from the
    // server does not make up for that.
    EXPECT_FALSE(GetToFile(server, "/x", dir.File("") + "missing-folder/f"));
}

// ---- Overall time and body size ----

// One byte now and then passes the stall check; only the overall limit ends such a body.
TEST(HttpGetToFile, OverallLimitEndsATricklingBodyKeepingItsPart) {
    HttpTestServer server;
    TempDir dir;
    auto reply = HttpReply::Ok(BinaryBody(3000));
    reply.PieceSize = 1;
    reply.PieceDelay = std::chrono::milliseconds(20);  // a minute for the whole body
    server.QueueReply(reply);
    // The second figure is raised to 30 so that the one-second total is the limit that ends the
    // transfer.
    Timeouts timeouts{2, 30};
    timeouts.TotalSeconds = 1;
    EXPECT_FALSE(HttpGetToFile("127.0.0.1", "/slow", dir.File("f"), {}, server.Port(), timeouts));
    const std::string part = ReadFile(dir.File("f"));
    // At 20 ms a byte only about 50 bytes fit into the second. The exact number depends on timing,
    // so the content is compared with a body of whatever size arrived.
    EXPECT_LT(part.size(), 3000u);
    EXPECT_EQ(part, BinaryBody(part.size()));
}

TEST(HttpGetToFile, BodyOverTheLimitFailsAndLeavesNoFile) {
    struct Case {
        const char* Name;
        std::size_t BodySize;
        bool AnnouncesItsLength;
        bool Stored;
    };
    // The limit is inclusive: 4096 bytes pass and 4097 fail. An announced length can be refused
    // from the header, while an unannounced one has to be counted as it arrives: after four pieces
    // of 1000 bytes, the last 97 would take the total from 4000 to 4097.
    const std::vector<Case> cases{
        {"announced, one byte too many", 4097, true, false},
        {"unannounced, one byte too many", 4097, false, false},
        {"unannounced, far too many", 100000, false, false},
        {"announced, exactly the limit", 4096, true, true},
        {"unannounced, exactly the limit", 4096, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HttpTestServer server;
        TempDir dir;
        auto reply = HttpReply::Ok(BinaryBody(c.BodySize));
        reply.AddContentLength = c.AnnouncesItsLength;
        reply.PieceSize = 1000;  // the overrun arrives after some of the body is stored
        server.QueueReply(reply);
        Timeouts timeouts = kTestTimeouts;
        timeouts.MaxBodyBytes = 4096;
        std::vector<std::int64_t> totals;
        EXPECT_EQ(
            HttpGetToFile(
                "127.0.0.1", "/big", dir.File("f"),
                [&](std::int64_t stored) { totals.push_back(stored); }, server.Port(), timeouts),
            c.Stored);
        // A body over the limit leaves no file, unlike one that is broken off, whose part is kept.
        EXPECT_EQ(std::filesystem::exists(dir.File("f")), c.Stored);
        if (c.Stored) {
            EXPECT_EQ(ReadFile(dir.File("f")), BinaryBody(c.BodySize));
        }
        // Holds for refused bodies too: the callback never hears of a total beyond the limit, even
        // when part of the body was stored first.
        for (const std::int64_t total : totals) EXPECT_LE(total, 4096);
    }
}

// ---- HEAD ----

TEST(HttpQueryContentLength, ReadsTheLengthAsDecimalDigitsOnly) {
    // Text that is not made of digits alone gives 0, the same as a real "0" or a missing header,
    // so callers cannot tell these apart. Larger values stop at the 32-bit maximum: 2147483648 is
    // one too many, and the long run of nines would overflow 64 bits as well, so the sum must not
    // wrap.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"2500", 2500},
        {"010", 10},
        {"0100", 100},
        {"0x10", 0},
        {"0X10", 0},
        {"+10", 0},
        {"-10", 0},
        {"10abc", 0},
        {"1 0", 0},
        {"1e3", 0},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999", 2147483647},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        HttpTestServer server;
        server.QueueReply(HttpReply::HeadWithLength(text));
        EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/f", server.Port(), kTestTimeouts),
                  expected);
    }
}

// A leading zero is no octal: "010" announces ten bytes, held to the limit as ten.
TEST(HttpGetToFile, AnnouncedLengthWithALeadingZeroIsDecimal) {
    struct Case {
        std::int64_t Limit;
        bool Stored;
    };
    // Limit 9 is the telling case. Read as octal, "010" would be 8 and pass the check on the
    // announced length; read as decimal it is 10 and is refused.
    for (const Case& c : {Case{10, true}, Case{9, false}}) {
        SCOPED_TRACE(c.Limit);
        HttpTestServer server;
        TempDir dir;
        auto reply = HttpReply::Ok("0123456789");
        // Leaves the handwritten "010" as the reply's only length line.
        reply.AddContentLength = false;
        reply.Headers.emplace_back("Content-Length", "010");
        server.QueueReply(reply);
        Timeouts timeouts = kTestTimeouts;
        timeouts.MaxBodyBytes = c.Limit;
        std::vector<std::int64_t> totals;
        EXPECT_EQ(
            HttpGetToFile(
                "127.0.0.1", "/f", dir.File("f"),
                [&](std::int64_t stored) { totals.push_back(stored); }, server.Port(), timeouts),
            c.Stored);
        // Refused on the announced length alone: nothing of the body is stored.
        EXPECT_EQ(std::filesystem::exists(dir.File("f")), c.Stored);
        if (c.Stored) {
            EXPECT_EQ(ReadFile(dir.File("f")), "0123456789");
            ASSERT_FALSE(totals.empty());
            EXPECT_EQ(totals.back(), 10);
        } else {
            EXPECT_TRUE(totals.empty());
        }
    }
}

TEST(HttpQueryContentLength, ReplyWithoutLengthGivesZero) {
    HttpTestServer server;
    server.QueueReply(HttpReply::HeadWithoutLength());
    EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/f", server.Port(), kTestTimeouts), 0);
    EXPECT_EQ(OnlyRequest(server).Method, "HEAD");
}

// ---- Transport failures ----

TEST(HttpTransport, RefusedConnectionFailsQuietly) {
    TempDir dir;
    // Nothing listens on this port, so the connection itself is refused and no exchange begins.
    const std::uint16_t port = ClosedLoopbackPort();
    EXPECT_FALSE(HttpGetToFile("127.0.0.1", "/x", dir.File("f"), {}, port, kTestTimeouts));
    EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
    EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/x", port, kTestTimeouts), 0);
    EXPECT_FALSE(HttpPostForm("127.0.0.1", "/x", "a=b", port, kTestTimeouts));
}

TEST(HttpTransport, UnknownHostFailsQuietly) {
    TempDir dir;
    // The .invalid top-level name is reserved and never resolves, so the failure comes from the
    // name lookup and not from a server.
    EXPECT_FALSE(
        HttpGetToFile("tolvin-no-such-host.invalid", "/x", dir.File("f"), {}, 80, kTestTimeouts));
    EXPECT_EQ(HttpQueryContentLength("tolvin-no-such-host.invalid", "/x", 80, kTestTimeouts), 0);
}

TEST(HttpTransport, ConnectionClosedWithoutAnswerFails) {
    HttpTestServer server;
    TempDir dir;
    auto reply = HttpReply::Ok("never sent");
    reply.Action = ReplyAction::CloseWithoutAnswer;
    // One reply for each of the three calls below, as each call makes its own connection attempt.
    for (int i = 0; i < 3; ++i) server.QueueReply(reply);
    EXPECT_FALSE(GetToFile(server, "/x", dir.File("f")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
    EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/x", server.Port(), kTestTimeouts), 0);
    EXPECT_FALSE(HttpPostForm("127.0.0.1", "/x", "a=b", server.Port(), kTestTimeouts));
}

// A server that takes the request and then says nothing must not hold the caller: the stall
// limit ends each exchange (the server would stay silent far longer than the test allows).
TEST(HttpTransport, SilentServerIsGivenUpOn) {
    TempDir dir;
    auto silent = HttpReply::Ok("late");
    silent.DelayBeforeAnswer = std::chrono::minutes(10);
    {
        // Each call gets a fresh server, so it does not start behind the unanswered request of the
        // call before it.
        HttpTestServer server;
        server.QueueReply(silent);
        EXPECT_FALSE(GetToFile(server, "/x", dir.File("f")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
    }
    {
        HttpTestServer server;
        server.QueueReply(silent);
        EXPECT_EQ(HttpQueryContentLength("127.0.0.1", "/x", server.Port(), kTestTimeouts), 0);
    }
    {
        HttpTestServer server;
        server.QueueReply(silent);
        EXPECT_FALSE(HttpPostForm("127.0.0.1", "/x", "a=b", server.Port(), kTestTimeouts));
    }
}

TEST(HttpTransport, ServerThatStallsMidBodyIsGivenUpOn) {
    HttpTestServer server;
    TempDir dir;
    auto reply = HttpReply::Ok(BinaryBody(3000));
    reply.PieceSize = 1000;
    // The first 1000 bytes arrive and then nothing more for ten minutes, so the stall limit has to
    // work during the body and not only before the answer. Just the failure is checked here, not
    // what remains of the file.
    reply.PieceDelay = std::chrono::minutes(10);
    server.QueueReply(reply);
    EXPECT_FALSE(GetToFile(server, "/x", dir.File("f")));
}

}  // namespace
}  // namespace tolvin::http
