#pragma once

// A small recording HTTP/1.1 server on 127.0.0.1 for the page-request tests: scripted raw
// answers (every byte as given, so repeated or odd header lines go out unchanged), answers that
// stall or reset the connection part-way, and every request recorded as it arrived.
//
//   LoopbackServer server;
//   server.Script("/page", {.status = 404, .reason = "Not Found", .body = "gone"});
//   ... request server.Url("/page") ...
//   server.RequestsFor("/page")[0].headerLines
//
// Every wait is a poll that also watches the stop flag, so the destructor always finishes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

/// A scripted answer.
struct Reply {
    int status = 200;
    std::string reason = "OK";
    /// Header lines without line ends, sent in this order.
    std::vector<std::string> headerLines{};
    std::string body{};
    /// Add "Content-Length" for the whole body.
    bool autoLength = true;
    /// Send nothing at all and keep the connection open until the client gives up.
    bool silent = false;
    /// Send the head and this many body bytes, then nothing more until the client gives up.
    std::optional<std::size_t> stallAfter{};
    /// Send the head and this many body bytes, then end the connection: the transfer breaks off
    /// mid-body. (An orderly end rather than a reset, so that the bytes sent are surely read.)
    std::optional<std::size_t> cutAfter{};
};

/// One request as it arrived.
struct RecordedRequest {
    std::string requestLine;
    std::vector<std::string> headerLines;
    std::string body;

    /// The header lines whose name is exactly name.
    std::vector<std::string> LinesNamed(std::string_view name) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : headerLines) {
            if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
                lines.push_back(line);
        }
        return lines;
    }
};

/// Owns one socket descriptor.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

class LoopbackServer {
public:
    LoopbackServer() : listener_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (listener_.get() < 0)
            throw std::runtime_error("no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_.get(), Backlog) != 0
            || ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackServer()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread& connection : connections_)
            connection.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }

    /// "http://127.0.0.1:<port>" followed by target.
    std::string Url(std::string_view target) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    /// Answers requests for path (the target without its query) with reply.
    void Script(const std::string& path, Reply reply)
    {
        const std::lock_guard guard(lock_);
        scripts_[path] = std::move(reply);
    }

    /// The requests whose target's path is path, in order of arrival.
    std::vector<RecordedRequest> RequestsFor(std::string_view path) const
    {
        const std::lock_guard guard(lock_);
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : records_) {
            if (PathOf(request.requestLine) == path)
                found.push_back(request);
        }
        return found;
    }

    /// Every request in order of arrival.
    std::vector<RecordedRequest> Requests() const
    {
        const std::lock_guard guard(lock_);
        return records_;
    }

private:
    static constexpr int Backlog = 16;
    static constexpr int PollMilliseconds = 50;
    static constexpr std::size_t MaxHeadBytes = 64 * 1024;
    static constexpr std::size_t MaxBodyBytes = 1024 * 1024;

    static std::string TargetOf(std::string_view requestLine)
    {
        const std::size_t first = requestLine.find(' ');
        if (first == std::string_view::npos)
            return {};
        const std::size_t second = requestLine.find(' ', first + 1);
        return std::string(requestLine.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
    }

    static std::string PathOf(std::string_view requestLine)
    {
        const std::string target = TargetOf(requestLine);
        return target.substr(0, target.find('?'));
    }

    // Waits until fd is readable or the server stops; false when it stopped.
    bool WaitReadable(int fd) const
    {
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, PollMilliseconds);
            if (ready > 0)
                return true;
            if (ready < 0)
                return false;
        }
        return false;
    }

    void AcceptLoop()
    {
        while (WaitReadable(listener_.get())) {
            const int fd = ::accept(listener_.get(), nullptr, nullptr);
            if (fd < 0)
                continue;
            connections_.emplace_back([this, fd] { Serve(Socket(fd)); });
        }
    }

    // Reads more bytes into buffer; false at end of stream, on error or when stopping.
    bool ReadMore(int fd, std::string& buffer) const
    {
        if (!WaitReadable(fd))
            return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    static bool SendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Keeps the connection open, sending nothing, until the client closes it.
    void HoldOpen(int fd) const
    {
        std::string ignored;
        while (ReadMore(fd, ignored))
            ignored.clear();
    }

    void Serve(Socket connection)
    {
        const int fd = connection.get();
        std::string buffer;
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > MaxHeadBytes || !ReadMore(fd, buffer))
                    return;
            }
            RecordedRequest request;
            const std::string head = buffer.substr(0, headEnd);
            buffer.erase(0, headEnd + 4);
            std::size_t lineStart = 0;
            std::size_t contentLength = 0;
            for (bool first = true; lineStart <= head.size(); first = false) {
                std::size_t lineEnd = head.find("\r\n", lineStart);
                if (lineEnd == std::string::npos)
                    lineEnd = head.size();
                const std::string line = head.substr(lineStart, lineEnd - lineStart);
                lineStart = lineEnd + 2;
                if (first) {
                    request.requestLine = line;
                    continue;
                }
                request.headerLines.push_back(line);
                if (line.starts_with("Content-Length: "))
                    contentLength = std::stoul(line.substr(16));
            }
            if (contentLength > MaxBodyBytes)
                return;
            while (buffer.size() < contentLength) {
                if (!ReadMore(fd, buffer))
                    return;
            }
            request.body = buffer.substr(0, contentLength);
            buffer.erase(0, contentLength);

            Reply reply;
            {
                const std::lock_guard guard(lock_);
                records_.push_back(request);
                const auto script = scripts_.find(PathOf(request.requestLine));
                if (script != scripts_.end())
                    reply = script->second;
                else
                    reply.body = "ok";
            }
            if (!Answer(fd, reply))
                return;
        }
    }

    // Sends reply; false when the connection is finished with.
    bool Answer(int fd, const Reply& reply) const
    {
        if (reply.silent) {
            HoldOpen(fd);
            return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const std::string& line : reply.headerLines)
            head += line + "\r\n";
        if (reply.autoLength)
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        head += "\r\n";
        if (reply.stallAfter) {
            SendAll(fd, head + reply.body.substr(0, *reply.stallAfter));
            HoldOpen(fd);
            return false;
        }
        if (reply.cutAfter) {
            SendAll(fd, head + reply.body.substr(0, *reply.cutAfter));
            return false;
        }
        return SendAll(fd, head + reply.body);
    }

    Socket listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    mutable std::mutex lock_;
    std::map<std::string, Reply> scripts_;
    std::vector<RecordedRequest> records_;
};

} // namespace loopback
