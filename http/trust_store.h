// SPDX-License-Identifier: MIT
#pragma once

// The authorities every TLS connection trusts: the system's (the bundle and folder libcurl reads
// by default) and the one the build adds beside them (the SERVICE_EXTRA_CA setting, or the
// committed sample authority when the service runs on loopback), never in their place. They
// sit in one certificate store, read once per process and shared by every connection: read
// for each connection, the system's bundle of some 150 certificates cost milliseconds of CPU
// on every thread of every run. Every connection checks the server's chain and name against
// that store; nothing is ever let through unchecked.

#include <curl/curl.h>

#include <string_view>

namespace http {

/// The build's extra authority's certificates as PEM text, compiled into the library; empty when
/// the build trusts the system's authorities alone.
std::string_view ExtraAuthorityPem();

/// Sets up curl's connections to check servers against the shared store: libcurl reads no bundle
/// of its own, and each connection's TLS context takes the store (read on first use). A store
/// that could not be read whole (a bundle that is there but unreadable, an extra authority that
/// holds no certificate) fails every connection rather than trusting less than meant. False when
/// this libcurl's TLS library takes no context callback; curl then keeps its own bundle.
bool UseTrustStore(CURL* curl);

} // namespace http
