#include "json/json_value.h"

#include <algorithm>
#include <utility>

namespace json {

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject& other) = default;
JsonObject::JsonObject(JsonObject&& other) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject& other) = default;
JsonObject& JsonObject::operator=(JsonObject&& other) noexcept = default;
JsonObject::~JsonObject() = default;

std::size_t JsonObject::Size() const
{
    return members_.size();
}

const JsonValue* JsonObject::Find(const Utf16& name) const
{
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : &members_[found->second].value;
}

JsonValue* JsonObject::Find(const Utf16& name)
{
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : &members_[found->second].value;
}

JsonValue& JsonObject::Set(const Utf16& name, JsonValue value)
{
    const auto [found, added] = index_.try_emplace(name, members_.size());
    if (added) {
        members_.push_back(JsonMember { name, std::move(value) });
        return members_.back().value;
    }
    JsonValue& slot = members_[found->second].value;
    slot = std::move(value);
    return slot;
}

bool JsonObject::Remove(const Utf16& name)
{
    const auto found = index_.find(name);
    if (found == index_.end())
        return false;
    const std::size_t position = found->second;
    index_.erase(found);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& entry : index_) {
        if (entry.second > position)
            --entry.second;
    }
    return true;
}

bool JsonObject::operator==(const JsonObject& other) const
{
    return std::equal(members_.begin(), members_.end(), other.members_.begin(), other.members_.end(),
        [](const JsonMember& a, const JsonMember& b) { return a.name == b.name && a.value == b.value; });
}

JsonValue JsonValue::MakeNull()
{
    JsonValue value;
    value.data_ = nullptr;
    return value;
}

JsonValue JsonValue::MakeBoolean(bool flag)
{
    JsonValue value;
    value.data_ = flag;
    return value;
}

JsonValue JsonValue::MakeNumber(double number)
{
    JsonValue value;
    value.data_ = number;
    return value;
}

JsonValue JsonValue::MakeString(Utf16 string)
{
    JsonValue value;
    value.data_ = std::move(string);
    return value;
}

JsonValue JsonValue::MakeArray(JsonArray elements)
{
    JsonValue value;
    value.data_ = std::move(elements);
    return value;
}

JsonValue JsonValue::MakeObject(JsonObject members)
{
    JsonValue value;
    value.data_ = std::move(members);
    return value;
}

bool JsonValue::Boolean() const
{
    const bool* flag = std::get_if<bool>(&data_);
    return flag != nullptr && *flag;
}

double JsonValue::Number() const
{
    const double* number = std::get_if<double>(&data_);
    return number == nullptr ? 0.0 : *number;
}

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
    return data_ == other.data_;
}

} // namespace json
