// SPDX-License-Identifier: MIT
#include "gui/png_picture.h"

#include <QFile>

#include <png.h>

#include <cstring>

namespace gui {

namespace {

// Owner of libpng's simplified-API reader state: png_image_free releases whatever
// png_image_begin_read_* allocated, on every path.
class PngReader {
public:
    // libpng's simplified API needs a zeroed png_image with only its version set before
    // png_image_begin_read_* may use it.
    PngReader()
    {
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~PngReader() { png_image_free(&image_); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    PngReader(PngReader&& other) noexcept
        : image_(other.image_)
    {
        // A moved-from reader keeps no opaque state, so its destructor's png_image_free has
        // nothing of the moved state to release.
        other.image_.opaque = nullptr;
    }
    PngReader& operator=(PngReader&& other) noexcept
    {
        if (this != &other) {
            // The reader's own state is released before it takes the other's, so nothing leaks.
            png_image_free(&image_);
            image_ = other.image_;
            other.image_.opaque = nullptr;
        }
        return *this;
    }

    png_image& Get() { return image_; }

private:
    png_image image_;
};

} // namespace

QImage DecodePng(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return {};
    PngReader reader;
    auto& image = reader.Get();
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    // The product is taken in 64 bits so that 70000 x 70000 (4.9e9) cannot wrap before it is
    // compared with MaxPngPixels.
    if (image.width == 0 || image.height == 0 || std::uint64_t { image.width } * image.height > MaxPngPixels)
        return {};
    // The format is set between begin and finish so that libpng converts whatever the file stores
    // into 8-bit RGBA, the layout of Format_RGBA8888.
    image.format = PNG_FORMAT_RGBA;
    QImage result(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGBA8888);
    if (result.isNull())
        return {};
    // The QImage's own row stride is passed because Qt may pad its rows.
    const auto stride = static_cast<png_int_32>(result.bytesPerLine());
    if (!png_image_finish_read(&image, nullptr, result.bits(), stride, nullptr))
        return {};
    return result;
}

QImage LoadPngFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty read ends at DecodePng's empty check.
    const QByteArray bytes = file.readAll();
    return DecodePng(
        { reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()) });
}

} // namespace gui
