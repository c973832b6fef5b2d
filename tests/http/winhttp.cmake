# The page request's tests: a program of their own, against the loopback server they start.
find_package(Threads REQUIRED)
add_executable(test_winhttp
  ${CMAKE_CURRENT_LIST_DIR}/winhttp_fetch_test.cpp
)
target_link_libraries(test_winhttp PRIVATE core::http GTest::gtest_main Threads::Threads)
gtest_discover_tests(test_winhttp)
