// SPDX-License-Identifier: MIT
// Writes the hostile avatars: for each picture format the costliest file of at most 100 KB we
// know how to make for the thumbnail path, each made with the format's own library encoder
// (or, for BMP and GIF, byte by byte where the encoder cannot express the trick). The files
// claim sizes at the decoders' pixel limit and exploit what each format lets a small file
// ask for: many progressive scans (JPEG), millions of rows (PNG), a logical screen far larger
// than its one pixel (GIF), a run-length picture that skips all its pixels (BMP).
//
// Usage: bench_image_hostile_pictures <output folder>
// The copies in tests/data/image/hostile_* were written by this program.

#include "image/picture_limits.h"

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

/// The largest file a hostile avatar may be: the budget the benchmark sets itself.
constexpr std::size_t MaxHostileBytes = 100 * 1024;

/// Scans of a progressive JPEG: DC first, then every AC coefficient on its own, each first sent
/// at bit 10 and then refined bit by bit down to 0. Every scan is valid, so a decoder that
/// stops only at warnings goes through all of them.
std::vector<jpeg_scan_info> ManyScans(int components, int count)
{
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc {};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c)
        dc.component_index[c] = c;
    scans.push_back(dc);
    // The highest bit libjpeg's encoder starts a coefficient at for 8-bit samples.
    constexpr int TopBit = 10;
    // The first channel first: in a picture with halved colour channels it has the most blocks.
    for (int c = 0; c < components && int(scans.size()) < count; ++c) {
        for (int coefficient = 1; coefficient <= 63 && int(scans.size()) < count; ++coefficient) {
            for (int bit = TopBit; bit >= 0 && int(scans.size()) < count; --bit) {
                jpeg_scan_info ac {};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = coefficient;
                ac.Se = coefficient;
                ac.Ah = bit == TopBit ? 0 : bit + 1;
                ac.Al = bit;
                scans.push_back(ac);
            }
        }
    }
    return scans;
}

/// A flat grey JPEG of width x height: progressive with the given number of scans, or
/// sequential for a count of 0.
Bytes FlatJpeg(int width, int height, int components, bool subsampled, bool arithmetic, int scanCount)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    if (components == 3) {
        info.comp_info[0].h_samp_factor = subsampled ? 2 : 1;
        info.comp_info[0].v_samp_factor = subsampled ? 2 : 1;
    }
    info.arith_code = arithmetic ? TRUE : FALSE;
    const std::vector<jpeg_scan_info> scans = ManyScans(components, scanCount);
    if (scanCount > 0) {
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * components, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) { }

/// A black 8-bit grey PNG of width x height, compressed as hard as zlib can.
Bytes GreyPng(int width, int height, bool interlaced)
{
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, PngWrite, PngFlush);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_compression_level(png, 9);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY,
        interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(std::size_t(width), 0);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

void PutU16(Bytes& bytes, unsigned value)
{
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}

void PutU32(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

/// A GIF whose logical screen is width x height and whose one frame is a single white pixel:
/// the whole screen has to be made white around it.
Bytes OnePixelOnAHugeScreen(int width, int height)
{
    Bytes bytes { 'G', 'I', 'F', '8', '9', 'a' };
    PutU16(bytes, unsigned(width));
    PutU16(bytes, unsigned(height));
    bytes.insert(bytes.end(), { 0x80, 0, 0 }); // a global table of two colours
    bytes.insert(bytes.end(), { 0, 0, 0, 255, 255, 255 });
    bytes.push_back(0x2C); // the frame: 1 x 1 at (0, 0)
    PutU16(bytes, 0);
    PutU16(bytes, 0);
    PutU16(bytes, 1);
    PutU16(bytes, 1);
    bytes.push_back(0);
    // LZW with 2-bit codes: clear (4), index 1, end (5), 3 bits each, packed low bits first.
    bytes.insert(bytes.end(), { 2, 2, 0x4C, 0x01, 0 });
    bytes.push_back(0x3B);
    return bytes;
}

/// An 8-bit run-length BMP of width x height whose data only moves the pen (delta records of
/// 255 rows) and ends: every pixel is made and given palette entry 0.
Bytes SkippingRunLengthBmp(int width, int height)
{
    Bytes data;
    for (int skipped = 0; skipped < height; skipped += 255)
        data.insert(data.end(), { 0, 2, 0, 255 });
    data.insert(data.end(), { 0, 1 });
    constexpr std::uint32_t HeadersBytes = 14 + 40;
    constexpr std::uint32_t PaletteBytes = 256 * 4;
    Bytes bytes { 'B', 'M' };
    PutU32(bytes, HeadersBytes + PaletteBytes + std::uint32_t(data.size()));
    PutU32(bytes, 0);
    PutU32(bytes, HeadersBytes + PaletteBytes);
    PutU32(bytes, 40);
    PutU32(bytes, std::uint32_t(width));
    PutU32(bytes, std::uint32_t(height));
    PutU16(bytes, 1);
    PutU16(bytes, 8);
    PutU32(bytes, 1); // RLE8
    PutU32(bytes, std::uint32_t(data.size()));
    PutU32(bytes, 0);
    PutU32(bytes, 0);
    PutU32(bytes, 0);
    PutU32(bytes, 0);
    bytes.resize(bytes.size() + PaletteBytes, 0xFF);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: bench_image_hostile_pictures <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // 4000 x 4000 is the largest square within the decoders' pixel limit; 244 x 65535 the
    // most rows of a picture within it.
    constexpr int Side = 4000;
    constexpr int StripWidth = int(image::MaxPicturePixels / image::MaxPictureSide);
    constexpr int StripHeight = int(image::MaxPictureSide);
    constexpr int TooManyScans = 300;
    const std::vector<std::pair<std::string, Bytes>> pictures = {
        { "hostile_scans_grey.jpg", FlatJpeg(Side, Side, 1, false, false, TooManyScans) },
        { "hostile_scans_arithmetic.jpg", FlatJpeg(Side, Side, 1, false, true, TooManyScans) },
        { "hostile_scans_colour.jpg", FlatJpeg(Side, Side, 3, true, true, TooManyScans) },
        { "hostile_scans_over_limit.jpg", FlatJpeg(Side, Side, 1, false, true, image::MaxJpegScans + 1) },
        { "hostile_scans_at_limit.jpg", FlatJpeg(Side, Side, 1, false, true, image::MaxJpegScans) },
        { "hostile_scans_at_limit_colour.jpg", FlatJpeg(Side, Side, 3, true, true, image::MaxJpegScans) },
        { "hostile_coefficients.jpg", FlatJpeg(Side, Side, 3, false, true, 4) },
        { "hostile_sequential.jpg", FlatJpeg(Side, Side, 3, false, true, 0) },
        { "hostile_rows.png", GreyPng(StripWidth, StripHeight, false) },
        { "hostile_one_pixel_rows.png", GreyPng(1, Side * Side, false) },
        { "hostile_interlaced.png", GreyPng(Side, Side, true) },
        { "hostile_screen.gif", OnePixelOnAHugeScreen(Side, Side) },
        { "hostile_run_length.bmp", SkippingRunLengthBmp(Side, Side) },
    };
    int status = 0;
    for (const auto& [name, bytes] : pictures) {
        if (bytes.empty() || bytes.size() > MaxHostileBytes) {
            std::cerr << name << ": " << bytes.size() << " bytes, not within 1.." << MaxHostileBytes << "\n";
            status = 1;
            continue;
        }
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            status = 1;
        std::cout << name << " " << bytes.size() << "\n";
    }
    return status;
}
