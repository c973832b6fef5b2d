// SPDX-License-Identifier: MIT
#include "tests/support/test_server.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

// The environment handed unchanged to each spawned child.
extern char** environ;

namespace test_support {
namespace {

// A line longer than this from a child or the control port means something is broken.
constexpr std::size_t MaxLineBytes = 64 * 1024 * 1024;
// Every URL built here and the control connection use this address.
constexpr std::string_view Loopback = "127.0.0.1";

// Writes two lowercase digits per byte, high nibble first, so "\n" (0x0A) becomes "0a". This keeps
// any byte, NUL and newline included, inside the one-line JSON commands and answers.
std::string Hex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto value = static_cast<unsigned char>(c);
        out.push_back(Digits[value >> 4]);
        out.push_back(Digits[value & 0x0F]);
    }
    return out;
}

// Accepts either case. Any other character reads as 0 instead of failing.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// Reads digit pairs, and an odd trailing digit is dropped, so "414" gives "A".
std::string Unhex(std::string_view hex)
{
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(HexDigit(hex[i]) << 4 | HexDigit(hex[i + 1])));
    return out;
}

// Retries on EINTR and keeps going after short writes. Returns false on any other error or on a
// write of zero bytes.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads one byte at a time, so nothing after the newline is taken and the next call on the same
// pipe or socket starts at the next line. The newline is dropped. End of input or an error ends
// the line early, so an empty result means either an empty line or no more output, and
// SampleService stops reading on it.
std::string ReadLineFrom(int fd)
{
    std::string line;
    char c = 0;
    while (line.size() < MaxLineBytes) {
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    return line;
}

/// Move-only owner of a file descriptor.
class FileDescriptor {
public:
    // Takes ownership of fd. A negative value is kept but never closed.
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Copying is deleted so that the descriptor is closed exactly once.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Decodes the named member's hex string. A missing or non-string member gives an empty string.
std::string Get(const rapidjson::Value& object, const char* name)
{
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? Unhex(member->value.GetString()) : std::string();
}

// Folds only A-Z, so header names match whatever their case while every other byte must match
// exactly.
bool IsAsciiCaseEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

} // namespace

// Returns the text between the first and second spaces, so "GET /a?b HTTP/1.1" gives "/a?b". No
// space at all gives an empty string, and no second space gives the rest of the line.
std::string RecordedRequest::Target() const
{
    const auto first = requestLine.find(' ');
    if (first == std::string::npos)
        return {};
    const auto second = requestLine.find(' ', first + 1);
    return requestLine.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Returns whole header lines, in arrival order, whose text before the first colon equals name
// ignoring ASCII case. "user-agent: x" matches "User-Agent", but a blank before the colon prevents
// a match.
std::vector<std::string> RecordedRequest::LinesNamed(std::string_view name) const
{
    std::vector<std::string> lines;
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && IsAsciiCaseEqual(std::string_view(line).substr(0, colon), name))
            lines.push_back(line);
    }
    return lines;
}

// The child's stdin reads toChild[0] and its stdout writes fromChild[1]. The parent keeps
// toChild[1] for writing and fromChild[0] for reading.
ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // The child must not hold the parent's ends. If it held the write end of its own stdin, it
    // would never see end of input when the parent closes that end.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0], so names like "python3" and "sh" are found without a
    // full path.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends at once, so a read on fromChild[0] reaches end of input
    // once the child exits.
    close(toChild[0]);
    close(fromChild[1]);
    // On failure the two kept ends are closed too before throwing, so no descriptor stays open.
    if (rc != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    pid_ = pid;
    stdinFd_ = toChild[1];
    stdoutFd_ = fromChild[0];
    // A child that has died must not kill the test program when its stdin is written or closed.
    std::signal(SIGPIPE, SIG_IGN);
}

// Closing stdin first gives the child end of input. waitpid then blocks until the child exits, so
// a child that ignores end of input delays this destructor.
ChildProcess::~ChildProcess()
{
    if (stdinFd_ >= 0)
        close(stdinFd_);
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    }
}

// Returns the next line of the child's stdout. ReadLineFrom describes how the end of output shows.
std::string ChildProcess::ReadLine()
{
    return ReadLineFrom(stdoutFd_);
}

// SAMPLE_CA_DIR is a macro that the build supplies.
std::string SampleAuthorityDir()
{
    return SAMPLE_CA_DIR;
}

// Starts the server script and reads the first line of its stdout, which must be a JSON object
// naming every port and the certificate and key paths.
TestServer::TestServer()
    : process_({ "python3", SupportFile("test_server.py"), "--ca", SampleAuthorityDir() })
{
    const std::string line = process_.ReadLine();
    rapidjson::Document ports;
    ports.Parse(line.c_str());
    // If that line is not such an object, this throws with the line in the message. Empty output
    // from a script that failed to start also throws here.
    if (ports.HasParseError() || !ports.IsObject() || !ports.HasMember("control"))
        throw std::runtime_error("test server did not start: " + line);
    httpPort_ = ports["http"].GetInt();
    httpsPort_ = ports["https"].GetInt();
    proxyPort_ = ports["proxy"].GetInt();
    controlPort_ = ports["control"].GetInt();
    certificate_ = ports["cert"].GetString();
    key_ = ports["key"].GetString();
    selfSignedPort_ = ports["https_self_signed"].GetInt();
    wrongNamePort_ = ports["https_wrong_name"].GetInt();
    expiredPort_ = ports["https_expired"].GetInt();
}

// A case with no fault uses the normal HTTPS listener. Any other case uses the listener for its
// fault.
std::string TestServer::HttpsUrl(const CertificateCase& certificate, std::string_view target) const
{
    return certificate.fault ? FaultyHttpsUrl(*certificate.fault, target) : HttpsUrl(target);
}

// Each certificate fault has its own listener, whose port came from the startup line.
std::string TestServer::FaultyHttpsUrl(CertificateFault fault, std::string_view target) const
{
    int port = 0;
    switch (fault) {
    case CertificateFault::SelfSigned:
        port = selfSignedPort_;
        break;
    case CertificateFault::WrongName:
        port = wrongNamePort_;
        break;
    case CertificateFault::Expired:
        port = expiredPort_;
        break;
    }
    return "https://" + std::string(Loopback) + ":" + std::to_string(port) + std::string(target);
}

// A function-local static, started on first use and shared by every test in the process, which is
// why tests keep their targets apart.
TestServer& TestServer::Instance()
{
    static TestServer server;
    return server;
}

// target is appended as given, so it has to begin with "/".
std::string TestServer::HttpUrl(std::string_view target) const
{
    return "http://" + std::string(Loopback) + ":" + std::to_string(httpPort_) + std::string(target);
}

std::string TestServer::HttpsUrl(std::string_view target) const
{
    return "https://" + std::string(Loopback) + ":" + std::to_string(httpsPort_) + std::string(target);
}

// Gives "host:port" with no scheme.
std::string TestServer::ProxyAddress() const
{
    return std::string(Loopback) + ":" + std::to_string(proxyPort_);
}

// Opens one TCP connection per command, sends the JSON followed by a newline, and returns the
// single answer line. The answer is empty if the server closes without one. The socket closes when
// socketFd goes out of scope, also when this throws.
std::string TestServer::Command(const std::string& json) const
{
    const FileDescriptor socketFd(socket(AF_INET, SOCK_STREAM, 0));
    if (socketFd.get() < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(controlPort_));
    inet_pton(AF_INET, std::string(Loopback).c_str(), &address.sin_addr);
    if (connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot reach the test server's control port");
    if (!WriteAll(socketFd.get(), json + "\n"))
        throw std::runtime_error("cannot send a control command");
    return ReadLineFrom(socketFd.get());
}

// Sends the reply to give for target. The reason, header lines and body are hex, so any byte
// survives, while the target goes as plain text. The answer line is ignored.
void TestServer::Script(std::string_view target, const Reply& reply)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    json.StartObject();
    json.Key("cmd");
    json.String("script");
    json.Key("target");
    // Passes an explicit length because a string_view need not end in NUL.
    json.String(target.data(), static_cast<rapidjson::SizeType>(target.size()));
    json.Key("reply");
    json.StartObject();
    json.Key("status");
    json.Int(reply.status);
    json.Key("reason");
    json.String(Hex(reply.reason).c_str());
    json.Key("headers");
    json.StartArray();
    for (const std::string& line : reply.headerLines)
        json.String(Hex(line).c_str());
    json.EndArray();
    json.Key("body");
    json.String(Hex(reply.body).c_str());
    json.Key("auto_length");
    json.Bool(reply.autoLength);
    json.Key("delay_ms");
    json.Int(reply.delayMs);
    json.Key("silent");
    json.Bool(reply.silent);
    // Stall, reset, cut and drip settings are sent only when set, so an unset one leaves the
    // server script's handling unchanged.
    if (reply.stallAfter) {
        json.Key("stall_after");
        json.Uint64(*reply.stallAfter);
    }
    if (reply.resetAfter) {
        json.Key("reset_after");
        json.Uint64(*reply.resetAfter);
    }
    if (reply.cutAfter) {
        json.Key("cut_after");
        json.Uint64(*reply.cutAfter);
    }
    if (reply.dripEveryMs > 0) {
        json.Key("drip_every_ms");
        json.Int(reply.dripEveryMs);
    }
    json.Key("close");
    json.Bool(reply.close);
    // range_shift goes out only together with ranges.
    if (reply.ranges) {
        json.Key("ranges");
        json.Bool(true);
        json.Key("range_shift");
        json.Int64(reply.rangeShift);
    }
    if (reply.rangeHeaderLines) {
        json.Key("range_headers");
        json.StartArray();
        for (const std::string& line : *reply.rangeHeaderLines)
            json.String(Hex(line).c_str());
        json.EndArray();
    }
    json.EndObject();
    json.EndObject();
    Command(buffer.GetString());
}

// Returns every recorded request in the order the answer lists them. An answer that does not
// parse, or lacks "requests", gives an empty list.
std::vector<RecordedRequest> TestServer::Requests() const
{
    const std::string answer = Command(R"({"cmd": "requests"})");
    rapidjson::Document document;
    document.Parse(answer.c_str());
    std::vector<RecordedRequest> requests;
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("requests"))
        return requests;
    for (const auto& item : document["requests"].GetArray()) {
        RecordedRequest request;
        // listener, times and counts arrive as plain JSON values, while the request line, body and
        // header lines arrive hex.
        request.listener = item["listener"].GetString();
        request.peerPort = item["peer_port"].GetInt();
        request.requestLine = Get(item, "line");
        request.body = Get(item, "body");
        request.arrivedAt = item["arrived"].GetDouble();
        request.answeredAt = item["answered"].GetDouble();
        request.inFlight = item["in_flight"].GetInt();
        request.connections = item["connections"].GetInt();
        for (const auto& line : item["headers"].GetArray())
            request.headerLines.push_back(Unhex(line.GetString()));
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<RecordedRequest> TestServer::RequestsFor(std::string_view target) const
{
    std::vector<RecordedRequest> matching;
    for (RecordedRequest& request : Requests()) {
        const std::string requestTarget = request.Target();
        if (requestTarget == target || std::string_view(requestTarget).ends_with(target))
            matching.push_back(std::move(request));
    }
    return matching;
}

void TestServer::Clear()
{
    Command(R"({"cmd": "clear"})");
}

// The user and password go hex-encoded, like every other text in commands.
void TestServer::RequireProxyCredentials(std::string_view user, std::string_view password)
{
    Command(R"({"cmd": "proxy_auth", "user": ")" + Hex(user) + R"(", "password": ")" + Hex(password) + "\"}");
}

// Sends proxy_auth with no user or password.
void TestServer::AllowProxyWithoutCredentials()
{
    Command(R"({"cmd": "proxy_auth"})");
}

// TEST_SUPPORT_DIR is a macro that the build supplies.
std::string SupportFile(std::string_view name)
{
    return std::string(TEST_SUPPORT_DIR) + "/" + std::string(name);
}

} // namespace test_support
