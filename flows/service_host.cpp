// SPDX-License-Identifier: MIT
#include "flows/service_host.h"

namespace flows {

text::Text ServiceHost()
{
    return SONGSAVER_SERVICE_HOST;
}

} // namespace flows
