/*
 * Gives the service host fixed at build time.
 */
#include "app/service_host.h"

namespace app {

text::Text ServiceHost()
{
    return SONGSAVER_SERVICE_HOST;
}

} // namespace app
