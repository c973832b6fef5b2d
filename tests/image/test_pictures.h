// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace image::test {

/// A picture made by tools/make_test_pictures.py (or, for hostile_*, by
/// bench_image_hostile_pictures).
inline text::ByteSet ReadFixture(const std::string& name)
{
    std::ifstream file(std::filesystem::path(IMAGE_TEST_DATA_DIR) / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text::ByteSet::FromBytes(bytes);
}

/// A fresh, empty folder under the system's temporary folder, removed again on destruction.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "image-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }

    std::filesystem::path path;
};

} // namespace image::test
