// SPDX-License-Identifier: MIT
#include "library/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

namespace library {

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : context_(EVP_MD_CTX_new())
{
    // When EVP_MD_CTX_new returns null, Restart sets failed_, and every later digest comes back
    // empty.
    Restart();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::Restart()
{
    failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256::Update(const void* data, std::size_t size)
{
    if (failed_ || !context_ || size == 0)
        return;
    // Once one update fails, later updates are skipped, so the digest stays failed until Restart.
    failed_ = EVP_DigestUpdate(context_.get(), data, size) != 1;
}

std::string Sha256::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length test checks that the digest has 32 bytes, which gives the 64 hex digits.
    const bool ok = !failed_ && context_ && EVP_DigestFinal_ex(context_.get(), digest, &length) == 1
        && length * 2 == Sha256HexLength;
    // The context is restarted before returning, on failure too, so the object can hash the next
    // file without another call.
    Restart();
    if (!ok)
        return {};
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(Sha256HexLength);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(Digits[digest[i] >> 4]);
        hex.push_back(Digits[digest[i] & 0x0f]);
    }
    return hex;
}

bool IsSha256Hex(std::string_view text)
{
    // Only lowercase digits pass, as HexDigest writes them; the empty failure result never passes.
    return text.size() == Sha256HexLength && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

} // namespace library
