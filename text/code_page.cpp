// SPDX-License-Identifier: MIT
#include "text/code_page.h"

#include <cerrno>
#include <iconv.h>
#include <optional>
#include <utility>

namespace text {
namespace {

constexpr char Utf16Name[] = "UTF-16LE";

const char* IconvName(int codePage)
{
    switch (codePage) {
    case CodePageGbk:
        return "CP936";
    case CodePageUtf8:
        return "UTF-8";
    default:
        return nullptr;
    }
}

/// Move-only owner of an iconv descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from)
        : cd_(iconv_open(to, from))
    {
    }
    ~IconvHandle()
    {
        if (valid())
            iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    IconvHandle(IconvHandle&& other) noexcept
        : cd_(std::exchange(other.cd_, Invalid()))
    {
    }
    IconvHandle& operator=(IconvHandle&&) = delete;

    bool valid() const { return cd_ != Invalid(); }
    iconv_t get() const { return cd_; }

private:
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

// Opening a descriptor costs far more than a short conversion, and descriptors are not safe
// to share between threads, so each thread keeps its own, opened on first use.
struct ThreadConverters {
    std::optional<IconvHandle> gbkToUtf16, utf8ToUtf16, utf16ToGbk, utf16ToUtf8;
};

iconv_t Converter(int codePage, bool toUtf16)
{
    thread_local ThreadConverters converters;
    const char* name = IconvName(codePage);
    if (name == nullptr)
        return reinterpret_cast<iconv_t>(-1);
    std::optional<IconvHandle>& slot = codePage == CodePageGbk
        ? (toUtf16 ? converters.gbkToUtf16 : converters.utf16ToGbk)
        : (toUtf16 ? converters.utf8ToUtf16 : converters.utf16ToUtf8);
    if (!slot)
        slot.emplace(toUtf16 ? Utf16Name : name, toUtf16 ? name : Utf16Name);
    iconv(slot->get(), nullptr, nullptr, nullptr, nullptr);
    return slot->get();
}

/// Runs the converter over input, calling onBad(inputLeft) whenever iconv stops on an
/// invalid or incomplete sequence; onBad returns how many input bytes to skip (0 to stop).
template <typename OnBad>
std::string Convert(iconv_t cd, std::string_view input, const std::string& replacement, OnBad onBad)
{
    std::string out;
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    std::size_t used = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: replace what cannot be converted and go on after it.
        const std::size_t skip = errno == EINVAL ? inLeft : onBad(std::string_view(in, inLeft));
        out.replace(used, 0, replacement);
        used += replacement.size();
        if (out.size() < used + 16)
            out.resize(used + 16 + inLeft * 2);
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

bool IsHighSurrogate(std::string_view utf16, std::size_t at)
{
    if (utf16.size() < at + 2)
        return false;
    const unsigned unit = static_cast<unsigned char>(utf16[at]) | static_cast<unsigned char>(utf16[at + 1]) << 8;
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::string_view utf16, std::size_t at)
{
    if (utf16.size() < at + 2)
        return false;
    const unsigned unit = static_cast<unsigned char>(utf16[at]) | static_cast<unsigned char>(utf16[at + 1]) << 8;
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The bytes of an ill-formed UTF-8 sequence that stand for one replacement: a lead byte with as
// many of its continuation bytes as could still belong to a character (the maximal subpart, as
// the Unicode standard and the platform's converter count them), or one lone byte. A character
// cut short by the next one thus becomes one U+FFFD, not one per byte.
std::size_t Utf8BadSequenceLength(std::string_view rest)
{
    const auto byte = [&rest](std::size_t at) { return static_cast<unsigned char>(rest[at]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80; // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 1;
    }
    std::size_t taken = 1;
    while (taken < length && taken < rest.size()) {
        const unsigned next = byte(taken);
        if (next < low || next > high)
            break;
        ++taken;
        low = 0x80;
        high = 0xBF;
    }
    return taken;
}

} // namespace

ByteSet MultiByteToUtf16(const ByteSet& source, int codePage)
{
    const Text input = ByteSetToText(source);
    if (input.empty())
        return {};
    iconv_t cd = Converter(codePage, true);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    static const std::string replacementUnit("\xFD\xFF", 2);
    std::string out = Convert(cd, input, replacementUnit, [codePage](std::string_view rest) {
        return codePage == CodePageUtf8 ? Utf8BadSequenceLength(rest) : std::size_t { 1 };
    });
    out.append(2, '\0');
    return ByteSet::FromBytes(out);
}

ByteSet Utf16ToMultiByte(const ByteSet& source, int codePage)
{
    // An odd last byte is the low byte of one more unit whose high byte is zero, as it is when
    // the bytes are read with the two zero bytes of a terminator after them.
    std::string padded;
    std::string_view units = source.View();
    if (units.size() % 2 != 0) {
        padded.assign(units).push_back('\0');
        units = padded;
    }
    for (std::size_t i = 0; i < units.size(); i += 2) {
        if (units[i] == '\0' && units[i + 1] == '\0') {
            units = units.substr(0, i);
            break;
        }
    }
    if (units.empty())
        return {};
    iconv_t cd = Converter(codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    const std::string replacement = codePage == CodePageUtf8 ? "\xEF\xBF\xBD" : "?";
    // A character the target lacks is one "?", whether it takes one unit or a surrogate pair.
    const std::string out = Convert(cd, units, replacement, [](std::string_view rest) {
        return IsHighSurrogate(rest, 0) && IsLowSurrogate(rest, 2) ? std::size_t { 4 } : std::size_t { 2 };
    });
    return ByteSet::FromBytes(out);
}

Text Utf16ToTextInCodePage(const ByteSet& source, int codePage)
{
    return ByteSetToText(Utf16ToMultiByte(source, codePage));
}

Text Utf16ToText(const ByteSet& source)
{
    return Utf16ToTextInCodePage(source, CodePageGbk);
}

Text Utf8ToText(const ByteSet& source)
{
    return Utf16ToText(MultiByteToUtf16(source, CodePageUtf8));
}

ByteSet TextToUtf16(const Text& source)
{
    return MultiByteToUtf16(ByteSet::FromBytes(MakeText(source)), CodePageGbk);
}

std::string TextToUtf8(const Text& source)
{
    return std::string(Utf16ToMultiByte(TextToUtf16(source), CodePageUtf8).View());
}

Text Utf8StringToText(std::string_view utf8)
{
    return Utf8ToText(ByteSet::FromBytes(utf8));
}

} // namespace text
