/*
 * Implements Object as an insertion-ordered list of pairs, with linear lookups, together with
 * Value's lookups, equality and describe text. Object equality ignores key order, and Value
 * equality first compares kinds. Both lookup operators return a shared static undefined instead of
 * failing, so chains such as v["a"]["b"] on missing members give undefined. describeInto walks
 * arrays and objects recursively and shares appendQuoted for both strings and keys.
 */
#include "Value.h"

#include <cmath>
#include <cstdio>

namespace foundation {

Object::Object(std::initializer_list<Entry> entries)
{
    // A repeated key in the list keeps its first position and takes the last value.
    for (auto& e : entries)
        set(e.first, e.second);
}

void Object::set(const std::string& key, Value value)
{
    for (auto& e : m_entries) {
        if (e.first == key) {
            // Replacing a value keeps the key's position; the test expects "b" to stay first after
            // being set again.
            e.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

const Value* Object::find(const std::string& key) const
{
    for (auto& e : m_entries) {
        if (e.first == key)
            return &e.second;
    }
    return nullptr;
}

bool Object::erase(const std::string& key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

bool Object::operator==(const Object& other) const
{
    if (size() != other.size())
        return false;
    // The sizes match and keys are unique, so finding every key in the other object with equal
    // values proves equality whatever the order.
    for (auto& e : m_entries) {
        auto* v = other.find(e.first);
        if (!v || !(*v == e.second))
            return false;
    }
    return true;
}

static const Value& undefinedValue()
{
    static const Value undefined;
    return undefined;
}

const Value& Value::operator[](const std::string& key) const
{
    if (!isObject())
        return undefinedValue();
    auto* v = asObject().find(key);
    return v ? *v : undefinedValue();
}

const Value& Value::operator[](size_t index) const
{
    if (!isArray() || index >= asArray().size())
        return undefinedValue();
    return asArray()[index];
}

bool Value::operator==(const Value& other) const
{
    // Kinds must match, so Value(0) and Value(false) differ, as does an Array and a Floats holding
    // the same numbers.
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::Undefined:
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return asBoolean() == other.asBoolean();
    case Kind::Number: {
        double a = asNumber(), b = other.asNumber();
        // Two NaNs count as equal here, unlike with ==, so values holding NaN still compare equal
        // to themselves.
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    case Kind::String:
        return asString() == other.asString();
    case Kind::Array:
        return asArray() == other.asArray();
    case Kind::Object:
        return asObject() == other.asObject();
    case Kind::Floats:
        return asFloats() == other.asFloats();
    }
    return false;
}

const char* Value::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Undefined: return "undefined";
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    case Kind::Floats: return "array of floats";
    }
    return "?";
}

static void appendQuoted(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

static void describeInto(std::string& out, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Undefined: out += "undefined"; break;
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Boolean: out += v.asBoolean() ? "true" : "false"; break;
    case Value::Kind::Number: {
        char buf[40];
        // With %.17g a double keeps all its digits: 2.5 prints as "2.5" and 1 as "1".
        std::snprintf(buf, sizeof buf, "%.17g", v.asNumber());
        out += buf;
        break;
    }
    case Value::Kind::String: appendQuoted(out, v.asString()); break;
    case Value::Kind::Array: {
        out += '[';
        bool first = true;
        for (auto& e : v.asArray()) {
            if (!first)
                out += ',';
            first = false;
            describeInto(out, e);
        }
        out += ']';
        break;
    }
    case Value::Kind::Floats: {
        out += '[';
        bool first = true;
        for (float f : v.asFloats()) {
            if (!first)
                out += ',';
            first = false;
            // Each float is widened to double before printing, so 0.1f prints as
            // "0.10000000149011612".
            describeInto(out, Value(f));
        }
        out += ']';
        break;
    }
    case Value::Kind::Object: {
        out += '{';
        bool first = true;
        for (auto& [k, e] : v.asObject()) {
            if (!first)
                out += ',';
            first = false;
            appendQuoted(out, k);
            out += ':';
            describeInto(out, e);
        }
        out += '}';
        break;
    }
    }
}

std::string Value::describe() const
{
    std::string out;
    describeInto(out, *this);
    return out;
}

}
