// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"
#include "json/json_value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace json {

/// What Parse reports about a text it refused, field for field as a script engine's error
/// object: a non-zero number, a description, and the line and column of the fault.
struct ScriptErrorInfo {
    std::int32_t number = 0;
    text::Text source;
    text::Text description;
    text::Text helpFile;
    std::int32_t helpContext = 0;
    /// The line of the parsed text that holds the fault.
    text::Text text;
    /// From 1.
    std::int32_t line = 0;
    /// From 1, in characters.
    std::int32_t column = 0;
};

/// The error number Parse reports for a text that is not JSON: the script engine's
/// "syntax error" code, so callers that compare numbers see the familiar one.
inline constexpr std::int32_t ScriptSyntaxErrorNumber = static_cast<std::int32_t>(0x800A03EA);
/// The error number Parse reports when the text's value does not fit in the memory left: the
/// script engine's "out of memory" code. Such a fault comes with no texts.
inline constexpr std::int32_t ScriptOutOfMemoryErrorNumber = static_cast<std::int32_t>(0x800A0007);

/// Type codes of GetValueType.
inline constexpr std::int32_t ValueTypeUnreachable = -1; ///< the path goes through null or no value, or is malformed
inline constexpr std::int32_t ValueTypeEmpty = 0; ///< null or no value
inline constexpr std::int32_t ValueTypeBoolean = 1;
inline constexpr std::int32_t ValueTypeNumber = 2;
inline constexpr std::int32_t ValueTypeObject = 4;
inline constexpr std::int32_t ValueTypeArray = 5;
inline constexpr std::int32_t ValueTypeString = 6;

/// What GetEngine hands out: there is no script engine behind a document, so it is always
/// empty.
using EngineHandle = std::shared_ptr<void>;

/// One JSON value, read and changed by path. Texts in and out are program text (GBK);
/// strings inside are UTF-16, so nothing is lost between a parse and a read.
///
/// A path names a value relative to the root in member-access form: "" is the root, "data"
/// its member data, "data.ugclist[3]" element 3 of that member's member ugclist, "[0]"
/// element 0 of a root array, "['a b']" a member whose name is not an identifier. A path
/// that starts with the document's name "da" and names a present value from there ("da",
/// "da.x") is taken as already rooted. Any other form names nothing.
///
/// A document is used by one thread at a time. Copy shares the value; every other document
/// that an operation returns is independent and owned by the caller. No operation throws;
/// failures give the empty value of the result's kind (false, 0, empty text, -1 for
/// GetValueType).
class JsonDocument {
public:
    /// A document holding an empty object.
    JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(JsonDocument&& other) noexcept;
    ~JsonDocument();

    /// Lets go of the value. Afterwards the document has nothing to work on: reads give
    /// their empty results, changes and Parse give false.
    void Destroy();

    /// A second document sharing this one's value: a change through either is seen by both
    /// until one of them is parsed again or destroyed.
    JsonDocument Copy() const;

    /// Starts afresh with a value of its own, an empty object; copies keep the old value.
    void CreateEngine();

    /// Replaces the value with that of the JSON text, which starts afresh as CreateEngine
    /// does. With direct false (the default) a text of blanks leaves no value and a JSON
    /// string is read a second time as a JSON text of its own (the string "[1,2]" gives
    /// that array). With direct true a string stays a string and an empty text is a fault.
    /// Only strict JSON is accepted. On a fault the value is null and, when errorInfo is
    /// given, it receives the fault (number ScriptSyntaxErrorNumber, or
    /// ScriptOutOfMemoryErrorNumber when memory ran out); on success it is
    /// reset to zeros and empty texts. Returns whether the value is neither null nor
    /// missing; false at once, errorInfo untouched, on a destroyed document.
    bool Parse(const text::Text& text, bool direct = false, ScriptErrorInfo* errorInfo = nullptr);

    /// Rewrites path into its rooted form ("data" to "da.data", "[0]" to "da[0]", "" to
    /// "da"; a rooted path that names a present value stays as it is) and returns whether
    /// it names a value that is neither null nor missing.
    bool ResolvePath(text::Text& path) const;

    /// Whether the path names a value that is neither null nor missing.
    bool HasValue(const text::Text& path = {}) const;

    /// The kind of value at the path: ValueTypeString, ValueTypeArray, ValueTypeObject,
    /// ValueTypeNumber, ValueTypeBoolean; ValueTypeEmpty for null or no value;
    /// ValueTypeUnreachable when the path goes through null or no value or is malformed.
    std::int32_t GetValueType(const text::Text& path = {}) const;

    /// The value at the path as text. Plain (asJson false): a string's content, a number in
    /// ECMAScript form, "true"/"false", an array's elements joined with "," (null elements
    /// empty), "[object Object]" for an object. asJson true: as GetPropertyJson. Empty for
    /// null, no value or a path that names nothing (plain) and for no value (asJson).
    text::Text GetPropertyText(const text::Text& path = {}, bool asJson = false) const;

    /// The value at the path in compact JSON form; "null" for null, empty when there is no
    /// value.
    text::Text GetPropertyJson(const text::Text& path = {}) const;

    /// The value at the path as a number: a number as it is, true -1, false 0, a string
    /// that reads as a decimal number that number; 0 for anything else.
    double GetPropertyNumber(const text::Text& path = {}) const;

    /// The number of elements of the array at the path; 0 for anything else.
    std::int32_t GetMemberCount(const text::Text& path = {}) const;

    /// Replaces names with the member names of the object at the path, in creation order
    /// (those without a value included), and returns their number; no names for anything
    /// else.
    std::int32_t GetMemberNames(std::vector<text::Text>& names, const text::Text& path = {}) const;

    /// Replaces values with the strings, numbers (ECMAScript form) and booleans
    /// that are members or elements of the object or array at the path, in order; with
    /// recursive, nested objects and arrays add theirs at their place, depth first. Null
    /// and missing members add nothing. Returns the number of values.
    std::int32_t GetLeafValues(
        std::vector<text::Text>& values, const text::Text& path = {}, bool recursive = false) const;

    /// A new, independent document holding a copy of the value at the path, read as Parse
    /// with its defaults reads the value's JSON form: a string's content is parsed again
    /// (null when that fails), no value gives a document without a value.
    JsonDocument GetPropertyDocument(const text::Text& path = {}) const;

    /// As GetPropertyDocument for element index of the array at the path (on an object, the
    /// member named by the index's decimal text); no value when there is no such element.
    JsonDocument GetMemberDocument(std::int32_t index, const text::Text& path = {}) const;

    /// Element index of the array at the path as text: plain, a string element's content
    /// and empty for any other element; asJson, the element's JSON form.
    text::Text GetMemberText(std::int32_t index, const text::Text& path = {}, bool asJson = false) const;

    /// Always empty: no script engine stands behind a document.
    EngineHandle GetEngine() const;

    // Changes. Each returns true when the change was made and false when it was not; a
    // false result leaves the document unchanged.

    /// Makes the value an empty object (seen by copies too).
    bool Clear();

    /// The whole value in compact JSON form; "null" for null, empty when there is no value.
    /// Always valid JSON that parses back to the same document.
    text::Text ToText() const;

    /// asJson false: stores value at the path as a string equal to the text; the member is
    /// created when missing, its parent must exist; the empty path replaces the whole value.
    /// asJson true: when the path names an object, merges the JSON value (an empty text
    /// counting as {}) into it, member by member; otherwise as SetPropertyJson.
    bool SetProperty(const text::Text& path = {}, const text::Text& value = {}, bool asJson = false);

    /// Replaces the value at the path with the value of the JSON text, read as Parse with
    /// its defaults reads it; an empty text leaves the member without a value; an invalid
    /// text changes nothing.
    bool SetPropertyJson(const text::Text& path = {}, const text::Text& value = {});

    /// Stores the number, rounded to 13 significant digits, at the path; false for a number
    /// that is not finite.
    bool SetPropertyNumber(const text::Text& path, double number);

    /// Removes the member at the path from its object (true also when there was none); an
    /// array element becomes a hole. The root cannot be removed.
    bool DeleteProperty(const text::Text& path = {});

    /// Makes the value at the path an array when it is not one, then appends the value (or
    /// puts it first with atFront): raw, the value of the JSON text; otherwise a string equal
    /// to the text.
    bool AddArrayMember(
        const text::Text& value = {}, const text::Text& path = {}, bool raw = false, bool atFront = false);

    /// Sets element index of the array at the path (raw and plain values as AddArrayMember);
    /// an index at or past the end lengthens the array with holes. On an object it sets the
    /// member named by the index's decimal text.
    bool SetMember(std::int32_t index, const text::Text& path = {}, const text::Text& value = {}, bool raw = false);

    /// Removes element index of the array at the path, moving later ones down; a negative
    /// index counts from the end. False when there is no such element.
    bool RemoveMember(std::int32_t index, const text::Text& path = {});

    /// The document's name, "da", which rooted paths start with.
    const text::Text& Name() const { return name_; }

    /// The value, shared with copies; nullptr on a destroyed document.
    const JsonValue* Value() const { return value_.get(); }

private:
    struct Resolved;
    struct Located;

    // Parse's work once the document has a fresh value of its own.
    bool ParseFresh(const text::Text& text, bool direct, ScriptErrorInfo* errorInfo);

    Resolved Resolve(const text::Text& path) const;
    Located Locate(const Resolved& resolved) const;
    JsonValue* WritableSlot(const Resolved& resolved, bool create);
    const JsonValue* MemberAt(const Located& located, std::int32_t index) const;
    JsonDocument MakeDocumentFrom(const JsonValue* value) const;
    bool StoreAt(const Resolved& resolved, JsonValue value);

    text::Text name_;
    std::shared_ptr<JsonValue> value_;
};

} // namespace json
