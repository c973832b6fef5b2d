// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

namespace flows {

/// The service host (host or host:port) that the build was configured with. Never empty
/// unless the build was configured with an empty host.
text::Text ServiceHost();

} // namespace flows
