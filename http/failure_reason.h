// SPDX-License-Identifier: MIT
#pragma once

#include "http/transport.h"

#include <string>

namespace http {

/// Why a transfer failed, in a few words a user can act on (UTF-8): refused, timed out, the
/// name not found, the certificate not trusted, ... Empty for a transfer that came in whole.
std::string TransportReasonUtf8(const TransportError& error);

/// An answer's status as a reason: "HTTP 404", and for 429 and 503 that the service is busy.
std::string StatusReasonUtf8(long status);

/// TransportReasonUtf8 with the transfer's own words and the host after it, for a tooltip or a
/// log line: "连接被拒绝（Failed to connect to 127.0.0.1 port 9 ...）".
std::string TransportDetailUtf8(const TransportError& error);

} // namespace http
