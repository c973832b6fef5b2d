# SPDX-License-Identifier: MIT
# The page request's tests: a program of their own, against the shared loopback test server
# (tests/support), which the including CMakeLists.txt has added.
find_package(Threads REQUIRED)
add_executable(test_winhttp
  ${CMAKE_CURRENT_LIST_DIR}/winhttp_fetch_test.cpp
)
target_link_libraries(test_winhttp PRIVATE core::http test_support GTest::gtest_main Threads::Threads)
gtest_discover_tests(test_winhttp)
