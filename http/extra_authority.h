// SPDX-License-Identifier: MIT
#pragma once

// The certificate authority that the build adds to the system's trusted ones (the SERVICE_EXTRA_CA
// setting, or the committed sample authority when the service runs on loopback). Every TLS
// connection checks the server's chain and name against the system's store plus this authority;
// nothing is ever let through unchecked.

#include <curl/curl.h>

#include <string_view>

namespace http {

/// The authority's certificates as PEM text, compiled into the library; empty when the build
/// trusts the system's store alone.
std::string_view ExtraAuthorityPem();

/// A CURLOPT_SSL_CTX_FUNCTION: adds the extra authority to the store of sslContext (an SSL_CTX),
/// beside the certificates libcurl loads there from the system. The PEM text is read once per
/// process. Returns CURLE_SSL_CACERT_BADFILE when the text holds no readable certificate or the
/// store refuses one, which fails the connection rather than trusting less than the build meant.
CURLcode AddExtraAuthority(CURL* curl, void* sslContext, void* userData);

} // namespace http
