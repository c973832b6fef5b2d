# The page request's tests: a program of their own, against the loopback server they start
# (plain and TLS, hence OpenSSL for its throw-away certificate).
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
add_executable(test_winhttp
  ${CMAKE_CURRENT_LIST_DIR}/winhttp_fetch_test.cpp
)
target_link_libraries(test_winhttp PRIVATE core::http GTest::gtest_main Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
gtest_discover_tests(test_winhttp)
