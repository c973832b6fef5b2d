// SPDX-License-Identifier: MIT
// Whatever a user pastes into the UID box or gives the command line is read by
// ReadShareAddress. What it takes out of an address goes into a request unencoded, so it must
// be a plain identifier, never bytes that change the request; and a text it does not know is
// used exactly as typed.

#include "service/share_address.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {
namespace {

bool IsPlainIdentifier(std::string_view value)
{
    if (value.empty() || value.size() > 256)
        return false;
    for (char c : value) {
        const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letterOrDigit && c != '-' && c != '.' && c != '_' && c != '~')
            return false;
    }
    return true;
}

void Check(std::string_view typed, std::string_view host)
{
    using Kind = service::ShareAddress::Kind;
    const service::ShareAddress read = service::ReadShareAddress(typed, host);
    switch (read.kind) {
    case Kind::NotAnAddress:
        Require(read.uid.empty() && read.shareId.empty(), "a text that is no address names nothing");
        Require(service::UidOfTyped(typed, host) == typed, "a text that is no address is used as typed");
        return;
    case Kind::Homepage:
        Require(IsPlainIdentifier(read.uid), "a homepage's UID is a plain identifier");
        Require(read.shareId.empty(), "a homepage names no song");
        break;
    case Kind::PlayPage:
        Require(IsPlainIdentifier(read.shareId), "a play page's share id is a plain identifier");
        Require(read.uid.empty() || IsPlainIdentifier(read.uid), "a play page's UID is a plain identifier");
        break;
    }
    Require(read.uid.empty() || service::UidOfTyped(typed, host) == read.uid, "the UID typed is the one read");
    // A UID taken out of an address is not itself read as an address again.
    if (!read.uid.empty())
        Require(service::ReadShareAddress(read.uid, host).kind == Kind::NotAnAddress, "a UID is no address");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::AsText(data, size);
    fuzz::Check(input, "node.ksong.example:8443");
    fuzz::Check(input, "127.0.0.1:8443");
    return 0;
}
