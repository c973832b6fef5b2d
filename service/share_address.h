// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace service {

/// What a text typed or pasted where a UID is expected stands for. People copy the address of
/// a user's homepage or of one song's play page from their browser rather than the UID inside
/// it; both front ends read such an address the same way.
struct ShareAddress {
    enum class Kind {
        /// Not an address of the service (a UID, or anything else): used as typed.
        NotAnAddress,
        /// A user's homepage, or its data request: uid holds the UID.
        Homepage,
        /// One song's play page: shareId names the song; uid holds the publisher's UID when
        /// the link carries one (share links do), else it is empty.
        PlayPage,
    };
    Kind kind = Kind::NotAnAddress;
    std::string uid;
    std::string shareId;
};

/// Whether text is what the service's identifiers (UIDs, share ids) are made of here: 1 to 256
/// of the URL's unreserved characters, so that it goes into a request unchanged. The only
/// values ReadShareAddress takes out of an address.
bool IsPlainIdentifier(std::string_view text);

/// Reads text as an address of the service whose host is serviceHost (host or host:port, as
/// the program is built with). An address counts when it is http or https (a missing scheme is
/// taken as https), its host is the service host or shares its last two labels (share links
/// come from the service's other hosts), ports aside; and it names a UID (query key "uid",
/// "share_uid" or "shareuid") or, on a play page ("/play" with key "s" or "shareid"), a song.
/// Keys after a "#" count too, for links whose page reads them there. A value counts only
/// when it is 1 to 256 of the URL's unreserved characters after percent-decoding: anything
/// else leaves the text as typed rather than sending bytes the user never saw.
ShareAddress ReadShareAddress(std::string_view text, std::string_view serviceHost);

/// The UID that text stands for: the UID inside an address of the service that names one,
/// else text unchanged (a UID typed as it is, or an address this program does not know).
std::string UidOfTyped(std::string_view text, std::string_view serviceHost);

} // namespace service
