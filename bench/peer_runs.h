// SPDX-License-Identifier: MIT
#pragma once

// How a benchmark sets the program beside a peer (curl) making the same requests: one curl
// config file per job, the same number of transfers in flight on both sides, rounds that take
// turns (the side that goes first changing every round, so that neither always meets a warm or
// a cold server), and the median round of each side as its figure: a load spike from other work
// on the machine moves one round, not the figure, and no side gets to pick its luckiest round.

#include "tests/support/test_server.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

/// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// A curl config file for one job, removed at the end.
class CurlConfig {
public:
    explicit CurlConfig(const std::string& name)
        : path_("/tmp/songsaver-bench-" + std::to_string(getpid()) + "-" + name + ".curl")
        , out_(path_)
    {
        // curl checks the service's certificate as the program does, against the authority
        // that signed it: a peer that skipped the check would save the work of loading and
        // checking certificates that the program cannot skip.
        out_ << "cacert = \"" << test_support::SampleAuthorityDir() << "/ca.pem\"\nsilent\nshow-error\nhttp1.1\n";
    }
    ~CurlConfig() { std::remove(path_.c_str()); }
    CurlConfig(const CurlConfig&) = delete;
    CurlConfig& operator=(const CurlConfig&) = delete;

    void Add(const std::string& url, const std::string& output)
    {
        out_ << "url = \"" << url << "\"\noutput = \"" << output << "\"\n";
        out_.flush();
    }
    /// curl with up to inFlight transfers at once. In parallel mode curl draws its progress
    /// meter on standard error whatever the options say, so standard error goes nowhere; its
    /// exit status and the files tell whether it did its work.
    std::string Command(int inFlight) const
    {
        return "curl -Z --parallel-max " + std::to_string(inFlight) + " -K " + path_ + " 2> /dev/null";
    }

private:
    std::string path_;
    std::ofstream out_;
};

/// The medians of both sides, in seconds.
struct Medians {
    double ours = 0;
    double peer = 0;
    double Ratio() const { return peer > 0 ? ours / peer : 0; }
};

/// rounds rounds of ours() and peer() (each returns the seconds of one run), taking turns;
/// each round is printed on standard error under label.
inline Medians MedianOfInterleaved(
    int rounds, const std::function<double()>& ours, const std::function<double()>& peer, const std::string& label)
{
    std::vector<double> oursTimes;
    std::vector<double> peerTimes;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            oursTimes.push_back(ours());
            peerTimes.push_back(peer());
        } else {
            peerTimes.push_back(peer());
            oursTimes.push_back(ours());
        }
        std::fprintf(stderr, "%s: round %d: ours %.2f s, curl %.2f s\n", label.c_str(), round + 1, oursTimes.back(),
            peerTimes.back());
    }
    const Medians medians { Median(oursTimes), Median(peerTimes) };
    std::fprintf(stderr, "%s: medians of %d rounds: ours %.2f s, curl %.2f s\n", label.c_str(), rounds, medians.ours,
        medians.peer);
    return medians;
}

} // namespace bench
