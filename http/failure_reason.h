// SPDX-License-Identifier: MIT
#pragma once

#include "http/transport.h"

#include <string>

namespace http {

/// Why a transfer failed, in a few words a user can act on (UTF-8): refused, timed out, the
/// name not found, the certificate not trusted, ... Empty for a transfer that came in whole.
std::string TransportReasonUtf8(const TransportError& error);

} // namespace http
