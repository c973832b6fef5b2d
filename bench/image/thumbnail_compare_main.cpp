// SPDX-License-Identifier: MIT
// The avatar thumbnail in process against the plain way to make one: libjpeg decodes the
// whole picture, then every thumbnail pixel takes the picture pixel it falls on (the same
// point sampling). Both read the same bytes from memory and make a 56 x 56 picture, so the
// figure says what the program's decoding choices (the decoder's own scaling) are worth,
// without a process start-up on either side.
//
//   bench_image_thumbnail_compare <picture.jpg>
// prints BENCH image_thumbnail ratio=<our time / the plain way's> target=1.00 on standard output
// and the round-by-round times on standard error.

#include "bench/bench_timing.h"
#include "image/thumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int AvatarSize = 56;
constexpr int Rounds = 9;
// Thumbnails per round: enough that a round lasts tens of milliseconds.
constexpr int PerRound = 40;
constexpr double TargetRatio = 1.0;

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

/// The whole picture decoded to RGB, then point-sampled to size x size; empty on a decode error.
std::vector<unsigned char> PlainThumbnail(const std::string& bytes, int size)
{
    jpeg_decompress_struct info {};
    ErrorExit error {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnError;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> thumbnail;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    const std::size_t width = info.output_width;
    const std::size_t height = info.output_height;
    jpeg_destroy_decompress(&info);
    thumbnail.resize(static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        const std::size_t sourceY = (static_cast<std::size_t>(y) * height) / static_cast<std::size_t>(size);
        for (int x = 0; x < size; ++x) {
            const std::size_t sourceX = (static_cast<std::size_t>(x) * width) / static_cast<std::size_t>(size);
            std::copy_n(pixels.data() + sourceY * stride + sourceX * 3, 3,
                thumbnail.data() + (static_cast<std::size_t>(y) * size + x) * 3);
        }
    }
    return thumbnail;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_image_thumbnail_compare <picture.jpg>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const text::ByteSet picture = text::ByteSet::FromBytes(bytes);
    if (image::MakeThumbnail(picture, AvatarSize, AvatarSize, 0).size() == 0
        || PlainThumbnail(bytes, AvatarSize).empty()) {
        std::fprintf(stderr, "bench_image_thumbnail_compare: %s does not decode\n", argv[1]);
        return 1;
    }
    std::size_t sink = 0;
    const auto ours = [&] {
        for (int i = 0; i < PerRound; ++i)
            sink += image::MakeThumbnail(picture, AvatarSize, AvatarSize, 0).size();
    };
    const auto plain = [&] {
        for (int i = 0; i < PerRound; ++i)
            sink += PlainThumbnail(bytes, AvatarSize).size();
    };
    std::vector<double> oursTimes;
    std::vector<double> plainTimes;
    // Interleaved, the side that goes first changing each round, so that neither side always
    // meets a warm or a cold cache; the median of each side counts.
    for (int round = 0; round < Rounds; ++round) {
        if (round % 2 == 0) {
            oursTimes.push_back(bench::Seconds(ours));
            plainTimes.push_back(bench::Seconds(plain));
        } else {
            plainTimes.push_back(bench::Seconds(plain));
            oursTimes.push_back(bench::Seconds(ours));
        }
        std::fprintf(stderr, "bench/image: round %d: ours %.1f ms, plain %.1f ms for %d thumbnails\n", round + 1,
            oursTimes.back() * 1000, plainTimes.back() * 1000, PerRound);
    }
    std::fprintf(stderr, "bench/image: %zu bytes made\n", sink);
    std::printf("BENCH image_thumbnail ratio=%.3f target=%.2f\n", Median(oursTimes) / Median(plainTimes), TargetRatio);
    return 0;
}
