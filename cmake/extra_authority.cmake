# SPDX-License-Identifier: MIT
# Which certificate authority the program trusts besides the system's store.
#
# SERVICE_EXTRA_CA names a PEM file of one or more CA certificates. Left empty while the service
# host is on loopback, the program trusts the sample authority committed in
# tools/sample_authority/, so the bundled sample service and the test servers are verified like
# any other host instead of being let through unchecked. That authority is the same in every
# checkout, so two builds of one commit make the same program; its key is committed with it
# for the sample and test servers, which is harmless only because its name constraints allow
# nothing but loopback addresses and localhost: a program that trusts it cannot be fooled by it
# about any real host, and a build for a real host never trusts it.
#
# Sets, for the rest of the build:
#   SONGSAVER_EXTRA_CA       the PEM file compiled into the http library, or empty
#   SONGSAVER_SAMPLE_CA_DIR  the sample authority's folder (ca.pem, ca.key), or empty
#   SONGSAVER_SAMPLE_BUILD   ON when the service host is on loopback: this build talks to the
#                            bundled sample service only

set(SERVICE_EXTRA_CA "" CACHE FILEPATH "PEM file of an extra certificate authority the program trusts besides the system's")

set(SONGSAVER_SAMPLE_CA_DIR "")
set(SONGSAVER_SAMPLE_BUILD OFF)
if(SERVICE_HOST MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost)(:[0-9]+)?$")
  set(SONGSAVER_SAMPLE_BUILD ON)
  set(SONGSAVER_SAMPLE_CA_DIR "${PROJECT_SOURCE_DIR}/tools/sample_authority")
endif()

if(SERVICE_EXTRA_CA)
  set(SONGSAVER_EXTRA_CA "${SERVICE_EXTRA_CA}")
elseif(SONGSAVER_SAMPLE_CA_DIR)
  set(SONGSAVER_EXTRA_CA "${SONGSAVER_SAMPLE_CA_DIR}/ca.pem")
else()
  set(SONGSAVER_EXTRA_CA "")
endif()

set(SONGSAVER_EXTRA_CA_TEXT "")
if(SONGSAVER_EXTRA_CA)
  if(NOT EXISTS "${SONGSAVER_EXTRA_CA}")
    message(FATAL_ERROR "SERVICE_EXTRA_CA names ${SONGSAVER_EXTRA_CA}, which does not exist")
  endif()
  file(READ "${SONGSAVER_EXTRA_CA}" SONGSAVER_EXTRA_CA_TEXT)
  # The text goes into every copy of the program: a key given here by mistake would be
  # handed to anyone who has the program.
  if(SONGSAVER_EXTRA_CA_TEXT MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${SONGSAVER_EXTRA_CA} holds a private key; give only the authority's certificate")
  endif()
  if(NOT SONGSAVER_EXTRA_CA_TEXT MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${SONGSAVER_EXTRA_CA} holds no PEM certificate")
  endif()
  if(SONGSAVER_EXTRA_CA_TEXT MATCHES "\\)songsaver_pem\"")
    message(FATAL_ERROR "${SONGSAVER_EXTRA_CA} cannot be embedded as it is")
  endif()
  # A changed file must reach the program on the next build.
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SONGSAVER_EXTRA_CA}")
  message(STATUS "Extra certificate authority: ${SONGSAVER_EXTRA_CA}")
else()
  message(STATUS "Extra certificate authority: none, the system's store only")
endif()
