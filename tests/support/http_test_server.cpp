/*
 * Runs a small HTTP/1.1 server on the loopback address that records what clients send and answers
 * with prepared replies, including late, slow and broken ones. One background thread accepts a
 * connection, reads the request, picks a reply, records the request and sends the reply, so
 * connections are served one after another. The queued replies, the served paths and the recorded
 * requests are shared with the test's thread under mutex_. To stop, the destructor writes one byte
 * into a pipe that the server's polls watch; nobody reads it, so it ends each later wait as well.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tolvin::testing {

namespace {

// Covers the whole request and not each read, so a client that sends a byte now and then cannot
// hold the thread for longer.
constexpr auto kRequestReadLimit = std::chrono::seconds(30);

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has gone
// into a false return, where SIGPIPE would end the test process.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendAll(int fd, const std::string& bytes) {
    return SendAll(fd, bytes.data(), bytes.size());
}

// The target lies between the first and the last space of the request line, so a space inside it
// is kept: "GET /a b HTTP/1.1" gives "/a b". A line without two spaces leaves Target empty.
void ParseHead(RecordedRequest& request, const std::string& head) {
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        auto end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        if (first) {
            request.RequestLine = line;
            const auto space1 = line.find(' ');
            const auto space2 = line.rfind(' ');
            request.Method = line.substr(0, space1);
            if (space1 != std::string::npos && space2 > space1)
                request.Target = line.substr(space1 + 1, space2 - space1 - 1);
            first = false;
        } else if (!line.empty()) {
            request.HeaderLines.push_back(line);
        }
    }
}

// The first matching header counts, and 15 is the length of "Content-Length:". strtoull skips the
// blanks after it and gives 0 for text that is no number, which reads as no body.
std::size_t ContentLengthOf(const RecordedRequest& request) {
    for (const auto& line : request.HeaderLines) {
        if (StartsWithNoCase(line, "Content-Length:"))
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 15, nullptr, 10));
    }
    return 0;
}

}  // namespace

HttpReply HttpReply::Ok(std::string body) {
    HttpReply reply;
    reply.Body = std::move(body);
    return reply;
}

HttpReply HttpReply::WithStatus(int status, std::string reason, std::string body) {
    HttpReply reply;
    reply.Status = status;
    reply.Reason = std::move(reason);
    reply.Body = std::move(body);
    return reply;
}

// The text is sent as it stands, so it need not be a number or fit the empty body; SendReply adds
// no length of its own when one is given.
HttpReply HttpReply::HeadWithLength(std::string contentLengthText) {
    HttpReply reply;
    reply.Headers.emplace_back("Content-Length", std::move(contentLengthText));
    return reply;
}

// With neither a length nor chunked coding, the client learns where the body ends only from the
// close of the connection.
HttpReply HttpReply::HeadWithoutLength() {
    HttpReply reply;
    reply.AddContentLength = false;
    return reply;
}

HttpTestServer::HttpTestServer() : HttpTestServer(0) {}

// Port 0 lets the kernel choose, and getsockname then tells which one it took. Any failure returns
// before the thread is started, leaving an object that serves nothing but can still be destroyed.
HttpTestServer::HttpTestServer(std::uint16_t port) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, because Run reads listenFd_ without a lock.
    listenFd_ = fd;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

// The join comes before the closes: the thread may still be polling these descriptors, and a
// closed number could be given to another file.
HttpTestServer::~HttpTestServer() {
    if (wakeWrite_ >= 0) {
        const char byte = 'x';
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (const int fd : {listenFd_, wakeRead_, wakeWrite_}) {
        if (fd >= 0) ::close(fd);
    }
}

// A queued reply is used once, in order, for whatever target comes next; one set by ServePath
// stays and answers again and again.
void HttpTestServer::QueueReply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void HttpTestServer::ServePath(const std::string& target, HttpReply reply) {
    std::lock_guard lock(mutex_);
    served_[target] = std::move(reply);
}

// Returns a copy, since the server thread may append to the list as soon as the lock is released.
std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HttpTestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so requests recorded earlier count and a call
    // made late does not hang. False means the timeout passed first.
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Sleeps for duration; false when the server is being stopped.
bool HttpTestServer::SleepUnlessStopped(std::chrono::milliseconds duration) {
    pollfd wake{wakeRead_, POLLIN, 0};
    // The poll serves as a sleep that can be cut short: 0 means the full time went by, and a
    // readable pipe gives 1.
    return ::poll(&wake, 1, static_cast<int>(duration.count())) == 0;
}

void HttpTestServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before the listening socket, so a connection still waiting when the server
        // stops is not taken on.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ServeConnection(connection);
        ::close(connection);
    }
}

// The queue goes first, then the exact target, then the target without its query: "/a?x=1" falls
// back to a reply served for "/a". Without a match the answer is 404.
HttpReply HttpTestServer::PickReply(const std::string& target) {
    std::lock_guard lock(mutex_);
    if (!queued_.empty()) {
        HttpReply reply = std::move(queued_.front());
        queued_.pop_front();
        return reply;
    }
    if (const auto exact = served_.find(target); exact != served_.end()) return exact->second;
    if (const auto byPath = served_.find(target.substr(0, target.find('?')));
        byPath != served_.end())
        return byPath->second;
    return HttpReply::WithStatus(404, "Not Found", "not found");
}

void HttpTestServer::ServeConnection(int fd) {
    RecordedRequest request;
    std::string& raw = request.Raw;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRequestReadLimit;
    char buffer[4096];
    for (;;) {
        // The request is complete once the blank line and the announced body are in. With headEnd
        // at 60 and a Content-Length of 5, wanted is 60 + 4 + 5 = 69.
        if (headEnd != std::string::npos && raw.size() >= wanted) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A request that runs out of time is neither recorded nor answered, and the same holds
        // when the server is stopped during the read.
        if (left.count() <= 0) return;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        if (fds[1].revents != 0) return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;  // the client gave up; record what came
        raw.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos) {
            // Searches everything received so far, because the four bytes may be split between two
            // reads.
            headEnd = raw.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                ParseHead(request, raw.substr(0, headEnd));
                wanted = headEnd + 4 + ContentLengthOf(request);
            }
        }
    }
    if (headEnd == std::string::npos) {
        // A client that connects and leaves without a byte is not recorded and uses up no queued
        // reply.
        if (raw.empty()) return;
        ParseHead(request, raw);
    } else {
        request.Body = raw.substr(std::min(raw.size(), headEnd + 4));
    }
    // PickReply locks mutex_ itself, so it is called outside the block below. The request is
    // recorded before the answer goes out, so a client that has its answer will find the request
    // in Requests().
    const HttpReply reply = PickReply(request.Target);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    recorded_.notify_all();
    SendReply(fd, request, reply);
}

void HttpTestServer::SendReply(int fd, const RecordedRequest& request, const HttpReply& reply) {
    if (reply.DelayBeforeAnswer.count() > 0 && !SleepUnlessStopped(reply.DelayBeforeAnswer)) return;
    if (reply.Action == ReplyAction::CloseWithoutAnswer) return;

    std::string head = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reply.Reason + "\r\n";
    bool lengthGiven = false;
    for (const auto& [name, value] : reply.Headers) {
        head += name + ": " + value + "\r\n";
        lengthGiven = lengthGiven || StartsWithNoCase(name, "Content-Length");
    }
    // A length among the reply's own headers wins, even a wrong one. The computed one is the full
    // body's size also for DropMidBody: with 100 bytes cut after 40, the client is promised 100
    // and gets 40.
    if (reply.AddContentLength && !lengthGiven)
        head += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head)) return;
    // A HEAD answer carries the headers, length included, but no body.
    if (request.Method == "HEAD") return;

    std::string_view body = reply.Body;
    if (reply.Action == ReplyAction::DropMidBody)
        body = body.substr(0, std::min(body.size(), reply.DropAfterBodyBytes));
    // A PieceSize of 0 sends the body whole, and max keeps the step above zero. Ten bytes in
    // pieces of 4 go out as 4, 4 and 2, with the delay before each piece, the first included.
    const std::size_t piece =
        reply.PieceSize == 0 ? std::max<std::size_t>(body.size(), 1) : reply.PieceSize;
    for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        if (reply.PieceDelay.count() > 0 && !SleepUnlessStopped(reply.PieceDelay)) return;
        if (!SendAll(fd, body.data() + offset, std::min(piece, body.size() - offset))) return;
    }
    // Wait for the client to finish reading before closing, so a drop is seen as an early end
    // of the body and not as a reset that may swallow the bytes already sent.
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char sink[512];
    // Drains what the client still sends until it closes, for 5 seconds at most, so one that keeps
    // its end open cannot block the next connection for good.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 || fds[1].revents != 0) return;
        if (fds[0].revents != 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

// The kernel hands out a free port, which is closed again at once, so a connection to it is
// refused. Nothing reserves the number, so it is best used straight away.
std::uint16_t ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace tolvin::testing
