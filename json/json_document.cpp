// SPDX-License-Identifier: MIT
#include "json/json_document.h"

#include "json/json_parser.h"
#include "json/json_path.h"
#include "json/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace json {
namespace {

/// Every document carries this name; paths that start with it may be already rooted.
constexpr char DocumentName[] = "da";

/// Where an error number's text comes from, for callers that show it.
constexpr char ParseErrorSource[] = "JsonDocument.Parse";

/// SetPropertyNumber keeps this many significant digits, as "%.13g" writes them.
constexpr int StoredNumberDigits = 13;

std::int32_t ClampCount(std::size_t count)
{
    return static_cast<std::int32_t>(std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
}

Utf16 DecimalName(std::int64_t index)
{
    const std::string digits = std::to_string(index);
    return Utf16(digits.begin(), digits.end());
}

/// The member or element that step names in parent; nullptr when it names nothing (a
/// missing member, an element past the end, any member of a string, number or boolean).
const JsonValue* Child(const JsonValue& parent, const PathStep& step)
{
    if (const JsonObject* members = parent.Object())
        return members->Find(step.name);
    if (const JsonArray* elements = parent.Array()) {
        const std::optional<std::size_t> index = ArrayIndexOf(step.name);
        if (index && *index < elements->size())
            return &(*elements)[*index];
    }
    return nullptr;
}

bool IsPresent(const JsonValue* value)
{
    return value != nullptr && !value->IsNullOrMissing();
}

/// The value that the first count steps name, reached through the non-const accessors, so
/// that every array and object on the way is this document's own (not one it shares with a
/// sub-document) before anything in it changes. nullptr when the steps go through null or no
/// value or name nothing, as for Locate.
JsonValue* WritableAt(JsonValue& root, const std::vector<PathStep>& steps, std::size_t count)
{
    JsonValue* current = &root;
    for (std::size_t i = 0; i < count; ++i) {
        if (current->IsNullOrMissing())
            return nullptr;
        if (JsonObject* members = current->Kind() == ValueKind::Object ? current->Object() : nullptr) {
            current = members->Find(steps[i].name);
        } else if (JsonArray* elements = current->Kind() == ValueKind::Array ? current->Array() : nullptr) {
            const std::optional<std::size_t> index = ArrayIndexOf(steps[i].name);
            current = index && *index < elements->size() ? &(*elements)[*index] : nullptr;
        } else {
            current = nullptr;
        }
        if (current == nullptr)
            return nullptr;
    }
    return current;
}

/// Whether the value comes back the same through its JSON form and a parse, so that a
/// sub-document may share it rather than go through text: not when it holds a number that
/// is not finite or is -0 (written as null and 0), a U+2400 (written as a backslash), a hole
/// in an array (written as null) or a member without a value (left out).
bool SurvivesJsonForm(const JsonValue& value)
{
    switch (value.Kind()) {
    case ValueKind::Missing:
        return false;
    case ValueKind::Null:
    case ValueKind::Boolean:
        return true;
    case ValueKind::Number:
        return std::isfinite(value.Number()) && !(value.Number() == 0.0 && std::signbit(value.Number()));
    case ValueKind::String:
        return value.String()->find(BackslashStandIn) == Utf16::npos;
    case ValueKind::Array:
        return std::all_of(value.Array()->begin(), value.Array()->end(), SurvivesJsonForm);
    case ValueKind::Object:
        for (const JsonMember& member : value.Object()->Members()) {
            if (member.name.find(BackslashStandIn) != Utf16::npos || !SurvivesJsonForm(member.value))
                return false;
        }
        return true;
    }
    return false;
}

void CollectLeaves(const JsonValue& container, bool recursive, std::vector<text::Text>& values)
{
    const auto visit = [&](const JsonValue& value) {
        switch (value.Kind()) {
        case ValueKind::String:
            values.push_back(Utf16StringToText(*value.String()));
            break;
        case ValueKind::Number:
            values.push_back(Utf16StringToText(NumberToScriptText(value.Number())));
            break;
        case ValueKind::Boolean:
            values.push_back(value.Boolean() ? "true" : "false");
            break;
        case ValueKind::Array:
        case ValueKind::Object:
            if (recursive)
                CollectLeaves(value, recursive, values);
            break;
        case ValueKind::Missing:
        case ValueKind::Null:
            break;
        }
    };
    if (const JsonObject* members = container.Object()) {
        for (const JsonMember& member : members->Members())
            visit(member.value);
    } else if (const JsonArray* elements = container.Array()) {
        for (const JsonValue& element : *elements)
            visit(element);
    }
}

/// Merges source into target in place, the way the engine's helper merges: arrays get the
/// source array's elements appended; objects take every source member, nested objects and
/// arrays merged member by member, any other target member replaced. Unlike the helper it
/// never stops half-way: a number or null in the target is replaced as a string is.
void Merge(JsonValue& target, const JsonValue& source)
{
    if (JsonArray* elements = target.Array()) {
        if (const JsonArray* more = source.Array())
            elements->insert(elements->end(), more->begin(), more->end());
        return;
    }
    JsonObject* members = target.Object();
    if (members == nullptr)
        return;
    const auto take = [members](const Utf16& name, const JsonValue& incoming) {
        JsonValue* existing = members->Find(name);
        if (existing != nullptr && (existing->Kind() == ValueKind::Object || existing->Kind() == ValueKind::Array))
            Merge(*existing, incoming);
        else
            members->Set(name, incoming);
    };
    if (const JsonObject* incoming = source.Object()) {
        for (const JsonMember& member : incoming->Members())
            take(member.name, member.value);
    } else if (const JsonArray* incoming = source.Array()) {
        // A script's for-in over an array meets the indexes of the elements it has.
        for (std::size_t i = 0; i < incoming->size(); ++i) {
            if (!(*incoming)[i].IsMissing())
                take(DecimalName(static_cast<std::int64_t>(i)), (*incoming)[i]);
        }
    }
}

/// An element to store: the value's JSON when raw (nothing when it is not JSON), else a string
/// holding exactly the given text.
std::optional<JsonValue> ElementFromText(const text::Text& value, bool raw)
{
    if (!raw)
        return JsonValue::MakeString(TextToUtf16String(value));
    JsonParseResult parsed = ParseJson(TextToUtf16String(value));
    if (!parsed.ok)
        return std::nullopt;
    return std::move(parsed.value);
}

} // namespace

/// A path in rooted form: its steps from the root, the text ResolvePath hands back, and
/// whether it names a value that is neither null nor missing.
struct JsonDocument::Resolved {
    bool wellFormed = false;
    std::vector<PathStep> steps;
    text::Text rewritten;
    bool present = false;
};

/// Where a path led: reached is false when it went through null or no value (or the path
/// is malformed, or the document destroyed); value is nullptr when it names nothing.
struct JsonDocument::Located {
    bool reached = false;
    const JsonValue* value = nullptr;
};

JsonDocument::JsonDocument()
    : name_(DocumentName)
    , value_(std::make_shared<JsonValue>(JsonValue::MakeObject()))
{
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : name_(DocumentName)
    , value_(std::move(other.value_))
{
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept
{
    value_ = std::move(other.value_);
    return *this;
}

JsonDocument::~JsonDocument() = default;

void JsonDocument::Destroy()
{
    value_.reset();
}

JsonDocument JsonDocument::Copy() const
{
    JsonDocument copy;
    copy.value_ = value_;
    return copy;
}

void JsonDocument::CreateEngine()
{
    value_ = std::make_shared<JsonValue>(JsonValue::MakeObject());
}

bool JsonDocument::Parse(const text::Text& text, bool direct, ScriptErrorInfo* errorInfo)
{
    if (!value_)
        return false;
    // A text whose value does not fit in the memory left is refused like one that is not JSON,
    // so that a caller reading a server's answer treats it as a failed answer rather than the
    // program ending. Nothing here may allocate once memory has run out.
    bool fresh = false;
    try {
        CreateEngine();
        fresh = true;
        return ParseFresh(text, direct, errorInfo);
    } catch (const std::bad_alloc&) {
        if (fresh)
            *value_ = JsonValue::MakeNull();
        if (errorInfo != nullptr) {
            *errorInfo = ScriptErrorInfo {};
            errorInfo->number = ScriptOutOfMemoryErrorNumber;
        }
        return false;
    }
}

bool JsonDocument::ParseFresh(const text::Text& text, bool direct, ScriptErrorInfo* errorInfo)
{
    JsonParseResult result = direct ? ParseJsonText(text) : EvaluateJsonText(text);
    if (!result.ok) {
        *value_ = JsonValue::MakeNull();
        if (errorInfo != nullptr) {
            *errorInfo = ScriptErrorInfo {};
            errorInfo->number = ScriptSyntaxErrorNumber;
            errorInfo->source = ParseErrorSource;
            errorInfo->description = result.error.description;
            errorInfo->text = Utf16StringToText(result.error.lineText);
            errorInfo->line = result.error.line;
            errorInfo->column = result.error.column;
        }
        return false;
    }
    *value_ = std::move(result.value);
    if (errorInfo != nullptr)
        *errorInfo = ScriptErrorInfo {};
    return !value_->IsNullOrMissing();
}

JsonDocument::Resolved JsonDocument::Resolve(const text::Text& path) const
{
    Resolved resolved;
    if (path.starts_with(name_)) {
        std::optional<std::vector<PathStep>> steps = ParsePathSuffix(TextToUtf16String(path.substr(name_.size())));
        if (steps) {
            Resolved rooted { true, std::move(*steps), path, false };
            if (IsPresent(Locate(rooted).value)) {
                rooted.present = true;
                return rooted;
            }
        }
    }
    if (path.empty())
        resolved.rewritten = name_;
    else if (path.front() == '[')
        resolved.rewritten = name_ + path;
    else
        resolved.rewritten = name_ + "." + path;
    std::optional<std::vector<PathStep>> steps
        = ParsePathSuffix(TextToUtf16String(resolved.rewritten.substr(name_.size())));
    if (steps) {
        resolved.wellFormed = true;
        resolved.steps = std::move(*steps);
        const Located located = Locate(resolved);
        resolved.present = located.reached && IsPresent(located.value);
    }
    return resolved;
}

JsonDocument::Located JsonDocument::Locate(const Resolved& resolved) const
{
    if (!value_ || !resolved.wellFormed)
        return {};
    const JsonValue* current = value_.get();
    for (const PathStep& step : resolved.steps) {
        if (current == nullptr || current->IsNullOrMissing())
            return {};
        current = Child(*current, step);
    }
    return Located { true, current };
}

JsonValue* JsonDocument::WritableSlot(const Resolved& resolved, bool create)
{
    if (!value_ || !resolved.wellFormed)
        return nullptr;
    if (resolved.steps.empty())
        return value_.get();
    JsonValue* parentFound = WritableAt(*value_, resolved.steps, resolved.steps.size() - 1);
    if (!IsPresent(parentFound))
        return nullptr;
    JsonValue& parent = *parentFound;
    const PathStep& last = resolved.steps.back();
    if (JsonObject* members = parent.Object()) {
        if (JsonValue* existing = members->Find(last.name))
            return existing;
        return create ? &members->Set(last.name, JsonValue()) : nullptr;
    }
    if (JsonArray* elements = parent.Array()) {
        const std::optional<std::size_t> index = ArrayIndexOf(last.name);
        if (!index)
            return nullptr;
        if (*index < elements->size())
            return &(*elements)[*index];
        if (!create || *index >= MaxArrayLength)
            return nullptr;
        elements->resize(*index + 1);
        return &elements->back();
    }
    return nullptr;
}

bool JsonDocument::StoreAt(const Resolved& resolved, JsonValue value)
{
    if (resolved.steps.size() + value.Depth() > MaxNestingDepth)
        return false;
    JsonValue* slot = WritableSlot(resolved, true);
    if (slot == nullptr)
        return false;
    *slot = std::move(value);
    return true;
}

const JsonValue* JsonDocument::MemberAt(const Located& located, std::int32_t index) const
{
    if (!located.reached || !IsPresent(located.value))
        return nullptr;
    if (const JsonArray* elements = located.value->Array()) {
        if (index < 0 || static_cast<std::size_t>(index) >= elements->size())
            return nullptr;
        return &(*elements)[static_cast<std::size_t>(index)];
    }
    if (const JsonObject* members = located.value->Object())
        return members->Find(DecimalName(index));
    return nullptr;
}

JsonDocument JsonDocument::MakeDocumentFrom(const JsonValue* value) const
{
    JsonDocument document;
    if (value == nullptr || value->IsMissing()) {
        *document.value_ = JsonValue();
        return document;
    }
    // As the engine hands a value over, through its JSON form and the default parse: a
    // string's content is read as a JSON text of its own. Any other value that comes back the
    // same that way is shared instead, which costs nothing; the value model copies it when
    // either document changes it, so the two stay independent.
    if (value->Kind() != ValueKind::String && SurvivesJsonForm(*value)) {
        *document.value_ = *value;
        return document;
    }
    JsonParseResult result = EvaluateJson(Stringify(*value));
    *document.value_ = result.ok ? std::move(result.value) : JsonValue::MakeNull();
    return document;
}

bool JsonDocument::ResolvePath(text::Text& path) const
{
    Resolved resolved = Resolve(path);
    path = std::move(resolved.rewritten);
    return resolved.present;
}

bool JsonDocument::HasValue(const text::Text& path) const
{
    return Resolve(path).present;
}

std::int32_t JsonDocument::GetValueType(const text::Text& path) const
{
    const Located located = Locate(Resolve(path));
    if (!located.reached)
        return ValueTypeUnreachable;
    if (located.value == nullptr)
        return ValueTypeEmpty;
    switch (located.value->Kind()) {
    case ValueKind::Missing:
    case ValueKind::Null:
        return ValueTypeEmpty;
    case ValueKind::Boolean:
        return ValueTypeBoolean;
    case ValueKind::Number:
        return ValueTypeNumber;
    case ValueKind::String:
        return ValueTypeString;
    case ValueKind::Array:
        return ValueTypeArray;
    case ValueKind::Object:
        return ValueTypeObject;
    }
    return ValueTypeUnreachable;
}

text::Text JsonDocument::GetPropertyText(const text::Text& path, bool asJson) const
{
    if (asJson)
        return GetPropertyJson(path);
    const Located located = Locate(Resolve(path));
    if (located.value == nullptr)
        return {};
    const std::optional<Utf16> form = ScriptText(*located.value);
    return form ? Utf16StringToText(*form) : text::Text {};
}

text::Text JsonDocument::GetPropertyJson(const text::Text& path) const
{
    const Located located = Locate(Resolve(path));
    if (located.value == nullptr)
        return {};
    return Utf16StringToText(Stringify(*located.value));
}

double JsonDocument::GetPropertyNumber(const text::Text& path) const
{
    const Located located = Locate(Resolve(path));
    if (located.value == nullptr)
        return 0.0;
    switch (located.value->Kind()) {
    case ValueKind::Number:
        return located.value->Number();
    case ValueKind::Boolean:
        // The platform's variant conversion: true is -1.
        return located.value->Boolean() ? -1.0 : 0.0;
    case ValueKind::String:
        return ReadDecimalNumber(*located.value->String()).value_or(0.0);
    default:
        return 0.0;
    }
}

std::int32_t JsonDocument::GetMemberCount(const text::Text& path) const
{
    const Located located = Locate(Resolve(path));
    if (located.value == nullptr || located.value->Array() == nullptr)
        return 0;
    return ClampCount(located.value->Array()->size());
}

std::int32_t JsonDocument::GetMemberNames(std::vector<text::Text>& names, const text::Text& path) const
{
    names.clear();
    const Located located = Locate(Resolve(path));
    if (located.value == nullptr || located.value->Object() == nullptr)
        return 0;
    for (const JsonMember& member : located.value->Object()->Members())
        names.push_back(Utf16StringToText(member.name));
    return ClampCount(names.size());
}

std::int32_t JsonDocument::GetLeafValues(std::vector<text::Text>& values, const text::Text& path, bool recursive) const
{
    values.clear();
    const Located located = Locate(Resolve(path));
    if (located.value != nullptr)
        CollectLeaves(*located.value, recursive, values);
    return ClampCount(values.size());
}

JsonDocument JsonDocument::GetPropertyDocument(const text::Text& path) const
{
    return MakeDocumentFrom(Locate(Resolve(path)).value);
}

JsonDocument JsonDocument::GetMemberDocument(std::int32_t index, const text::Text& path) const
{
    return MakeDocumentFrom(MemberAt(Locate(Resolve(path)), index));
}

text::Text JsonDocument::GetMemberText(std::int32_t index, const text::Text& path, bool asJson) const
{
    const JsonValue* member = MemberAt(Locate(Resolve(path)), index);
    if (member == nullptr)
        return {};
    if (asJson)
        return Utf16StringToText(Stringify(*member));
    const Utf16* content = member->String();
    return content == nullptr ? text::Text {} : Utf16StringToText(*content);
}

EngineHandle JsonDocument::GetEngine() const
{
    return {};
}

bool JsonDocument::Clear()
{
    if (!value_)
        return false;
    *value_ = JsonValue::MakeObject();
    return true;
}

text::Text JsonDocument::ToText() const
{
    if (!value_)
        return {};
    return Utf16StringToText(Stringify(*value_));
}

bool JsonDocument::SetProperty(const text::Text& path, const text::Text& value, bool asJson)
{
    const Resolved resolved = Resolve(path);
    if (!asJson) {
        // Backslashes are held as U+2400, so plain reads hand the text back unchanged.
        Utf16 stored = TextToUtf16String(value);
        std::replace(stored.begin(), stored.end(), u'\\', BackslashStandIn);
        return StoreAt(resolved, JsonValue::MakeString(std::move(stored)));
    }
    if (resolved.present && Locate(resolved).value->Object() != nullptr) {
        const JsonParseResult source = ParseJson(TextToUtf16String(value.empty() ? text::Text("{}") : value));
        if (!source.ok || resolved.steps.size() + source.value.Depth() > MaxNestingDepth)
            return false;
        JsonValue* target = WritableSlot(resolved, false);
        if (target == nullptr)
            return false;
        Merge(*target, source.value);
        return true;
    }
    return SetPropertyJson(path, value);
}

bool JsonDocument::SetPropertyJson(const text::Text& path, const text::Text& value)
{
    JsonParseResult result = EvaluateJson(TextToUtf16String(value));
    if (!result.ok)
        return false;
    return StoreAt(Resolve(path), std::move(result.value));
}

bool JsonDocument::SetPropertyNumber(const text::Text& path, double number)
{
    if (!std::isfinite(number))
        return false;
    // to_chars rather than printf: a program's locale must not turn the point into a comma.
    char digits[64];
    const std::to_chars_result written
        = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, StoredNumberDigits);
    if (written.ec != std::errc {})
        return false;
    double rounded = 0.0;
    std::from_chars(digits, written.ptr, rounded);
    return StoreAt(Resolve(path), JsonValue::MakeNumber(rounded));
}

bool JsonDocument::DeleteProperty(const text::Text& path)
{
    const Resolved resolved = Resolve(path);
    if (!value_ || !resolved.wellFormed || resolved.steps.empty())
        return false;
    JsonValue* parentFound = WritableAt(*value_, resolved.steps, resolved.steps.size() - 1);
    if (!IsPresent(parentFound))
        return false;
    JsonValue& parent = *parentFound;
    const PathStep& last = resolved.steps.back();
    if (JsonObject* members = parent.Object()) {
        members->Remove(last.name);
    } else if (JsonArray* elements = parent.Array()) {
        const std::optional<std::size_t> index = ArrayIndexOf(last.name);
        if (index && *index < elements->size())
            (*elements)[*index] = JsonValue();
    }
    return true;
}

bool JsonDocument::AddArrayMember(const text::Text& value, const text::Text& path, bool raw, bool atFront)
{
    std::optional<JsonValue> made = ElementFromText(value, raw);
    if (!made)
        return false;
    JsonValue element = std::move(*made);
    const Resolved resolved = Resolve(path);
    if (resolved.steps.size() + 1 + element.Depth() > MaxNestingDepth)
        return false;
    const Located located = Locate(resolved);
    if (located.value != nullptr && located.value->Array() != nullptr
        && located.value->Array()->size() >= MaxArrayLength)
        return false;
    JsonValue* slot = WritableSlot(resolved, true);
    if (slot == nullptr)
        return false;
    if (slot->Array() == nullptr)
        *slot = JsonValue::MakeArray();
    JsonArray& elements = *slot->Array();
    if (atFront)
        elements.insert(elements.begin(), std::move(element));
    else
        elements.push_back(std::move(element));
    return true;
}

bool JsonDocument::SetMember(std::int32_t index, const text::Text& path, const text::Text& value, bool raw)
{
    std::optional<JsonValue> made = ElementFromText(value, raw);
    if (!made)
        return false;
    JsonValue element = std::move(*made);
    const Resolved resolved = Resolve(path);
    if (resolved.steps.size() + 1 + element.Depth() > MaxNestingDepth)
        return false;
    JsonValue* container = resolved.present ? WritableSlot(resolved, false) : nullptr;
    if (container == nullptr)
        return false;
    if (JsonArray* elements = container->Array()) {
        // A negative index names no element, and the array is dense up to MaxArrayLength.
        if (index < 0 || static_cast<std::size_t>(index) >= MaxArrayLength)
            return false;
        const std::size_t at = static_cast<std::size_t>(index);
        if (at >= elements->size())
            elements->resize(at + 1);
        (*elements)[at] = std::move(element);
        return true;
    }
    if (JsonObject* members = container->Object()) {
        members->Set(DecimalName(index), std::move(element));
        return true;
    }
    return false;
}

bool JsonDocument::RemoveMember(std::int32_t index, const text::Text& path)
{
    const Resolved resolved = Resolve(path);
    JsonValue* container = resolved.present ? WritableSlot(resolved, false) : nullptr;
    JsonArray* elements = container == nullptr ? nullptr : container->Array();
    if (elements == nullptr)
        return false;
    const std::int64_t size = static_cast<std::int64_t>(elements->size());
    const std::int64_t start = index < 0 ? std::max<std::int64_t>(size + index, 0) : index;
    if (start >= size)
        return false;
    elements->erase(elements->begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

} // namespace json
