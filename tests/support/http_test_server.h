#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvin::testing {

// What the loopback server does with one request, after it has read the request in full.
enum class ReplyAction {
    Answer,              // send status line, headers and body
    CloseWithoutAnswer,  // close the connection without sending a byte
    DropMidBody,         // send the headers (full Content-Length) and DropAfterBodyBytes of
                         // the body, then close
};

// One scripted reply. The defaults give "HTTP/1.1 200 OK" with a Content-Length header that
// matches Body. HEAD requests never get a body, whatever Body holds.
struct HttpReply {
    int Status = 200;
    std::string Reason = "OK";
    // Extra header lines, sent in this order. A "Content-Length" given here replaces the
    // automatic one (so a HEAD reply can say "0x10").
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // false: no automatic Content-Length; the body then ends when the connection closes.
    bool AddContentLength = true;
    // Send the body in pieces of this many bytes (0: all at once), waiting PieceDelay before
    // each piece (the first one too, so it does not travel with the headers) so the client
    // sees them arrive separately.
    std::size_t PieceSize = 0;
    std::chrono::milliseconds PieceDelay{0};
    // Stay silent this long after the request before acting (a stalled server). The wait ends
    // early when the server is destroyed.
    std::chrono::milliseconds DelayBeforeAnswer{0};
    ReplyAction Action = ReplyAction::Answer;
    std::size_t DropAfterBodyBytes = 0;

    static HttpReply Ok(std::string body);
    static HttpReply WithStatus(int status, std::string reason, std::string body = {});
    // A HEAD answer: "200 OK" carrying exactly the given Content-Length text, or none.
    static HttpReply HeadWithLength(std::string contentLengthText);
    static HttpReply HeadWithoutLength();
};

// One request as it arrived on the wire.
struct RecordedRequest {
    std::string Raw;                       // every byte read: request line, headers, body
    std::string RequestLine;               // e.g. "GET /x HTTP/1.1" (no line end)
    std::string Method;                    // "GET"
    std::string Target;                    // "/x?y", as sent
    std::vector<std::string> HeaderLines;  // each header line verbatim, in order, no line end
    std::string Body;                      // read by Content-Length
};

// A small HTTP/1.1 server on 127.0.0.1 for tests, running on its own thread. One request per
// connection; the connection is closed after the reply. Requests are served one at a time.
//
// Which reply a request gets:
//   1. the next reply queued with QueueReply (first in, first out), else
//   2. the reply served for its exact target (ServePath("/a?b", ...)), else
//   3. the reply served for its path without the query ("/qlxconfig.php" serves
//      "/qlxconfig.php?10:15:00"), else
//   4. "404 Not Found".
//
//   HttpTestServer server;                               // OS-chosen port
//   server.ServePath("/file.bin", HttpReply::Ok(bytes));
//   ... client talks to 127.0.0.1:server.Port() ...
//   server.WaitForRequests(1);
//   EXPECT_EQ(server.Requests()[0].RequestLine, "GET /file.bin HTTP/1.1");
class HttpTestServer {
public:
    HttpTestServer();                             // port chosen by the OS
    explicit HttpTestServer(std::uint16_t port);  // a fixed port; check Listening()
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool Listening() const { return listenFd_ >= 0; }
    std::uint16_t Port() const { return port_; }

    void QueueReply(HttpReply reply);
    void ServePath(const std::string& target, HttpReply reply);

    // Requests read so far, in arrival order (a request is recorded before it is answered).
    std::vector<RecordedRequest> Requests() const;
    // Waits until at least count requests have been recorded; false on time-out.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    void Run();
    void ServeConnection(int fd);
    HttpReply PickReply(const std::string& target);
    void SendReply(int fd, const RecordedRequest& request, const HttpReply& reply);
    bool SleepUnlessStopped(std::chrono::milliseconds duration);

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::deque<HttpReply> queued_;
    std::map<std::string, HttpReply> served_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed): connecting is refused.
std::uint16_t ClosedLoopbackPort();

}  // namespace tolvin::testing
