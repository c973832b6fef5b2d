// SPDX-License-Identifier: MIT
// One avatar thumbnail as a whole process: read the picture file, make the 56 x 56 thumbnail
// the main window shows, write the BMP file. The benchmark runs it beside ImageMagick doing the
// same job, so both sides pay for starting a process, reading and writing files.

#include "image/thumbnail.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: bench_image_thumbnail <picture> <thumbnail.bmp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    constexpr int AvatarSize = 56;
    const text::ByteSet thumbnail = image::MakeThumbnail(text::ByteSet::FromBytes(bytes), AvatarSize, AvatarSize, 0);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(thumbnail.data()), std::streamsize(thumbnail.size()));
    return out ? 0 : 1;
}
