#pragma once

// A small recording HTTP/1.1 server on 127.0.0.1 for the page-request tests: scripted raw
// answers (every byte as given, so repeated or odd header lines go out unchanged), answers that
// stall or break off part-way, and every request recorded as it arrived. With Tls::On it speaks
// HTTPS with a throw-away self-signed certificate for songs.example.test, which a client that
// checks certificates refuses twice over (unknown issuer, another name).
//
//   LoopbackServer server;
//   server.Script("/page", {.status = 404, .reason = "Not Found", .body = "gone"});
//   ... request server.Url("/page") ...
//   server.RequestsFor("/page")[0].headerLines
//
// Every wait is a poll that also watches the stop flag, so the destructor always finishes.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstddef>
#include <map>
#include <memory>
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
    std::vector<std::string> headerLines {};
    std::string body {};
    /// Add "Content-Length" for the whole body.
    bool autoLength = true;
    /// Send nothing at all and keep the connection open until the client gives up.
    bool silent = false;
    /// Send the head and this many body bytes, then nothing more until the client gives up.
    std::optional<std::size_t> stallAfter {};
    /// Send the head and this many body bytes, then end the connection: the transfer breaks off
    /// mid-body. (An orderly end rather than a reset, so that the bytes sent are surely read.)
    std::optional<std::size_t> cutAfter {};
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
    explicit Socket(int fd = -1)
        : fd_(fd)
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Socket& operator=(Socket&&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextFree>;
using Ssl = std::unique_ptr<SSL, SslFree>;

/// A server context with a fresh key and a self-signed certificate for songs.example.test.
inline SslContext MakeSelfSignedContext()
{
    constexpr long ValidSeconds = 24 * 60 * 60;
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    const std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    SslContext context(SSL_CTX_new(TLS_server_method()));
    if (!key || !certificate || !context)
        throw std::runtime_error("no TLS objects");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), ValidSeconds);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("songs.example.test"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0
        || SSL_CTX_use_certificate(context.get(), certificate.get()) != 1
        || SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
        throw std::runtime_error("no certificate");
    return context;
}

/// One accepted connection, plain or TLS.
class Connection {
public:
    Connection(Socket socket, Ssl ssl)
        : socket_(std::move(socket))
        , ssl_(std::move(ssl))
    {
    }

    int fd() const { return socket_.get(); }
    /// Bytes the TLS layer already holds, which no poll will announce.
    bool HasBuffered() const { return ssl_ && SSL_pending(ssl_.get()) > 0; }

    /// Reads some bytes; 0 or less at end of stream or on error.
    long Read(char* data, std::size_t size)
    {
        if (ssl_)
            return SSL_read(ssl_.get(), data, static_cast<int>(size));
        return static_cast<long>(::recv(socket_.get(), data, size, 0));
    }

    /// Writes every byte; false when the peer is gone.
    bool Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const long sent = ssl_ ? SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()))
                                   : static_cast<long>(::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    /// Ends the connection in order (TLS close alert first), so every byte sent gets read.
    void Close()
    {
        if (ssl_)
            SSL_shutdown(ssl_.get());
        ::shutdown(socket_.get(), SHUT_WR);
    }

private:
    Socket socket_;
    Ssl ssl_;
};

enum class Tls { Off, On };

class LoopbackServer {
public:
    explicit LoopbackServer(Tls tls = Tls::Off)
        : listener_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (tls == Tls::On)
            context_ = MakeSelfSignedContext();
        if (listener_.get() < 0)
            throw std::runtime_error("no socket");
        sockaddr_in address {};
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

    /// "http://127.0.0.1:<port>" (https with Tls::On) followed by target.
    std::string Url(std::string_view target) const
    {
        return (context_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_)
            + std::string(target);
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
        return std::string(
            requestLine.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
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
            pollfd entry { fd, POLLIN, 0 };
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
            Socket socket(::accept(listener_.get(), nullptr, nullptr));
            if (socket.get() < 0)
                continue;
            connections_.emplace_back([this, socket = std::move(socket)]() mutable { Serve(std::move(socket)); });
        }
    }

    // Reads more bytes into buffer; false at end of stream, on error or when stopping.
    bool ReadMore(Connection& connection, std::string& buffer) const
    {
        if (!connection.HasBuffered() && !WaitReadable(connection.fd()))
            return false;
        char chunk[4096];
        const long got = connection.Read(chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // Keeps the connection open, sending nothing, until the client closes it.
    void HoldOpen(Connection& connection) const
    {
        std::string ignored;
        while (ReadMore(connection, ignored))
            ignored.clear();
    }

    void Serve(Socket socket)
    {
        Ssl ssl;
        if (context_) {
            ssl.reset(SSL_new(context_.get()));
            // A client that gives up on the certificate ends the handshake; so does a stop.
            if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1 || !WaitReadable(socket.get())
                || SSL_accept(ssl.get()) != 1)
                return;
        }
        Connection connection(std::move(socket), std::move(ssl));
        std::string buffer;
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > MaxHeadBytes || !ReadMore(connection, buffer))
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
                constexpr std::string_view LengthName = "Content-Length: ";
                if (line.starts_with(LengthName)
                    && std::from_chars(line.data() + LengthName.size(), line.data() + line.size(), contentLength).ec
                        != std::errc())
                    return;
            }
            if (contentLength > MaxBodyBytes)
                return;
            while (buffer.size() < contentLength) {
                if (!ReadMore(connection, buffer))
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
            if (!Answer(connection, reply))
                return;
        }
    }

    // Sends reply; false when the connection is finished with.
    bool Answer(Connection& connection, const Reply& reply) const
    {
        if (reply.silent) {
            HoldOpen(connection);
            return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const std::string& line : reply.headerLines)
            head += line + "\r\n";
        if (reply.autoLength)
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        head += "\r\n";
        if (reply.stallAfter) {
            connection.Write(head + reply.body.substr(0, *reply.stallAfter));
            HoldOpen(connection);
            return false;
        }
        if (reply.cutAfter) {
            connection.Write(head + reply.body.substr(0, *reply.cutAfter));
            connection.Close();
            return false;
        }
        return connection.Write(head + reply.body);
    }

    SslContext context_;
    Socket listener_;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    mutable std::mutex lock_;
    std::map<std::string, Reply> scripts_;
    std::vector<RecordedRequest> records_;
};

} // namespace loopback
