# SPDX-License-Identifier: MIT
# Which certificate authority the program trusts besides the system's store.
#
# SERVICE_EXTRA_CA names a PEM file of one or more CA certificates. Left empty while the service
# host is on loopback, the build folder gets a sample authority of its own (made once, kept
# while the folder lives), so the bundled sample service and the test servers can be verified
# like any other host instead of being let through unchecked. The authority's name constraints
# allow only loopback addresses and localhost: a program that trusts it cannot be fooled by it
# about any real host, even if its key leaks from the build folder.
#
# Sets, for the rest of the build:
#   SONGSAVER_EXTRA_CA       the PEM file compiled into the http library, or empty
#   SONGSAVER_SAMPLE_CA_DIR  the sample authority's folder (ca.pem, ca.key), or empty

set(SERVICE_EXTRA_CA "" CACHE FILEPATH "PEM file of an extra certificate authority the program trusts besides the system's")

set(SONGSAVER_SAMPLE_CA_DIR "")
if(SERVICE_HOST MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost)(:[0-9]+)?$")
  set(SONGSAVER_SAMPLE_CA_DIR "${CMAKE_BINARY_DIR}/sample-ca")
  if(NOT EXISTS "${SONGSAVER_SAMPLE_CA_DIR}/ca.pem" OR NOT EXISTS "${SONGSAVER_SAMPLE_CA_DIR}/ca.key")
    find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
    file(MAKE_DIRECTORY "${SONGSAVER_SAMPLE_CA_DIR}")
    # The umask keeps the key from being readable by others even for the moment between its
    # creation and a later chmod.
    execute_process(
      COMMAND sh -c "umask 077 && exec \"$@\"" sh
        "${OPENSSL_EXECUTABLE}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
        -days 3650 -sha256
        -subj "/O=SongSaver/CN=SongSaver sample authority (throw-away, this checkout only)"
        -addext "basicConstraints=critical,CA:TRUE,pathlen:0"
        -addext "keyUsage=critical,keyCertSign,cRLSign"
        -addext "nameConstraints=critical,permitted;IP:127.0.0.0/255.0.0.0,permitted;DNS:localhost"
        -keyout "${SONGSAVER_SAMPLE_CA_DIR}/ca.key" -out "${SONGSAVER_SAMPLE_CA_DIR}/ca.pem"
      RESULT_VARIABLE made
      OUTPUT_QUIET ERROR_VARIABLE madeErrors)
    if(NOT made EQUAL 0)
      file(REMOVE "${SONGSAVER_SAMPLE_CA_DIR}/ca.key" "${SONGSAVER_SAMPLE_CA_DIR}/ca.pem")
      message(FATAL_ERROR "Making the sample authority failed:\n${madeErrors}")
    endif()
    # Only the key is private; the certificate is what every client is given anyway.
    file(CHMOD "${SONGSAVER_SAMPLE_CA_DIR}/ca.pem" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS "Made the sample authority in ${SONGSAVER_SAMPLE_CA_DIR}")
  endif()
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
