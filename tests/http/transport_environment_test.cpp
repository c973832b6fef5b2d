// SPDX-License-Identifier: MIT
#include "http/transport.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using http::Perform;
using http::TransportRequest;
using test_support::TestServer;

/// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::vector<std::string> ListenersFor(const std::string& target)
{
    std::vector<std::string> listeners;
    for (const auto& request : TestServer::Instance().RequestsFor(target))
        listeners.push_back(request.listener);
    return listeners;
}

// The proxy variables name the test server's own proxy, so a request that obeyed them would be
// recorded as having come through it.
TEST(TransportEnvironment, ProxyVariablesSendNothingThroughAProxy)
{
    TestServer& server = TestServer::Instance();
    server.AllowProxyWithoutCredentials();
    const std::string proxyUrl = "http://" + server.ProxyAddress();
    const ScopedVariable variables[] { { "http_proxy", proxyUrl }, { "HTTP_PROXY", proxyUrl },
        { "https_proxy", proxyUrl }, { "HTTPS_PROXY", proxyUrl }, { "ALL_PROXY", proxyUrl },
        { "all_proxy", proxyUrl } };

    TransportRequest request;
    request.url = server.HttpUrl("/transport/env/plain");
    EXPECT_EQ(Perform(request).status, 200);
    request.url = server.HttpsUrl("/transport/env/tls");
    EXPECT_EQ(Perform(request).status, 200);
    EXPECT_EQ(ListenersFor("/transport/env/plain"), std::vector<std::string> { "http" });
    EXPECT_EQ(ListenersFor("/transport/env/tls"), std::vector<std::string> { "https" });
}

// NO_PROXY must not send a request past the proxy the caller chose (and so its credentials to
// the server).
TEST(TransportEnvironment, NoProxyVariableKeepsTheCallersProxy)
{
    TestServer& server = TestServer::Instance();
    server.AllowProxyWithoutCredentials();
    const ScopedVariable noProxy("NO_PROXY", "127.0.0.1,localhost");
    const ScopedVariable noProxyLower("no_proxy", "*");
    TransportRequest request;
    request.url = server.HttpUrl("/transport/env/no-proxy");
    request.proxy = server.ProxyAddress();
    request.proxyHeaderLines = { "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=" };
    EXPECT_EQ(Perform(request).status, 200);
    // Asked for by its whole address, the records hold only what reached the proxy.
    const auto arrived = server.RequestsFor(request.url);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].listener, "proxy");
}

TEST(TransportEnvironment, CertificateBundleVariableChangesNothing)
{
    TestServer& server = TestServer::Instance();
    const ScopedVariable bundle("CURL_CA_BUNDLE", "/nonexistent/ca.pem");
    TransportRequest request;
    request.url = server.HttpsUrl("/transport/env/bundle");
    // Had the missing bundle replaced the store, not even the sound certificate would pass.
    EXPECT_EQ(Perform(request).status, 200);
    request.url = server.FaultyHttpsUrl(test_support::CertificateFault::SelfSigned, "/transport/env/bundle");
    EXPECT_EQ(Perform(request).error.code, CURLE_PEER_FAILED_VERIFICATION);
}

// The key log is read when libcurl starts, so the variable is set for a process of its own.
TEST(TransportEnvironment, KeyLogVariableWritesNoSessionKeys)
{
    TestServer& server = TestServer::Instance();
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("songsaver-keylog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path keyLog = folder / "keys.log";
    std::string status;
    {
        const ScopedVariable variable("SSLKEYLOGFILE", keyLog.string());
        test_support::ChildProcess probe({ HTTPS_PROBE_PATH, server.HttpsUrl("/transport/env/keylog") });
        status = probe.ReadLine();
    }
    EXPECT_EQ(status, "200");
    EXPECT_EQ(server.RequestsFor("/transport/env/keylog").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(keyLog));
    std::filesystem::remove_all(folder);
}

} // namespace
