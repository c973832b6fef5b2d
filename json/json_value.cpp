// SPDX-License-Identifier: MIT
#include "json/json_value.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace json {

/// The number of values that hold a shared string, array or object.
struct JsonValue::Counted {
    // Starts at 1 for the value that creates the Shared. Each copy adds one, each Release takes
    // one off, and the holder that lets go last deletes it.
    std::atomic<std::uint32_t> holders { 1 };
};

/// A string, array or object that values share.
template <typename Item> struct JsonValue::Shared : Counted {
    // Takes the content by value and moves it in, so the Make functions hand their arguments over
    // without copying them again.
    explicit Shared(Item content)
        : item(std::move(content))
    {
    }

    Item item;
};

// The memory a parsed answer takes rests on this: one element of an array, 16 bytes.
static_assert(sizeof(JsonValue) == 16 || sizeof(void*) != 8, "a value is a kind and eight bytes");

namespace {

/// Objects with at least this many members keep a name index; below it a search member by
/// member is as quick and costs no memory. The service's objects have about a dozen members.
constexpr std::size_t IndexedObjectSize = 16;

/// The index holds at most one position per two slots, so that searches stay short.
constexpr std::size_t IndexSlotsPerMember = 2;

/// Removed members are swept up once they are this many and outnumber the present ones:
/// each sweep then follows at least as many removals as it moves members, which keeps a run
/// of removals linear.
constexpr std::size_t SweepAtLeast = 8;

// One static empty per kind stands in for a null payload, so the const accessors return empty
// content without allocating.
const Utf16& EmptyString()
{
    static const Utf16 empty;
    return empty;
}

const JsonArray& EmptyArray()
{
    static const JsonArray empty;
    return empty;
}

const JsonObject& EmptyObject()
{
    static const JsonObject empty;
    return empty;
}

// PositionOf and AddToIndex both hash through this function, because a search finds a name only if
// it hashes the name the same way the index did.
std::size_t HashOf(const Utf16& name)
{
    return std::hash<Utf16> {}(name);
}

} // namespace

JsonValue::JsonValue(const JsonValue& other) noexcept
    : kind_(other.kind_)
    , payload_(other.payload_)
{
    // A relaxed increment is enough because the source already holds a share, which keeps the
    // Shared alive. Scalars and null payloads (empty content) count nothing.
    if (HoldsShared() && payload_.shared != nullptr)
        payload_.shared->holders.fetch_add(1, std::memory_order_relaxed);
}

// The moved-from value is left Missing with a null payload, so its destructor releases nothing.
JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind_(std::exchange(other.kind_, ValueKind::Missing))
    , payload_(std::exchange(other.payload_, Payload { .shared = nullptr }))
{
}

JsonValue& JsonValue::operator=(const JsonValue& other) noexcept
{
    if (this != &other) {
        // The copy counts its share of other before the move assignment releases this value's old
        // content, which may be what keeps other alive.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (this != &other) {
        // other may live inside what this value holds (a value replaced by its own member),
        // so it is taken out before this value lets go.
        JsonValue taken(std::move(other));
        Release();
        // taken is left Missing, so its destructor does not release the share this value now
        // holds.
        kind_ = std::exchange(taken.kind_, ValueKind::Missing);
        payload_ = taken.payload_;
    }
    return *this;
}

JsonValue::~JsonValue()
{
    Release();
}

void JsonValue::Release() noexcept
{
    if (!HoldsShared() || payload_.shared == nullptr)
        return;
    Counted* held = std::exchange(payload_.shared, nullptr);
    // acq_rel makes the deleting thread see every write that other holders made before letting go.
    // Only the holder that takes the count from 1 to 0 deletes.
    if (held->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // kind_ picks the Shared type to delete, so Release must run before kind_ changes, as it does
    // in the move assignment.
    switch (kind_) {
    case ValueKind::String:
        delete static_cast<Shared<Utf16>*>(held);
        break;
    case ValueKind::Array:
        delete static_cast<Shared<JsonArray>*>(held);
        break;
    default:
        delete static_cast<Shared<JsonObject>*>(held);
        break;
    }
}

void JsonValue::Unshare()
{
    const auto unshare = [this]<typename Item>(Shared<Item>* held) {
        if (held == nullptr) {
            // A null payload gets a fresh, empty Shared, so the caller has storage to write into.
            payload_.shared = new Shared<Item>(Item {});
            return;
        }
        // This value is the sole holder already, so it keeps the storage it has.
        if (held->holders.load(std::memory_order_acquire) == 1)
            return;
        // The copy is made while this value still holds its share. Release then lowers the count,
        // and the copy becomes this value's own.
        auto* own = new Shared<Item>(held->item);
        Release();
        payload_.shared = own;
    };
    switch (kind_) {
    case ValueKind::String:
        unshare(static_cast<Shared<Utf16>*>(payload_.shared));
        break;
    case ValueKind::Array:
        unshare(static_cast<Shared<JsonArray>*>(payload_.shared));
        break;
    case ValueKind::Object:
        unshare(static_cast<Shared<JsonObject>*>(payload_.shared));
        break;
    default:
        break;
    }
}

JsonValue JsonValue::MakeNull()
{
    JsonValue value;
    value.kind_ = ValueKind::Null;
    return value;
}

JsonValue JsonValue::MakeBoolean(bool flag)
{
    JsonValue value;
    value.kind_ = ValueKind::Boolean;
    value.payload_.flag = flag;
    return value;
}

JsonValue JsonValue::MakeNumber(double number)
{
    JsonValue value;
    value.kind_ = ValueKind::Number;
    value.payload_.number = number;
    return value;
}

JsonValue JsonValue::MakeString(Utf16 string)
{
    JsonValue value;
    value.kind_ = ValueKind::String;
    // An empty string stays a null payload and reads as the static empty string.
    if (!string.empty())
        value.payload_.shared = new Shared<Utf16>(std::move(string));
    return value;
}

JsonValue JsonValue::MakeArray(JsonArray elements)
{
    JsonValue value;
    value.kind_ = ValueKind::Array;
    // An empty array is still stored if it has reserved capacity, so room the caller reserved is
    // not lost.
    if (!elements.empty() || elements.capacity() != 0)
        value.payload_.shared = new Shared<JsonArray>(std::move(elements));
    return value;
}

JsonValue JsonValue::MakeObject(JsonObject members)
{
    JsonValue value;
    value.kind_ = ValueKind::Object;
    // Always stores the object, even an empty one, so any index or reserved room it carries is
    // kept.
    value.payload_.shared = new Shared<JsonObject>(std::move(members));
    return value;
}

JsonValue JsonValue::MakeObject()
{
    JsonValue value;
    value.kind_ = ValueKind::Object;
    return value;
}

const Utf16* JsonValue::String() const
{
    if (kind_ != ValueKind::String)
        return nullptr;
    return payload_.shared == nullptr ? &EmptyString() : &static_cast<const Shared<Utf16>*>(payload_.shared)->item;
}

const JsonArray* JsonValue::Array() const
{
    if (kind_ != ValueKind::Array)
        return nullptr;
    return payload_.shared == nullptr ? &EmptyArray() : &static_cast<const Shared<JsonArray>*>(payload_.shared)->item;
}

JsonArray* JsonValue::Array()
{
    if (kind_ != ValueKind::Array)
        return nullptr;
    // Unshare runs first, so the returned pointer refers to storage that this value alone holds,
    // allocated even when the array was empty. Writing through it leaves every copy unchanged.
    Unshare();
    return &static_cast<Shared<JsonArray>*>(payload_.shared)->item;
}

const JsonObject* JsonValue::Object() const
{
    if (kind_ != ValueKind::Object)
        return nullptr;
    return payload_.shared == nullptr ? &EmptyObject() : &static_cast<const Shared<JsonObject>*>(payload_.shared)->item;
}

JsonObject* JsonValue::Object()
{
    if (kind_ != ValueKind::Object)
        return nullptr;
    Unshare();
    return &static_cast<Shared<JsonObject>*>(payload_.shared)->item;
}

// Counts levels by recursion: [[1],{}] gives 2, because [1] and {} each give 1 and the outer array
// adds 1.
std::size_t JsonValue::Depth() const
{
    std::size_t deepest = 0;
    if (const JsonArray* elements = Array()) {
        for (const JsonValue& element : *elements)
            deepest = std::max(deepest, element.Depth());
        return deepest + 1;
    }
    if (const JsonObject* members = Object()) {
        for (const JsonMember& member : members->Members())
            deepest = std::max(deepest, member.value.Depth());
        return deepest + 1;
    }
    return 0;
}

bool JsonValue::operator==(const JsonValue& other) const
{
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case ValueKind::Missing:
    case ValueKind::Null:
        return true;
    case ValueKind::Boolean:
        return payload_.flag == other.payload_.flag;
    case ValueKind::Number:
        // As doubles, 0.0 equals -0.0, and NaN never equals anything.
        return payload_.number == other.payload_.number;
    case ValueKind::String:
        return *String() == *other.String();
    case ValueKind::Array:
        return *Array() == *other.Array();
    case ValueKind::Object:
        return *Object() == *other.Object();
    }
    return false;
}

JsonObject::MemberRange::Iterator::Iterator(const JsonObject* object, std::size_t position)
    : object_(object)
    , position_(position)
{
    // Skips leading removed members, so begin() lands on the first present one. end(), built at
    // members_.size(), skips nothing.
    while (position_ < object_->members_.size() && object_->IsRemoved(position_))
        ++position_;
}

JsonObject::MemberRange::Iterator& JsonObject::MemberRange::Iterator::operator++()
{
    ++position_;
    while (position_ < object_->members_.size() && object_->IsRemoved(position_))
        ++position_;
    return *this;
}

JsonObject::MemberRange::Iterator JsonObject::MemberRange::Iterator::operator++(int)
{
    Iterator before = *this;
    ++*this;
    return before;
}

// The index and the removal marks are copied with the members, because their positions refer to
// members_, which is copied as it is.
JsonObject::JsonObject(const JsonObject& other)
    : members_(other.members_)
    , books_(other.books_ ? std::make_unique<Bookkeeping>(*other.books_) : nullptr)
{
}

JsonObject& JsonObject::operator=(const JsonObject& other)
{
    if (this != &other) {
        JsonObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonObject::Bookkeeping& JsonObject::Books()
{
    if (!books_)
        books_ = std::make_unique<Bookkeeping>();
    return *books_;
}

void JsonObject::Reserve(std::size_t count)
{
    members_.reserve(count);
    // Builds the index ahead of time only when count reaches the indexed size and the current
    // table would be more than half full.
    if (count >= IndexedObjectSize && IndexSlots() < count * IndexSlotsPerMember)
        Reindex(count);
}

std::size_t JsonObject::PositionOf(const Utf16& name) const
{
    // With no index, members are scanned in order. Gaps are skipped, because a gap's cleared name
    // is empty and would otherwise match an empty name.
    if (IndexSlots() == 0) {
        for (std::size_t position = 0; position < members_.size(); ++position) {
            if (!IsRemoved(position) && members_[position].name == name)
                return position;
        }
        return NotFound;
    }
    const std::vector<std::uint32_t>& index = books_->index;
    const std::size_t mask = index.size() - 1;
    // Linear probing over a power-of-two table, with the mask wrapping the slot. Entries never
    // fill more than half the slots, because gaps count in members_.size() and Set, Reserve and
    // Reindex keep at least two slots per position. So a free slot always ends the search.
    for (std::size_t slot = HashOf(name) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = index[slot];
        if (entry == 0)
            return NotFound;
        const std::size_t position = entry - 1;
        // A gap's entry stays in its chain, so names stored after it can still be reached;
        // IsRemoved steps over the gap.
        if (!IsRemoved(position) && members_[position].name == name)
            return position;
    }
}

void JsonObject::Reindex(std::size_t capacityFor)
{
    // Below the threshold the index is dropped. The books are kept only if their removal marks are
    // still in use.
    if (std::max(capacityFor, members_.size()) < IndexedObjectSize) {
        if (books_ && books_->removed.empty())
            books_.reset();
        else if (books_)
            books_->index.clear();
        return;
    }
    std::size_t slots = 1;
    // Rounds up to a power of two at least twice the count: 16 members give 32 slots, and 20 give
    // 64.
    while (slots < std::max(capacityFor, members_.size()) * IndexSlotsPerMember)
        slots *= 2;
    Books().index.assign(slots, 0);
    // Gaps get no entry in the new table.
    for (std::size_t position = 0; position < members_.size(); ++position) {
        if (!IsRemoved(position))
            AddToIndex(position);
    }
}

void JsonObject::AddToIndex(std::size_t position)
{
    std::vector<std::uint32_t>& index = books_->index;
    const std::size_t mask = index.size() - 1;
    std::size_t slot = HashOf(members_[position].name) & mask;
    while (index[slot] != 0)
        slot = (slot + 1) & mask;
    // Stores position + 1, so that 0 can mark a free slot.
    index[slot] = static_cast<std::uint32_t>(position + 1);
}

const JsonValue* JsonObject::Find(const Utf16& name) const
{
    const std::size_t position = PositionOf(name);
    return position == NotFound ? nullptr : &members_[position].value;
}

JsonValue* JsonObject::Find(const Utf16& name)
{
    const std::size_t position = PositionOf(name);
    return position == NotFound ? nullptr : &members_[position].value;
}

JsonValue& JsonObject::Set(const Utf16& name, JsonValue value)
{
    const std::size_t existing = PositionOf(name);
    if (existing != NotFound) {
        // An existing name keeps its place and takes the new value.
        members_[existing].value = std::move(value);
        return members_[existing].value;
    }
    members_.push_back(JsonMember { name, std::move(value) });
    // When removal marks are in use, they must stay as long as members_, because IsRemoved reads
    // them by position.
    if (books_ && !books_->removed.empty())
        books_->removed.push_back(false);
    // Removed members keep their slots in the index until the next sweep, so they count.
    if (IndexSlots() == 0) {
        // Reaching 16 members builds the index: Reindex(16) gives 32 slots.
        if (members_.size() >= IndexedObjectSize)
            Reindex(members_.size());
    } else if (members_.size() * IndexSlotsPerMember > IndexSlots()) {
        // At 17 members in 32 slots, 34 exceeds 32, so Reindex(34) gives 128 slots.
        Reindex(members_.size() * 2);
    } else {
        // The table still has room, so only the new position is added.
        AddToIndex(members_.size() - 1);
    }
    return members_.back().value;
}

bool JsonObject::Remove(const Utf16& name)
{
    const std::size_t position = PositionOf(name);
    if (position == NotFound)
        return false;
    Bookkeeping& books = Books();
    // The first removal creates the marks, one per member.
    if (books.removed.empty())
        books.removed.assign(members_.size(), false);
    books.removed[position] = true;
    ++books.removedCount;
    // The gap keeps its slot in the index, which searches step over; its content goes now.
    members_[position] = JsonMember {};
    // Removal sweeps once the gaps reach eight and outnumber the present members. In an object of
    // 12 members, the 8th removal leaves 8 gaps against 4 members and sweeps.
    if (books.removedCount >= SweepAtLeast && books.removedCount > Size())
        Compact();
    return true;
}

void JsonObject::Compact()
{
    std::size_t kept = 0;
    for (std::size_t position = 0; position < members_.size(); ++position) {
        if (IsRemoved(position))
            continue;
        if (kept != position)
            members_[kept] = std::move(members_[position]);
        ++kept;
    }
    members_.resize(kept);
    // The marks are cleared before Reindex, so that Reindex may drop the books of an object now
    // below the indexed size. books_ exists here, because Remove creates it.
    books_->removed.clear();
    books_->removedCount = 0;
    Reindex(members_.size());
}

bool JsonObject::operator==(const JsonObject& other) const
{
    const MemberRange mine = Members();
    const MemberRange theirs = other.Members();
    // Order counts: the same members in another order compare unequal. Gaps are skipped on both
    // sides.
    return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
        [](const JsonMember& a, const JsonMember& b) { return a.name == b.name && a.value == b.value; });
}

} // namespace json
