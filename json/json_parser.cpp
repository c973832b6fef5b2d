#include "json/json_parser.h"

// The reader's internal checks stay off in every build type: a lone low surrogate escape
// such as \uDC00, which a script engine takes as one code unit, would otherwise trip an
// assertion in the reader's UTF-16 encoder and end the program in a debug build.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include <double-conversion/double-conversion.h>
#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace json {
namespace {

using Utf16Encoding = rapidjson::UTF16<char16_t>;

/// The reader's input: a view of code units; a zero unit, like the end, ends the text.
class Utf16ViewStream {
public:
    using Ch = char16_t;

    explicit Utf16ViewStream(std::u16string_view text)
        : text_(text)
    {
    }

    Ch Peek() const { return position_ < text_.size() ? text_[position_] : Ch {}; }
    Ch Take() { return position_ < text_.size() ? text_[position_++] : Ch {}; }
    std::size_t Tell() const { return position_; }

    // Only in-place parsing writes to the input, and we never parse in place.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) { }
    void Flush() { }
    std::size_t PutEnd(Ch*) { return 0; }

private:
    std::u16string_view text_;
    std::size_t position_ = 0;
};

/// Builds our value model from the reader's events. Containers under construction live on
/// an explicit stack, so nesting costs heap, not call stack, up to MaxNestingDepth.
class ModelBuilder : public rapidjson::BaseReaderHandler<Utf16Encoding, ModelBuilder> {
public:
    ModelBuilder(std::u16string_view text, const Utf16ViewStream& stream)
        : text_(text)
        , stream_(stream)
    {
    }

    bool Null() { return Add(JsonValue::MakeNull()); }
    bool Bool(bool flag) { return Add(JsonValue::MakeBoolean(flag)); }

    bool Int(int number) { return AddNumber(static_cast<double>(number)); }
    bool Uint(unsigned number) { return AddNumber(static_cast<double>(number)); }
    bool Int64(std::int64_t number) { return AddNumber(static_cast<double>(number)); }
    bool Uint64(std::uint64_t number) { return AddNumber(static_cast<double>(number)); }
    // The reader's own conversion of fractions and exponents rounds loosely, and in this
    // version misreads some zeros (0e100) badly; the number's text, which the reader has just
    // checked, is converted again with correct rounding.
    bool Double(double) { return AddNumber(ReadNumberText()); }

    bool String(const char16_t* units, rapidjson::SizeType length, bool)
    {
        return Add(JsonValue::MakeString(Utf16(units, length)));
    }

    bool StartObject() { return Open(JsonValue::MakeObject()); }
    bool Key(const char16_t* units, rapidjson::SizeType length, bool)
    {
        open_.back().key.assign(units, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(JsonValue::MakeArray()); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool TooDeep() const { return tooDeep_; }
    JsonValue TakeRoot() { return std::move(root_); }

private:
    /// The number that ends where the reader stands, converted with correct rounding.
    double ReadNumberText() const
    {
        const std::size_t end = std::min(stream_.Tell(), text_.size());
        std::size_t start = end;
        while (start > 0 && IsNumberUnit(text_[start - 1]))
            --start;
        std::string ascii(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.begin() + static_cast<std::ptrdiff_t>(end));
        const double_conversion::StringToDoubleConverter converter(
            double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, std::nan(""), "Infinity", "NaN");
        int used = 0;
        return converter.StringToDouble(ascii.data(), static_cast<int>(ascii.size()), &used);
    }
    static bool IsNumberUnit(char16_t unit)
    {
        return (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'+' || unit == u'.' || unit == u'e'
            || unit == u'E';
    }

    struct OpenContainer {
        JsonValue value;
        Utf16 key;
    };

    bool AddNumber(double number) { return Add(JsonValue::MakeNumber(number)); }

    bool Open(JsonValue container)
    {
        if (open_.size() >= MaxNestingDepth) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(OpenContainer { std::move(container), {} });
        return true;
    }

    bool Close()
    {
        JsonValue done = std::move(open_.back().value);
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
        if (JsonArray* elements = top.value.Array())
            elements->push_back(std::move(value));
        else
            top.value.Object()->Set(top.key, std::move(value));
        return true;
    }

    std::vector<OpenContainer> open_;
    JsonValue root_;
    bool tooDeep_ = false;
    std::u16string_view text_;
    const Utf16ViewStream& stream_;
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

} // namespace

JsonParseResult ParseJson(std::u16string_view text)
{
    const std::size_t zero = text.find(u'\0');
    if (zero != std::u16string_view::npos)
        text = text.substr(0, zero);

    JsonParseResult result;
    Utf16ViewStream stream(text);
    ModelBuilder builder(text, stream);
    rapidjson::GenericReader<Utf16Encoding, Utf16Encoding> reader;
    // Iterative: nesting costs heap, not call stack. Fractions and exponents are converted
    // again by the builder (numbers as strings would be neater, but this reader version
    // garbles them on the way to UTF-16).
    constexpr unsigned Flags = rapidjson::kParseIterativeFlag;
    const rapidjson::ParseResult outcome = reader.Parse<Flags>(stream, builder);
    if (outcome.IsError()) {
        std::string description
            = builder.TooDeep() ? "Arrays and objects nest too deep." : rapidjson::GetParseError_En(outcome.Code());
        result.error = DescribeFault(text, outcome.Offset(), std::move(description));
        return result;
    }
    result.ok = true;
    result.value = builder.TakeRoot();
    return result;
}

JsonParseResult EvaluateJson(std::u16string_view text)
{
    JsonParseResult result;
    if (IsBlankText(text)) {
        result.ok = true;
        return result;
    }
    result = ParseJson(text);
    if (!result.ok || result.value.Kind() != ValueKind::String)
        return result;
    const Utf16 content = *result.value.String();
    if (IsBlankText(content)) {
        result.value = JsonValue();
        return result;
    }
    return ParseJson(content);
}

} // namespace json
