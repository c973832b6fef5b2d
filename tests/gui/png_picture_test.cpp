// SPDX-License-Identifier: MIT
#include "gui/png_picture.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using namespace std::string_literals;

// The span points into the string without copying, so it is valid only while that string lives;
// both callers keep it alive for the call.
std::span<const std::uint8_t> Span(const std::string& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() };
}

std::string ReadFile(const QString& path)
{
    QFile file(path);
    // EXPECT rather than ASSERT, so a missing file returns no bytes and the caller's own size
    // check stops the case.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll().toStdString();
}

std::string BigEndian(std::uint32_t value)
{
    // Each char keeps only the low byte of its shift. For example, 800 becomes 00 00 03 20.
    return { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
}

std::string Chunk(const std::string& kind, const std::string& data)
{
    // The checksum covers the chunk type and data but not the length, which counts the data alone.
    const std::string body = kind + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return BigEndian(static_cast<std::uint32_t>(data.size())) + body + BigEndian(static_cast<std::uint32_t>(crc));
}

// A valid PNG file header, as PNG files begin, followed by an IHDR of the given size.
std::string PngWithHeader(std::uint32_t width, std::uint32_t height)
{
    const std::string ihdr = BigEndian(width) + BigEndian(height) + "\x08\x06\x00\x00\x00"s;
    return "\x89PNG\r\n\x1a\n"s + Chunk("IHDR", ihdr) + Chunk("IEND", "");
}

struct PictureCase {
    const char* file;
    int width;
    int height;
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.file;
}

class ProgramPicture : public testing::TestWithParam<PictureCase> { };

TEST_P(ProgramPicture, IsAnRgbaPngOfItsSizeInFileAndResource)
{
    const PictureCase& c = GetParam();
    const std::string bytes = ReadFile(QStringLiteral(RESOURCES_DIR "/") + c.file);
    // The signature, the IHDR length, the type and the width and height take 24 bytes, so bit
    // depth sits at 24 and colour type at 25. At least 27 bytes keeps both reads in range.
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[24], 8) << "bit depth";
    EXPECT_EQ(bytes[25], 6) << "colour type RGBA";

    const QImage decoded = gui::DecodePng(Span(bytes));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(c.width, c.height));
    EXPECT_EQ(decoded.format(), QImage::Format_RGBA8888);
    // The copy built into the Qt resources must decode to the same image as the file on disk.
    EXPECT_EQ(gui::LoadPngFile(QStringLiteral(":/pictures/") + c.file), decoded);
    // The same pixels as an independent decoder finds.
    EXPECT_EQ(
        decoded, QImage::fromData(QByteArray::fromStdString(bytes), "PNG").convertToFormat(QImage::Format_RGBA8888));
}

INSTANTIATE_TEST_SUITE_P(Resources, ProgramPicture,
    testing::Values(PictureCase { "background.png", 800, 450 }, PictureCase { "icon.png", 32, 32 },
        PictureCase { "help.png", 1366, 736 }),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::to_string(info.index); });

TEST(DecodePng, RefusesWhatIsNoWholePngPicture)
{
    const std::string icon = ReadFile(QStringLiteral(RESOURCES_DIR "/icon.png"));
    std::string badCrc = icon;
    // Changing one byte leaves the stored checksum disagreeing with the bytes it covers, so the
    // file must be refused even though its signature is correct.
    badCrc[29] ^= 0x55; // inside IHDR, so its checksum no longer matches
    const std::pair<const char*, std::string> cases[] = {
        { "empty", "" },
        { "not a png", "GIF89a this is something else" },
        { "signature only", icon.substr(0, 8) },
        { "cut in half", icon.substr(0, icon.size() / 2) },
        { "header checksum wrong", badCrc },
        { "zero width", PngWithHeader(0, 10) },
        { "header without pixel data", PngWithHeader(4, 4) },
        { "more pixels than allowed", PngWithHeader(20000, 20000) },
    };
    for (const auto& [label, bytes] : cases)
        EXPECT_TRUE(gui::DecodePng(Span(bytes)).isNull()) << label;
    EXPECT_TRUE(gui::LoadPngFile(QStringLiteral("/nonexistent/picture.png")).isNull());
}

} // namespace
