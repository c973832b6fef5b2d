// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <thread>

namespace service {

/// Starts a thread that runs body and hands it back; throws std::system_error when the system
/// gives no further thread (a process or user thread limit, no memory for a stack). The program
/// starts its threads through StartThread; tests put in one that fails at a chosen start.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

inline std::thread StartThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

} // namespace service
