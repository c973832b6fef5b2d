// SPDX-License-Identifier: MIT
#include "json/json_parser.h"

// The reader's internal checks stay off in every build type: they guard the reader's own
// conversions, which the stream below keeps from ever meeting a lone surrogate, and a check
// that ends the program has no place in a parser of outside data.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "text/code_page.h"
#include "json/json_text.h"

#include <double-conversion/double-conversion.h>
#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace json {
namespace {

using Utf16Encoding = rapidjson::UTF16<char16_t>;

/// Program text is converted to UTF-16 in pieces of about this many bytes, so that a large
/// answer never exists a second time as UTF-16 while its values are built.
constexpr std::size_t PieceBytes = std::size_t { 1 } << 16;

/// Where the reader's code units come from, piece by piece.
class UnitSource {
public:
    virtual ~UnitSource() = default;
    /// The next piece; empty at the end.
    virtual std::u16string_view NextPiece() = 0;
    /// Starts again from the first piece.
    virtual void Rewind() = 0;
    /// Every unit at once, for describing a fault.
    virtual Utf16 WholeText() const = 0;
};

/// UTF-16 already in memory: one piece, up to its first zero unit.
class ViewSource : public UnitSource {
public:
    explicit ViewSource(std::u16string_view text)
        : text_(text.substr(0, text.find(u'\0')))
    {
    }

    std::u16string_view NextPiece() override { return std::exchange(given_, true) ? std::u16string_view {} : text_; }
    void Rewind() override { given_ = false; }
    Utf16 WholeText() const override { return Utf16(text_); }

private:
    std::u16string_view text_;
    bool given_ = false;
};

/// Program text (GBK), converted a piece at a time. A piece ends just before a comma: a
/// comma is never part of a double-byte character, so each piece converts exactly as it
/// would within the whole text, and never part of a number or an escape, so no token that
/// the stream looks ahead over is cut in two.
class ProgramTextSource : public UnitSource {
public:
    explicit ProgramTextSource(const text::Text& text)
        : text_(std::string_view(text).substr(0, text.find('\0')))
    {
    }

    std::u16string_view NextPiece() override
    {
        if (next_ >= text_.size())
            return {};
        std::size_t end = std::min(next_ + PieceBytes, text_.size());
        end = std::min(text_.find(',', end), text_.size());
        piece_ = TextToUtf16String(text::Text(text_.substr(next_, end - next_)));
        next_ = end;
        return piece_;
    }
    void Rewind() override { next_ = 0; }
    Utf16 WholeText() const override { return TextToUtf16String(text::Text(text_)); }

private:
    std::string_view text_;
    std::size_t next_ = 0;
    Utf16 piece_;
};

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

bool IsNumberUnit(char16_t unit)
{
    return IsDigit(unit) || unit == u'-' || unit == u'+' || unit == u'.' || unit == u'e' || unit == u'E';
}

bool IsHighSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// The reader's input. It hands the reader two things in a form the reader accepts, which a
/// script engine reads and the reader alone would refuse:
/// - a \u escape of a lone surrogate (half of a character cut off by a server): a script
///   engine keeps it as one code unit, so the stream hands over that unit itself, which the
///   reader copies as it is;
/// - every number: the reader refuses numbers beyond the double range and rounds loosely,
///   so the stream converts the number's text itself (correctly rounded, +/-Infinity beyond
///   the range, as a script engine does) and hands the reader a plain 0 in its place; the
///   builder takes the converted number from TakeNumber.
/// Tell counts units of the text itself, so faults are placed in the text as it was given.
/// For this the stream follows strings and their escapes as the reader consumes them.
class ReaderStream {
public:
    using Ch = char16_t;

    explicit ReaderStream(UnitSource& source)
        : source_(source)
    {
    }

    Ch Peek() { return Ready() ? Presented() : Ch {}; }
    Ch Take()
    {
        if (!Ready())
            return Ch {};
        const Ch unit = Presented();
        if (standInLength_ != 0) {
            at_ += standInLength_;
            if (pendingNumber_)
                number_ = std::exchange(pendingNumber_, std::nullopt);
        } else {
            ++at_;
            Follow(unit);
        }
        decided_ = false;
        previous_ = unit;
        return unit;
    }
    std::size_t Tell() const { return windowStart_ + at_; }

    /// The number that the last number token stood for; nullopt when the reader's number
    /// was not one the stream converted.
    std::optional<double> TakeNumber() { return std::exchange(number_, std::nullopt); }

    // Only in-place parsing writes to the input, and we never parse in place.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) { }
    void Flush() { }
    std::size_t PutEnd(Ch*) { return 0; }

private:
    /// Whether there is a unit at the current place, with its stand-in decided.
    bool Ready()
    {
        while (at_ == window_.size()) {
            const std::u16string_view next = source_.NextPiece();
            if (next.empty())
                return false;
            windowStart_ += window_.size();
            window_ = next;
            at_ = 0;
        }
        if (!decided_)
            Decide();
        return true;
    }

    Ch Presented() const { return standInLength_ != 0 ? standIn_ : window_[at_]; }

    /// The unit ahead units past the current one; zero past the piece, which by the way
    /// pieces are cut is where no number or escape goes on.
    Ch Ahead(std::size_t ahead) const { return at_ + ahead < window_.size() ? window_[at_ + ahead] : Ch {}; }

    /// Reads four hexadecimal digits ahead; nullopt when they are not.
    std::optional<unsigned> Hex4Ahead(std::size_t ahead) const
    {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const Ch unit = Ahead(ahead + i);
            unsigned digit = 0;
            if (unit >= u'0' && unit <= u'9')
                digit = unit - u'0';
            else if (unit >= u'a' && unit <= u'f')
                digit = unit - u'a' + 10;
            else if (unit >= u'A' && unit <= u'F')
                digit = unit - u'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + digit;
        }
        return value;
    }

    void Decide()
    {
        decided_ = true;
        standInLength_ = 0;
        pendingNumber_.reset();
        const Ch unit = window_[at_];
        if (inString_) {
            if (!escaped_ && unit == u'\\' && Tell() != pairedLowAt_)
                DecideEscape();
        } else if ((unit == u'-' || IsDigit(unit)) && !IsNumberUnit(previous_)) {
            DecideNumber();
        }
    }

    void DecideEscape()
    {
        if (Ahead(1) != u'u')
            return;
        const std::optional<unsigned> first = Hex4Ahead(2);
        if (!first || !(IsHighSurrogate(*first) || IsLowSurrogate(*first)))
            return;
        if (IsHighSurrogate(*first) && Ahead(6) == u'\\' && Ahead(7) == u'u') {
            const std::optional<unsigned> second = Hex4Ahead(8);
            if (second && IsLowSurrogate(*second)) {
                // A whole pair: the reader joins it; its second half is no lone one.
                pairedLowAt_ = Tell() + 6;
                return;
            }
        }
        standIn_ = static_cast<Ch>(*first);
        standInLength_ = 6;
    }

    /// A JSON number token (RFC 8259 grammar) at the current place becomes a stand-in 0.
    /// A token that breaks the grammar, or runs on into more number characters, is left to
    /// the reader, which refuses it.
    void DecideNumber()
    {
        std::size_t end = 0;
        if (Ahead(end) == u'-')
            ++end;
        if (Ahead(end) == u'0') {
            ++end;
        } else if (IsDigit(Ahead(end))) {
            while (IsDigit(Ahead(end)))
                ++end;
        } else {
            return;
        }
        if (Ahead(end) == u'.') {
            if (!IsDigit(Ahead(end + 1)))
                return;
            ++end;
            while (IsDigit(Ahead(end)))
                ++end;
        }
        if (Ahead(end) == u'e' || Ahead(end) == u'E') {
            std::size_t exponent = end + 1;
            if (Ahead(exponent) == u'+' || Ahead(exponent) == u'-')
                ++exponent;
            if (!IsDigit(Ahead(exponent)))
                return;
            while (IsDigit(Ahead(exponent)))
                ++exponent;
            end = exponent;
        }
        if (IsNumberUnit(Ahead(end)) || end > static_cast<std::size_t>(INT_MAX))
            return;
        const std::string ascii(window_.begin() + static_cast<std::ptrdiff_t>(at_),
            window_.begin() + static_cast<std::ptrdiff_t>(at_ + end));
        const double_conversion::StringToDoubleConverter converter(
            double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, std::nan(""), "Infinity", "NaN");
        int used = 0;
        pendingNumber_ = converter.StringToDouble(ascii.data(), static_cast<int>(ascii.size()), &used);
        standIn_ = u'0';
        standInLength_ = end;
    }

    /// Follows strings and escapes through a unit of the text handed over as it is.
    void Follow(Ch unit)
    {
        if (!inString_) {
            inString_ = unit == u'"';
        } else if (escaped_) {
            escaped_ = false;
        } else if (unit == u'\\') {
            escaped_ = true;
        } else if (unit == u'"') {
            inString_ = false;
        }
    }

    UnitSource& source_;
    std::u16string_view window_;
    std::size_t windowStart_ = 0;
    std::size_t at_ = 0;

    bool decided_ = false;
    Ch standIn_ = 0;
    /// Units of the text that standIn_ replaces; 0 when the current unit is handed over.
    std::size_t standInLength_ = 0;
    std::optional<double> pendingNumber_;
    std::optional<double> number_;

    bool inString_ = false;
    bool escaped_ = false;
    Ch previous_ = 0;
    std::size_t pairedLowAt_ = static_cast<std::size_t>(-1);
};

/// First pass: counts the elements or members of every array and object, in the order they
/// open, so that the second pass builds each at its final size.
class ContainerCounter : public rapidjson::BaseReaderHandler<Utf16Encoding, ContainerCounter> {
public:
    bool Default()
    {
        CountOne();
        return true;
    }
    bool Key(const char16_t*, rapidjson::SizeType, bool) { return true; }
    bool StartObject() { return Open(); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool TooDeep() const { return tooDeep_; }
    std::vector<std::uint32_t> TakeCounts() { return std::move(counts_); }

private:
    void CountOne()
    {
        if (!open_.empty())
            ++counts_[open_.back()];
    }
    bool Open()
    {
        CountOne();
        if (open_.size() >= MaxNestingDepth) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(counts_.size());
        counts_.push_back(0);
        return true;
    }
    bool Close()
    {
        open_.pop_back();
        return true;
    }

    std::vector<std::uint32_t> counts_;
    std::vector<std::size_t> open_;
    bool tooDeep_ = false;
};

/// Second pass: builds our value model from the reader's events. Containers under
/// construction live on an explicit stack, so nesting costs heap, not call stack.
class ModelBuilder : public rapidjson::BaseReaderHandler<Utf16Encoding, ModelBuilder> {
public:
    ModelBuilder(ReaderStream& stream, std::vector<std::uint32_t> counts)
        : stream_(stream)
        , counts_(std::move(counts))
    {
    }

    bool Null() { return Add(JsonValue::MakeNull()); }
    bool Bool(bool flag) { return Add(JsonValue::MakeBoolean(flag)); }
    bool Int(int number) { return AddNumber(number); }
    bool Uint(unsigned number) { return AddNumber(number); }
    bool Int64(std::int64_t number) { return AddNumber(static_cast<double>(number)); }
    bool Uint64(std::uint64_t number) { return AddNumber(static_cast<double>(number)); }
    bool Double(double number) { return AddNumber(number); }

    bool String(const char16_t* units, rapidjson::SizeType length, bool)
    {
        return Add(JsonValue::MakeString(Utf16(units, length)));
    }

    bool StartObject() { return Open(false); }
    bool Key(const char16_t* units, rapidjson::SizeType length, bool)
    {
        open_.back().key.assign(units, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(true); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    JsonValue TakeRoot() { return std::move(root_); }

private:
    struct OpenContainer {
        bool isArray = false;
        JsonArray elements;
        JsonObject members;
        Utf16 key;
    };

    bool AddNumber(double readerNumber)
    {
        return Add(JsonValue::MakeNumber(stream_.TakeNumber().value_or(readerNumber)));
    }

    bool Open(bool isArray)
    {
        // The first pass counted every container the reader opens, and stopped at the depth
        // limit, which this pass therefore never reaches.
        const std::size_t count = nextCount_ < counts_.size() ? counts_[nextCount_++] : 0;
        OpenContainer& opened = open_.emplace_back();
        opened.isArray = isArray;
        if (isArray)
            opened.elements.reserve(count);
        else if (count > 0)
            opened.members.Reserve(count);
        return true;
    }

    bool Close()
    {
        OpenContainer& top = open_.back();
        JsonValue done;
        if (top.isArray)
            done = JsonValue::MakeArray(std::move(top.elements));
        else
            done = top.members.Size() == 0 ? JsonValue::MakeObject() : JsonValue::MakeObject(std::move(top.members));
        open_.pop_back();
        return Add(std::move(done));
    }

    bool Add(JsonValue value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        OpenContainer& top = open_.back();
        if (top.isArray)
            top.elements.push_back(std::move(value));
        else
            top.members.Set(top.key, std::move(value));
        return true;
    }

    ReaderStream& stream_;
    std::vector<std::uint32_t> counts_;
    std::size_t nextCount_ = 0;
    std::vector<OpenContainer> open_;
    JsonValue root_;
};

bool IsJsonBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

bool IsBlankText(std::u16string_view text)
{
    for (const char16_t unit : text) {
        if (unit == 0)
            break;
        if (!IsJsonBlank(unit))
            return false;
    }
    return true;
}

bool IsBlankText(const text::Text& text)
{
    for (const char byte : text) {
        if (byte == 0)
            break;
        if (!IsJsonBlank(static_cast<unsigned char>(byte)))
            return false;
    }
    return true;
}

JsonParseError DescribeFault(std::u16string_view text, std::size_t offset, std::string description)
{
    JsonParseError error;
    error.description = std::move(description);
    error.offset = offset;
    offset = std::min(offset, text.size());
    std::size_t lineStart = 0;
    std::int32_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == u'\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    std::size_t lineEnd = text.find(u'\n', lineStart);
    if (lineEnd == std::u16string_view::npos)
        lineEnd = text.size();
    if (lineEnd > lineStart && text[lineEnd - 1] == u'\r')
        --lineEnd;
    error.line = line;
    error.column = static_cast<std::int32_t>(std::min<std::size_t>(offset - lineStart + 1, INT32_MAX));
    error.lineText = Utf16(text.substr(lineStart, lineEnd - lineStart));
    return error;
}

/// Iterative: nesting costs heap, not call stack.
constexpr unsigned ReaderFlags = rapidjson::kParseIterativeFlag;

JsonParseResult Parse(UnitSource& source)
{
    JsonParseResult result;
    ContainerCounter counter;
    {
        ReaderStream stream(source);
        rapidjson::GenericReader<Utf16Encoding, Utf16Encoding> reader;
        const rapidjson::ParseResult outcome = reader.Parse<ReaderFlags>(stream, counter);
        if (outcome.IsError()) {
            std::string description
                = counter.TooDeep() ? "Arrays and objects nest too deep." : rapidjson::GetParseError_En(outcome.Code());
            result.error = DescribeFault(source.WholeText(), outcome.Offset(), std::move(description));
            return result;
        }
    }
    source.Rewind();
    ReaderStream stream(source);
    ModelBuilder builder(stream, counter.TakeCounts());
    rapidjson::GenericReader<Utf16Encoding, Utf16Encoding> reader;
    const rapidjson::ParseResult outcome = reader.Parse<ReaderFlags>(stream, builder);
    if (outcome.IsError()) {
        // The same text as the first pass read without fault; kept for safety's sake.
        result.error = DescribeFault(source.WholeText(), outcome.Offset(), rapidjson::GetParseError_En(outcome.Code()));
        return result;
    }
    result.ok = true;
    result.value = builder.TakeRoot();
    return result;
}

/// A JSON string's content read once more as a JSON text of its own; any other value as it is.
JsonParseResult EvaluateAgain(JsonParseResult result)
{
    if (!result.ok || result.value.Kind() != ValueKind::String)
        return result;
    const Utf16 content = *result.value.String();
    if (IsBlankText(content)) {
        result.value = JsonValue();
        return result;
    }
    return ParseJson(content);
}

} // namespace

JsonParseResult ParseJson(std::u16string_view text)
{
    ViewSource source(text);
    return Parse(source);
}

JsonParseResult ParseJsonText(const text::Text& text)
{
    ProgramTextSource source(text);
    return Parse(source);
}

JsonParseResult EvaluateJson(std::u16string_view text)
{
    if (IsBlankText(text)) {
        JsonParseResult result;
        result.ok = true;
        return result;
    }
    return EvaluateAgain(ParseJson(text));
}

JsonParseResult EvaluateJsonText(const text::Text& text)
{
    if (IsBlankText(text)) {
        JsonParseResult result;
        result.ok = true;
        return result;
    }
    return EvaluateAgain(ParseJsonText(text));
}

} // namespace json
