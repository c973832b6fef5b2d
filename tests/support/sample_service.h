// SPDX-License-Identifier: MIT
#pragma once

// The bundled sample service on a free loopback port, for tests and benchmarks that run the
// program against it.
#include "tests/support/test_server.h"

#include <stdexcept>
#include <string>

namespace test_support {

/// Starts the sample service at servicePath with extra command-line options, its certificate
/// from the build's sample authority; it stops when this object goes, which closes the pipe to
/// the shell around it (the service itself stops on SIGTERM, not on a closed input). Throws
/// when it does not start.
class SampleService {
public:
    explicit SampleService(const std::string& servicePath, const std::string& options = "")
        : process_({ "sh", "-c",
            "python3 \"$0\" --port 0 --quiet --ca \"$1\" " + options
                + " & pid=$!; cat > /dev/null; kill $pid; wait $pid",
            servicePath, SampleAuthorityDir() })
    {
        const std::string prefix = "listening on https://";
        for (std::string line = process_.ReadLine(); !line.empty(); line = process_.ReadLine()) {
            if (line.rfind(prefix, 0) == 0) {
                host_ = line.substr(prefix.size());
                return;
            }
        }
        throw std::runtime_error("the sample service did not start");
    }
    /// "127.0.0.1:<port>".
    const std::string& Host() const { return host_; }

private:
    ChildProcess process_;
    std::string host_;
};

} // namespace test_support
