# SPDX-License-Identifier: MIT
# Configures the source tree with BUILD_TESTING off in a scratch folder while GoogleTest and
# Python cannot be found at all: a packager's build must not need either.
#   cmake -DSOURCE_DIR=... -DSCRATCH_DIR=... -DGENERATOR=... -P configure_without_tests.cmake
file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" -G "${GENERATOR}"
    -DBUILD_TESTING=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Configuring without the tests failed:\n${output}")
endif()
file(STRINGS "${SCRATCH_DIR}/CMakeCache.txt" testTools REGEX "^(GTest_DIR|Python3_EXECUTABLE|GTEST_[A-Z_]*):")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
if(testTools)
  message(FATAL_ERROR "A build without tests looked for test tools: ${testTools}")
endif()
