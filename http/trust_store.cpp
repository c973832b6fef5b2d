// SPDX-License-Identifier: MIT
#include "http/trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <memory>
#include <vector>

namespace http {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;

std::vector<X509Pointer> ReadCertificates(std::string_view pem)
{
    std::vector<X509Pointer> certificates;
    if (pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX))
        return certificates;
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (bio == nullptr)
        return certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(certificate);
    return certificates;
}

/// The shared store, and whether it holds everything it was meant to.
struct TrustStore {
    X509_STORE* store = nullptr;
    bool whole = false;
};

TrustStore ReadTrustStore()
{
    TrustStore trust;
    trust.store = X509_STORE_new();
    if (trust.store == nullptr)
        return trust;
    // Where libcurl itself would look: the bundle and the folder it was built to read.
    char* bundle = nullptr;
    char* folder = nullptr;
    if (CURL* curl = curl_easy_init()) {
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
        // The strings are libcurl's own constants, not the handle's.
        curl_easy_cleanup(curl);
    }
    bool whole = true;
    if (bundle != nullptr && *bundle != '\0')
        whole = X509_STORE_load_file(trust.store, bundle) == 1;
    if (folder != nullptr && *folder != '\0')
        whole = X509_STORE_load_path(trust.store, folder) == 1 && whole;
    if ((bundle == nullptr || *bundle == '\0') && (folder == nullptr || *folder == '\0'))
        whole = X509_STORE_set_default_paths(trust.store) == 1;
    const std::vector<X509Pointer> extra = ReadCertificates(ExtraAuthorityPem());
    if (!ExtraAuthorityPem().empty() && extra.empty())
        whole = false;
    for (const X509Pointer& certificate : extra)
        whole = X509_STORE_add_cert(trust.store, certificate.get()) == 1 && whole;
    // As libcurl sets it on a store of its own: an authority in the store ends a chain even when
    // it is not self-signed. Set here, once, because the store is shared and libcurl is told to
    // leave it alone.
    X509_STORE_set_flags(trust.store, X509_V_FLAG_PARTIAL_CHAIN);
    // Whatever failed left its reason on this thread's error queue, where it would be taken for
    // the cause of the next unrelated TLS failure.
    ERR_clear_error();
    trust.whole = whole;
    return trust;
}

// Read on first use and kept until the process ends on purpose, like the share handle: a worker
// still connecting while static objects are destroyed must not find the store gone.
const TrustStore& SharedTrustStore()
{
    static const auto* trust = new TrustStore(ReadTrustStore());
    return *trust;
}

CURLcode TakeTrustStore(CURL*, void* sslContext, void*)
{
    const TrustStore& trust = SharedTrustStore();
    if (!trust.whole || sslContext == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), trust.store);
    return CURLE_OK;
}

} // namespace

bool UseTrustStore(CURL* curl)
{
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TakeTrustStore) != CURLE_OK)
        return false;
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // The store is shared by every connection: libcurl must not set flags on it as it would on
    // a store of its own (the same flag is set once, above).
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
    return true;
}

} // namespace http
