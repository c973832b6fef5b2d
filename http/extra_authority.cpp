// SPDX-License-Identifier: MIT
#include "http/extra_authority.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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
    // The read that found no further certificate left its reason on this thread's error queue,
    // where it would be taken for the cause of the next unrelated TLS failure.
    ERR_clear_error();
    return certificates;
}

// Read on first use and kept until the process ends on purpose, like the share handle: a worker
// still connecting while static objects are destroyed must not find the certificates gone.
const std::vector<X509Pointer>& ExtraCertificates()
{
    static const auto* certificates = new std::vector<X509Pointer>(ReadCertificates(ExtraAuthorityPem()));
    return *certificates;
}

} // namespace

CURLcode AddExtraAuthority(CURL*, void* sslContext, void*)
{
    const std::vector<X509Pointer>& certificates = ExtraCertificates();
    if (certificates.empty() || sslContext == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    // Added beside the system's authorities, never in their place. Before 8.3 libcurl fills
    // this store from the system's bundle only after this call and then keeps it as its CA
    // cache, which later connections of the same multi handle get instead of their own store;
    // from 8.3 on the store is filled (or taken from that cache) before this call. Either way
    // every store that checks a server went through here, as every transfer sets this callback.
    // Adding a certificate that is already there succeeds without a second copy.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    for (const X509Pointer& certificate : certificates) {
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            ERR_clear_error();
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    return CURLE_OK;
}

} // namespace http
