// SPDX-License-Identifier: MIT
// One HTTPS request through the transport, in a process of its own, so that a test can start it
// with an environment set before libcurl is initialised. Prints the status.
//   https_probe <url>
#include "http/transport.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    http::TransportRequest request;
    request.url = argv[1];
    std::printf("%ld\n", http::Perform(request).status);
    return 0;
}
