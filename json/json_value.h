#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace json {

/// A string as a script engine holds it: UTF-16 code units, every unit kept, lone surrogates
/// and zero units included.
using Utf16 = std::u16string;

/// Deepest nesting of arrays and objects a document may reach. The service's answers nest
/// three levels; the cap keeps every walk over a value (serialising, copying, comparing,
/// destroying) far from the end of the stack when a hostile answer nests without end.
inline constexpr std::size_t MaxNestingDepth = 512;

/// Longest array that an element store or append may produce. A script engine keeps sparse
/// arrays; ours are dense, so one store at a huge index would otherwise allocate gigabytes.
inline constexpr std::size_t MaxArrayLength = std::size_t { 1 } << 20;

/// The kinds of value a document can hold. Missing is "no value at all" (a script engine's
/// undefined): the state after parsing an empty text, a hole in an array, or a member that
/// exists without a value.
enum class ValueKind { Missing, Null, Boolean, Number, String, Array, Object };

class JsonValue;
struct JsonMember;

/// The elements of an array, from index 0; a hole is a Missing element.
using JsonArray = std::vector<JsonValue>;

/// The members of an object in creation order, with a name index so that lookups and
/// duplicate names stay cheap on large answers.
class JsonObject {
public:
    JsonObject();
    JsonObject(const JsonObject& other);
    JsonObject(JsonObject&& other) noexcept;
    JsonObject& operator=(const JsonObject& other);
    JsonObject& operator=(JsonObject&& other) noexcept;
    ~JsonObject();

    /// The members in creation order.
    const std::vector<JsonMember>& Members() const { return members_; }
    /// The number of members, those without a value included.
    std::size_t Size() const;
    /// The value of the member called name, or nullptr when there is no such member.
    const JsonValue* Find(const Utf16& name) const;
    JsonValue* Find(const Utf16& name);
    /// Gives the member called name the value; a new name goes after the last member, an
    /// existing one keeps its place (as a script engine keeps a duplicate name). Returns the
    /// stored value.
    JsonValue& Set(const Utf16& name, JsonValue value);
    /// Removes the member called name; false when there was none.
    bool Remove(const Utf16& name);

    bool operator==(const JsonObject& other) const;

private:
    std::vector<JsonMember> members_;
    std::unordered_map<Utf16, std::size_t> index_;
};

/// One JSON value of a document, or no value (Missing). Copying copies deeply.
class JsonValue {
public:
    /// A Missing value.
    JsonValue() = default;

    static JsonValue MakeNull();
    static JsonValue MakeBoolean(bool value);
    static JsonValue MakeNumber(double value);
    static JsonValue MakeString(Utf16 value);
    static JsonValue MakeArray(JsonArray elements = {});
    static JsonValue MakeObject(JsonObject members = {});

    ValueKind Kind() const { return static_cast<ValueKind>(data_.index()); }
    bool IsMissing() const { return Kind() == ValueKind::Missing; }
    /// Null or Missing: what a script engine's "== null" calls empty.
    bool IsNullOrMissing() const { return Kind() == ValueKind::Missing || Kind() == ValueKind::Null; }

    /// The boolean; false for any other kind.
    bool Boolean() const;
    /// The number; 0 for any other kind.
    double Number() const;
    /// The string, or nullptr for any other kind.
    const Utf16* String() const { return std::get_if<Utf16>(&data_); }
    /// The array, or nullptr for any other kind.
    const JsonArray* Array() const { return std::get_if<JsonArray>(&data_); }
    JsonArray* Array() { return std::get_if<JsonArray>(&data_); }
    /// The object, or nullptr for any other kind.
    const JsonObject* Object() const { return std::get_if<JsonObject>(&data_); }
    JsonObject* Object() { return std::get_if<JsonObject>(&data_); }

    /// Nesting of arrays and objects: 0 for any other kind, 1 for a container of scalars.
    std::size_t Depth() const;

    /// Structural equality; numbers compare as doubles (so NaN differs from itself).
    bool operator==(const JsonValue& other) const;

private:
    using Data = std::variant<std::monostate, std::nullptr_t, bool, double, Utf16, JsonArray, JsonObject>;
    Data data_;
};

/// One named member of an object; a member without a value holds a Missing value.
struct JsonMember {
    Utf16 name;
    JsonValue value;
};

} // namespace json
