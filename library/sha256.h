// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace library {

/// Length of a SHA-256 digest written as hex.
inline constexpr std::size_t Sha256HexLength = 64;

/// A SHA-256 fed piece by piece, so a download can hash its bytes as it writes them and never
/// read the file back. Move-only.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;

    /// Adds bytes. Ignored once the hash has failed (see HexDigest).
    void Update(const void* data, std::size_t size);

    /// The digest of everything fed since construction or the last digest, as 64 lowercase hex
    /// digits, and starts over. Empty if the crypto library failed at any step.
    std::string HexDigest();

private:
    void Restart();

    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
    bool failed_ = false;
};

/// Whether text is a SHA-256 digest as HexDigest writes it: 64 lowercase hex digits.
bool IsSha256Hex(std::string_view text);

} // namespace library
