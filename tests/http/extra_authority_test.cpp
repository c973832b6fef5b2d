// SPDX-License-Identifier: MIT
// The extra authority joins the system's trusted authorities; it never takes their place.
#include "http/extra_authority.h"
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

// The store that checked a real connection's server, read while its answer arrives: whatever
// order libcurl loads the system's bundle, takes its CA cache and calls the transport's callback
// in (it changed between libcurl releases), this is the store that counted.
CURL* Observed = nullptr;

std::size_t RecordStore(char* data, std::size_t size, std::size_t count, void* userData)
{
    // Once per answer, at its status line.
    if (!std::string_view(data, size * count).starts_with("HTTP/"))
        return size * count;
    auto& seen = *static_cast<std::vector<std::set<std::string>>*>(userData);
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(Observed, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session != nullptr
        && session->backend == CURLSSLBACKEND_OPENSSL && session->internals != nullptr) {
        SSL_CTX* context = SSL_get_SSL_CTX(static_cast<SSL*>(session->internals));
        seen.push_back(SubjectsIn(SSL_CTX_get_cert_store(context)));
    }
    return size * count;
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

TEST(ExtraAuthority, AddedBesideTheSystemsAuthorities)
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

    // Two connections on one handle: the second one's store comes from libcurl's CA cache.
    TestServer& server = TestServer::Instance();
    server.Script("/extra-authority", { .body = "checked", .close = true });
    std::vector<std::set<std::string>> seen;
    Observed = handle.get();
    curl_easy_setopt(handle.get(), CURLOPT_URL, server.HttpsUrl("/extra-authority").c_str());
    curl_easy_setopt(handle.get(), CURLOPT_SSL_CTX_FUNCTION, &http::AddExtraAuthority);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &RecordStore);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &seen);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    for (int connection = 0; connection < 2; ++connection) {
        EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_OK);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(connection) + 1) << "no store seen";
        // Every authority of the system's bundle, and the extra one beside them.
        EXPECT_EQ(seen.back(), both) << seen.back().size() << " authorities seen, " << system.size()
                                     << " in " << bundle;
    }
    Observed = nullptr;
    const auto arrived = server.RequestsFor("/extra-authority");
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_NE(arrived[0].peerPort, arrived[1].peerPort);
}

// The compiled-in text is what the build's sample authority holds, so the installed program
// needs nothing from the build folder to trust it.
TEST(ExtraAuthority, CompiledInTextIsTheSampleAuthority)
{
    const std::string folder = test_support::SampleAuthorityDir();
    ASSERT_FALSE(folder.empty());
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen((folder + "/ca.pem").c_str(), "r"), &std::fclose);
    ASSERT_NE(file, nullptr);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(SubjectOf(certificate.get()), ExtraAuthoritySubject());
}

// A store given the authority twice (libcurl's cached store meets the callback on every
// connection) keeps one copy and reports success.
TEST(ExtraAuthority, AddingTwiceKeepsOneCopy)
{
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(http::AddExtraAuthority(nullptr, context.get(), nullptr), CURLE_OK);
    EXPECT_EQ(http::AddExtraAuthority(nullptr, context.get(), nullptr), CURLE_OK);
    EXPECT_EQ(SubjectsIn(SSL_CTX_get_cert_store(context.get())), std::set<std::string> { ExtraAuthoritySubject() });
}

} // namespace
