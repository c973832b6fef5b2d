// SPDX-License-Identifier: MIT
#pragma once

// The loopback test server, seen from a C++ test.
//
//   #include "tests/support/test_server.h"
//   auto& server = test_support::TestServer::Instance();   // started once per test program
//   server.Script("/page", {.status = 302, .headerLines = {"Location: /next"}});
//   ... make requests to server.HttpUrl("/page") or server.HttpsUrl("/page") ...
//   for (const auto& r : server.RequestsFor("/page")) r.requestLine, r.headerLines, r.body
//
// The server (tests/support/test_server.py, Python standard library) listens on 127.0.0.1 only:
// plain HTTP, HTTPS with a certificate for 127.0.0.1 from the build's sample authority (which
// the http library trusts), three more HTTPS listeners whose certificates each have one fault
// (FaultyHttpsUrl), an HTTP proxy (absolute-form requests and CONNECT, to loopback only) that
// checks Proxy-Authorization when asked to, and a control port. It records
// every request exactly as it arrived. An unscripted target answers 200 with the body "ok".
// Scripts and records are process-wide: give each test its own target paths.
//
// Link the `test_support` target; add it with
//   if(NOT TARGET test_support)
//     add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
//   endif()

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// A scripted answer. Every byte string is sent exactly as given.
struct Reply {
    int status = 200;
    std::string reason = "OK";
    /// Header lines without line ends, sent in this order (Set-Cookie lines among them).
    std::vector<std::string> headerLines {};
    std::string body {};
    /// Add "Content-Length" unless headerLines name it.
    bool autoLength = true;
    /// Wait this long before answering.
    int delayMs = 0;
    /// Send nothing at all and keep the connection open until the client gives up.
    bool silent = false;
    /// Send this many body bytes, then nothing more until the client gives up.
    std::optional<std::size_t> stallAfter {};
    /// Send this many body bytes, then reset the connection; a body no longer than that is sent
    /// whole, without a reset.
    std::optional<std::size_t> resetAfter {};
    /// Send this many body bytes, then end the connection in order (not a reset), so the bytes
    /// sent are surely read before the client sees the break.
    std::optional<std::size_t> cutAfter {};
    /// Send the body one byte at a time, this many milliseconds apart, until the body ends or
    /// the client gives up (0: all at once): a server that keeps a transfer alive for ever.
    int dripEveryMs = 0;
    /// Close the connection after the answer.
    bool close = false;
    /// Answer a request for "Range: bytes=N-" (N inside the body) with 206, a Content-Range and
    /// the body from N (If-Range is not looked at); stallAfter, resetAfter and cutAfter then
    /// count that part's bytes. Otherwise every request gets the whole body.
    bool ranges = false;
    /// A 206 starts this many bytes off the byte asked for (and says so in its Content-Range).
    long long rangeShift = 0;
    /// Sent on a 206 in place of headerLines (a changed ETag, say).
    std::optional<std::vector<std::string>> rangeHeaderLines {};
};

/// One request as it arrived.
struct RecordedRequest {
    /// "http", "https" or "proxy".
    std::string listener;
    /// The client's port: two requests with the same port came over one connection.
    int peerPort = 0;
    /// The request line without its line end, e.g. "GET /a HTTP/1.1".
    std::string requestLine;
    /// The header lines in order, without line ends.
    std::vector<std::string> headerLines;
    std::string body;
    /// The server's monotonic clock, in seconds, when the request had been read and when its
    /// answer had been sent or the connection given up (-1 while neither).
    double arrivedAt = 0;
    double answeredAt = -1;
    /// Requests on the http and https listeners read and not yet answered when this one
    /// arrived, itself included (0 for the proxy).
    int inFlight = 0;
    /// Client connections open on the http and https listeners when this one arrived.
    int connections = 0;

    /// The second word of the request line ("/a", or "http://host/a" through a proxy).
    std::string Target() const;
    /// Header lines whose name (before ":") equals name, ignoring ASCII case.
    std::vector<std::string> LinesNamed(std::string_view name) const;
};

/// The one thing wrong with the certificate of a faulty HTTPS listener.
enum class CertificateFault {
    /// Vouched for by itself alone.
    SelfSigned,
    /// From the sample authority, but for 127.0.0.2 only.
    WrongName,
    /// From the sample authority for 127.0.0.1, its validity over.
    Expired,
};

/// One row of the certificate tables that each client's tests run: the sound certificate (no
/// fault) or one of the faulty ones.
struct CertificateCase {
    const char* name;
    std::optional<CertificateFault> fault;
};

inline void PrintTo(const CertificateCase& certificate, std::ostream* os)
{
    *os << certificate.name;
}

/// The sound certificate first, then each fault.
inline constexpr CertificateCase CertificateCases[] { { "Sound", std::nullopt },
    { "SelfSigned", CertificateFault::SelfSigned }, { "WrongName", CertificateFault::WrongName },
    { "Expired", CertificateFault::Expired } };

/// The build's sample authority (ca.pem, ca.key; tools/sample_authority) that issues the test servers'
/// certificates; empty when the build has none (a service host off loopback).
std::string SampleAuthorityDir();

/// A child process with its stdin and stdout on pipes. It ends when its stdin closes: the
/// destructor closes it and waits for the child.
class ChildProcess {
public:
    /// Starts argv[0] (searched in PATH); throws std::runtime_error when that fails.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The next line the child writes on stdout, without its line end; empty at end of file.
    std::string ReadLine();

private:
    int pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
};

/// The process-wide server.
class TestServer {
public:
    /// The server, started on first use; throws std::runtime_error when it cannot start.
    static TestServer& Instance();

    /// "http://127.0.0.1:<port>" followed by target.
    std::string HttpUrl(std::string_view target) const;
    /// "https://127.0.0.1:<port>" followed by target.
    std::string HttpsUrl(std::string_view target) const;
    /// "https://127.0.0.1:<port>" of the listener whose certificate has fault, followed by target.
    std::string FaultyHttpsUrl(CertificateFault fault, std::string_view target) const;
    /// HttpsUrl or FaultyHttpsUrl, as the case says.
    std::string HttpsUrl(const CertificateCase& certificate, std::string_view target) const;
    /// "127.0.0.1:<proxy port>".
    std::string ProxyAddress() const;
    int HttpPort() const { return httpPort_; }
    int HttpsPort() const { return httpsPort_; }
    /// The https listener's certificate and key (PEM files, for 127.0.0.1 and localhost from the
    /// sample authority), e.g. for another local server.
    const std::string& CertificatePath() const { return certificate_; }
    const std::string& KeyPath() const { return key_; }

    /// Answers target (exactly, or its path when the request has a query) with reply from now on.
    void Script(std::string_view target, const Reply& reply);
    /// Every request recorded so far, in order of arrival.
    std::vector<RecordedRequest> Requests() const;
    /// The recorded requests whose target is target, or ends with it (proxy absolute form).
    std::vector<RecordedRequest> RequestsFor(std::string_view target) const;
    /// Forgets every script and record.
    void Clear();
    /// From now on the proxy answers 407 unless Proxy-Authorization is Basic user:password.
    void RequireProxyCredentials(std::string_view user, std::string_view password);
    /// From now on the proxy lets every request through.
    void AllowProxyWithoutCredentials();

private:
    TestServer();
    std::string Command(const std::string& json) const;

    ChildProcess process_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int proxyPort_ = 0;
    int controlPort_ = 0;
    int selfSignedPort_ = 0;
    int wrongNamePort_ = 0;
    int expiredPort_ = 0;
    std::string certificate_;
    std::string key_;
};

/// The path of a file in tests/support (for scripts such as the HTTP/2 server).
std::string SupportFile(std::string_view name);

} // namespace test_support
