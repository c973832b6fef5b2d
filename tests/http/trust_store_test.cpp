// SPDX-License-Identifier: MIT
// The extra authority joins the system's trusted authorities, never in their place, in one store
// that every connection of the process shares.
#include "http/trust_store.h"
#include "http/transport.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using test_support::TestServer;

std::string SubjectOf(X509* certificate)
{
    char line[512] {};
    X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
    return line;
}

std::set<std::string> SubjectsIn(X509_STORE* store)
{
    std::set<std::string> subjects;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            subjects.insert(SubjectOf(certificate));
    }
    return subjects;
}

/// The store that checked a connection's server, and the authorities in it.
struct SeenStore {
    const X509_STORE* store = nullptr;
    std::set<std::string> subjects;
};

// The store that checked a real connection's server, read while its answer arrives: whatever
// order libcurl loads its own bundle, takes its CA cache and calls the transport's callback in
// (it changed between libcurl releases), this is the store that counted.
CURL* Observed = nullptr;

std::size_t RecordStore(char* data, std::size_t size, std::size_t count, void* userData)
{
    // Once per answer, at its status line.
    if (!std::string_view(data, size * count).starts_with("HTTP/"))
        return size * count;
    auto& seen = *static_cast<std::vector<SeenStore>*>(userData);
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(Observed, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session != nullptr
        && session->backend == CURLSSLBACKEND_OPENSSL && session->internals != nullptr) {
        X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(static_cast<SSL*>(session->internals)));
        seen.push_back({ store, SubjectsIn(store) });
    }
    return size * count;
}

/// Fetches path from the test server over https on a handle of its own, set up as the transport
/// sets up its own, as many times as told (the server closes each connection); the stores seen.
std::vector<SeenStore> StoresOfConnections(const std::string& path, int connections)
{
    const http::EasyHandle handle;
    EXPECT_TRUE(handle.valid());
    std::vector<SeenStore> seen;
    Observed = handle.get();
    curl_easy_setopt(handle.get(), CURLOPT_URL, TestServer::Instance().HttpsUrl(path).c_str());
    EXPECT_TRUE(http::UseTrustStore(handle.get()));
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &RecordStore);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &seen);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    for (int connection = 0; connection < connections; ++connection)
        EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_OK);
    Observed = nullptr;
    return seen;
}

// The authorities of the bundle that libcurl loads by default: the system's store.
std::set<std::string> SubjectsInBundle(const char* bundle)
{
    std::set<std::string> subjects;
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(bundle, "r"), &std::fclose);
    if (file == nullptr)
        return subjects;
    while (X509* read = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(read, &X509_free);
        subjects.insert(SubjectOf(certificate.get()));
    }
    return subjects;
}

std::string ExtraAuthoritySubject()
{
    const std::string_view pem = http::ExtraAuthorityPem();
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    return certificate != nullptr ? SubjectOf(certificate.get()) : std::string();
}

TEST(TrustStore, HoldsTheSystemsAuthoritiesAndTheExtraOneBesideThem)
{
    const std::string extra = ExtraAuthoritySubject();
    ASSERT_FALSE(extra.empty()) << "this build compiled in no extra authority";

    const http::EasyHandle handle;
    ASSERT_TRUE(handle.valid());
    char* bundle = nullptr;
    ASSERT_EQ(curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &bundle), CURLE_OK);
    ASSERT_NE(bundle, nullptr) << "libcurl has no default bundle";
    const std::set<std::string> system = SubjectsInBundle(bundle);
    ASSERT_FALSE(system.empty()) << "no system authority in " << bundle << " (the ca-certificates package)";
    ASSERT_FALSE(system.contains(extra));
    std::set<std::string> both = system;
    both.insert(extra);

    // Two connections on one handle: libcurl may keep a cache of the store for the second.
    TestServer::Instance().Script("/trust-store", { .body = "checked", .close = true });
    const std::vector<SeenStore> seen = StoresOfConnections("/trust-store", 2);
    ASSERT_EQ(seen.size(), 2u) << "no store seen";
    for (const SeenStore& store : seen) {
        // Every authority of the system's bundle, and the extra one beside them.
        EXPECT_EQ(store.subjects, both) << store.subjects.size() << " authorities seen, " << system.size() << " in "
                                        << bundle;
    }
    const auto arrived = TestServer::Instance().RequestsFor("/trust-store");
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_NE(arrived[0].peerPort, arrived[1].peerPort);
}

// Each thread of a run has handles of its own; a store read for each of them read the system's
// bundle again every time.
TEST(TrustStore, EveryConnectionOfTheProcessSharesOneStore)
{
    TestServer::Instance().Script("/trust-store-shared", { .body = "checked", .close = true });
    std::vector<SeenStore> seen = StoresOfConnections("/trust-store-shared", 2);
    std::thread elsewhere([&] {
        for (SeenStore& store : StoresOfConnections("/trust-store-shared", 1))
            seen.push_back(std::move(store));
    });
    elsewhere.join();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].store, seen[0].store);
    EXPECT_EQ(seen[2].store, seen[0].store);
}

// The compiled-in text is what the build's sample authority holds, so the installed program
// needs nothing from the build folder to trust it.
TEST(TrustStore, CompiledInTextIsTheSampleAuthority)
{
    const std::string folder = test_support::SampleAuthorityDir();
    ASSERT_FALSE(folder.empty());
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen((folder + "/ca.pem").c_str(), "r"), &std::fclose);
    ASSERT_NE(file, nullptr);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(SubjectOf(certificate.get()), ExtraAuthoritySubject());
}

} // namespace
