// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

/// Program text: GBK bytes. A text ends at its first zero byte; positions count bytes from 1.
using Text = std::string;

/// An owned, length-counted byte buffer that may hold zero bytes. It is a type of its own so
/// that bytes are never mistaken for text, which stops at the first zero byte.
class ByteSet {
public:
    ByteSet() = default;
    explicit ByteSet(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ByteSet(const void* data, std::size_t size);
    /// All bytes of the view, zero bytes included.
    static ByteSet FromBytes(std::string_view bytes) { return ByteSet(bytes.data(), bytes.size()); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void clear() { bytes_.clear(); }
    void resize(std::size_t size) { bytes_.resize(size); }

    void Append(const void* data, std::size_t size);
    void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

    /// The bytes as a view of chars, zero bytes included.
    std::string_view View() const;
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

    bool operator==(const ByteSet&) const = default;

private:
    std::vector<std::uint8_t> bytes_;
};

/// The bytes up to, not including, the first zero byte (all of them when there is none).
Text ByteSetToText(const ByteSet& bytes);

/// The text cut at its first zero byte, as every text is read.
Text MakeText(std::string_view bytes);

} // namespace text
