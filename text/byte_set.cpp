// SPDX-License-Identifier: MIT
#include "text/byte_set.h"

#include <cstring>

namespace text {

// Delegates to Append, so a size of 0 leaves the buffer empty.
ByteSet::ByteSet(const void* data, std::size_t size)
{
    Append(data, size);
}

void ByteSet::Append(const void* data, std::size_t size)
{
    // An empty append returns before data is read, so callers may then pass null.
    if (size == 0)
        return;
    const auto* first = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), first, first + size);
}

std::string_view ByteSet::View() const
{
    // The view spans all size bytes, zeros included, and is valid only until bytes_ changes.
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

Text ByteSetToText(const ByteSet& bytes)
{
    return MakeText(bytes.View());
}

Text MakeText(std::string_view bytes)
{
    const auto zero = bytes.find('\0');
    return Text(zero == std::string_view::npos ? bytes : bytes.substr(0, zero));
}

} // namespace text
