// SPDX-License-Identifier: MIT
#pragma once

// A name lookup that hangs, for tests of what a hung resolver does to cancel and timeouts.
//
// A test program that links this file gets its own getaddrinfo in front of the C library's
// (the program's definition wins over the shared libraries'). Names ending in StallingSuffix
// hang until Release() or StallLimit, then fail as unknown; every other name is looked up as
// usual.
//
//   request.url = "http://songs" + std::string(test_support::StallingSuffix) + "/x";
//   ... Perform ...
//   EXPECT_TRUE(test_support::StalledLookups() > 0);   // returned while the lookup still hung
//   test_support::ReleaseStalledLookups();

#include <chrono>

namespace test_support {

inline constexpr char StallingSuffix[] = ".stall.test";
/// A stalled lookup gives up by itself after this long, so that a forgotten release cannot
/// keep a finished test program from ending.
inline constexpr std::chrono::seconds StallLimit { 20 };

/// How many lookups hang right now.
int StalledLookups();

/// Waits until at least one lookup hangs (up to StallLimit); false when none started.
bool WaitForStalledLookup();

/// Lets every hanging lookup fail now; later lookups of such names hang again.
void ReleaseStalledLookups();

} // namespace test_support
