// SPDX-License-Identifier: MIT
#pragma once

// The controls as plain memory for tests and benchmarks that drive the collection and the
// download without widgets, keeping every status text on top.
#include "flows/memory_controls.h"

#include <mutex>
#include <vector>

namespace test_support {

using Row = flows::SongRow;

/// flows::MemoryControls that also keeps every status text it was given, in order.
class MemoryControls : public flows::MemoryControls {
public:
    using flows::MemoryControls::MemoryControls;

    std::vector<text::Text> StatusTexts() const
    {
        const std::lock_guard lock(statusMutex_);
        return statusTexts_;
    }

    void SetStatusText(const text::Text& status) override
    {
        flows::MemoryControls::SetStatusText(status);
        const std::lock_guard lock(statusMutex_);
        statusTexts_.push_back(status);
    }

private:
    mutable std::mutex statusMutex_;
    std::vector<text::Text> statusTexts_;
};

} // namespace test_support
