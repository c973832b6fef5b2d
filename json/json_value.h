// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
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
enum class ValueKind : std::uint8_t { Missing, Null, Boolean, Number, String, Array, Object };

class JsonValue;
class JsonObject;
struct JsonMember;

/// The elements of an array, from index 0; a hole is a Missing element.
using JsonArray = std::vector<JsonValue>;

/// One JSON value of a document, or no value (Missing), in 16 bytes: a kind and a boolean, a
/// number or a reference to a shared string, array or object. Copies share that string,
/// array or object until one of them is changed through a non-const accessor, which takes a
/// copy of its own first; so a copy behaves as a deep copy while costing nothing until then.
/// The sharing counts are atomic: values that share may live in documents of two threads.
class JsonValue {
public:
    /// A Missing value.
    JsonValue() noexcept { }
    JsonValue(const JsonValue& other) noexcept;
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    static JsonValue MakeNull();
    static JsonValue MakeBoolean(bool value);
    static JsonValue MakeNumber(double value);
    static JsonValue MakeString(Utf16 value);
    static JsonValue MakeArray(JsonArray elements = {});
    static JsonValue MakeObject(JsonObject members);
    static JsonValue MakeObject();

    ValueKind Kind() const { return kind_; }
    bool IsMissing() const { return kind_ == ValueKind::Missing; }
    /// Null or Missing: what a script engine's "== null" calls empty.
    bool IsNullOrMissing() const { return kind_ == ValueKind::Missing || kind_ == ValueKind::Null; }

    /// The boolean; false for any other kind.
    bool Boolean() const { return kind_ == ValueKind::Boolean && payload_.flag; }
    /// The number; 0 for any other kind.
    double Number() const { return kind_ == ValueKind::Number ? payload_.number : 0.0; }
    /// The string, or nullptr for any other kind.
    const Utf16* String() const;
    /// The array, or nullptr for any other kind. The non-const form unshares it first.
    const JsonArray* Array() const;
    JsonArray* Array();
    /// The object, or nullptr for any other kind. The non-const form unshares it first.
    const JsonObject* Object() const;
    JsonObject* Object();

    /// Nesting of arrays and objects: 0 for any other kind, 1 for a container of scalars.
    std::size_t Depth() const;

    /// Structural equality; numbers compare as doubles (so NaN differs from itself).
    bool operator==(const JsonValue& other) const;

private:
    struct Counted;
    template <typename Item> struct Shared;

    /// Drops this value's share of its string, array or object.
    void Release() noexcept;
    /// Makes this value the only holder of its string, array or object, creating an empty
    /// one for an empty string, array or object that has none yet.
    void Unshare();

    /// Whether kind_ is one that holds a Shared<>.
    bool HoldsShared() const
    {
        return kind_ == ValueKind::String || kind_ == ValueKind::Array || kind_ == ValueKind::Object;
    }

    union Payload {
        bool flag;
        double number;
        // A Shared<Utf16>, Shared<JsonArray> or Shared<JsonObject> by kind_; nullptr for an
        // empty string, array or object, which need no storage.
        Counted* shared;
    };

    ValueKind kind_ = ValueKind::Missing;
    Payload payload_ { .shared = nullptr };
};

/// One named member of an object; a member without a value holds a Missing value.
struct JsonMember {
    Utf16 name;
    JsonValue value;
};

/// The members of an object in creation order. Small objects are searched member by member;
/// large ones keep an index of positions. A removed member leaves a gap that later removals
/// sweep up in one pass, so removing every member of an object costs time in proportion to
/// its size.
class JsonObject {
public:
    /// The present members in creation order.
    class MemberRange {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = JsonMember;
            using difference_type = std::ptrdiff_t;
            using pointer = const JsonMember*;
            using reference = const JsonMember&;

            Iterator() = default;
            Iterator(const JsonObject* object, std::size_t position);
            const JsonMember& operator*() const { return object_->members_[position_]; }
            const JsonMember* operator->() const { return &object_->members_[position_]; }
            Iterator& operator++();
            Iterator operator++(int);
            bool operator==(const Iterator& other) const { return position_ == other.position_; }

        private:
            const JsonObject* object_ = nullptr;
            std::size_t position_ = 0;
        };

        explicit MemberRange(const JsonObject& object)
            : object_(&object)
        {
        }
        Iterator begin() const { return Iterator(object_, 0); }
        Iterator end() const { return Iterator(object_, object_->members_.size()); }

    private:
        const JsonObject* object_;
    };

    JsonObject() = default;
    JsonObject(const JsonObject& other);
    JsonObject(JsonObject&& other) noexcept = default;
    JsonObject& operator=(const JsonObject& other);
    JsonObject& operator=(JsonObject&& other) noexcept = default;
    ~JsonObject() = default;

    /// The present members in creation order.
    MemberRange Members() const { return MemberRange(*this); }
    /// The number of members, those without a value included.
    std::size_t Size() const { return members_.size() - (books_ ? books_->removedCount : 0); }
    /// Makes room for count members, so that adding them moves nothing.
    void Reserve(std::size_t count);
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
    /// Where the member called name is in members_, or NotFound.
    std::size_t PositionOf(const Utf16& name) const;
    bool IsRemoved(std::size_t position) const
    {
        return books_ && !books_->removed.empty() && books_->removed[position];
    }
    /// Builds the index afresh for the members there are, with room to grow.
    void Reindex(std::size_t capacityFor);
    void AddToIndex(std::size_t position);
    /// Closes the gaps that removed members left.
    void Compact();

    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

    /// What only large objects and objects with removed members need; kept apart, so that
    /// the many small objects of an answer stay small.
    struct Bookkeeping {
        /// Removed members by position; empty while nothing has been removed.
        std::vector<bool> removed;
        std::size_t removedCount = 0;
        /// Open-addressed table of positions + 1 (0 for a free slot), hashed by name; empty
        /// while the object is small enough to search member by member.
        std::vector<std::uint32_t> index;
    };

    Bookkeeping& Books();
    std::size_t IndexSlots() const { return books_ ? books_->index.size() : 0; }

    std::vector<JsonMember> members_;
    /// nullptr while there is no index and no removed member.
    std::unique_ptr<Bookkeeping> books_;
};

} // namespace json
