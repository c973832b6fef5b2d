// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {

/// Starts this test program again as a child that runs only the tests the filter names, with
/// this process's environment and the extra "NAME=value" entries; with outputFd, the child's
/// standard output is that descriptor. The child's pid; -1 when it could not be started.
inline pid_t SpawnThisTestProgram(
    const std::string& filter, const std::vector<std::string>& extraEnvironment, int outputFd = -1)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = { self.data(), filterArgument.data(), nullptr };
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    const bool started = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? child : -1;
}

} // namespace test_support
