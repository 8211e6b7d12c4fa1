#pragma once
// The one value type that crosses the JavaScript boundary: undefined, null,
// boolean, number (double), string (UTF-8, may hold NUL), array, and object
// (string keys, insertion order kept). Plain value semantics; any thread.
// Native code may also send a list of 32-bit floats whole (`Floats`): one
// buffer instead of a Value per number; JavaScript receives it as an array
// of numbers, like any array. Values from JavaScript never have this kind.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace foundation {

class Value;
using Array = std::vector<Value>;

// An object keeps its keys in insertion order; setting an existing key
// replaces the value in place.
class Object {
public:
    using Entry = std::pair<std::string, Value>;

    Object() = default;
    Object(std::initializer_list<Entry> entries);

    void set(const std::string& key, Value value);
    const Value* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    bool erase(const std::string& key);
    // Defined below Value, which they need complete.
    size_t size() const;
    bool empty() const;
    const std::vector<Entry>& entries() const { return m_entries; }
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    bool operator==(const Object& other) const;

private:
    std::vector<Entry> m_entries;
};

// A list of 32-bit floats, shared and never changed once made.
struct Floats {
    explicit Floats(std::vector<float> values) : values(std::make_shared<const std::vector<float>>(std::move(values))) { }
    std::shared_ptr<const std::vector<float>> values;
};

struct Undefined {
    bool operator==(const Undefined&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
public:
    enum class Kind { Undefined, Null, Boolean, Number, String, Array, Object, Floats };

    Value() : m_storage(Undefined {}) { }
    Value(Undefined) : m_storage(Undefined {}) { }
    Value(Null) : m_storage(Null {}) { }
    Value(std::nullptr_t) : m_storage(Null {}) { }
    Value(bool b) : m_storage(b) { }
    Value(double d) : m_storage(d) { }
    Value(float f) : m_storage(static_cast<double>(f)) { }
    Value(int i) : m_storage(static_cast<double>(i)) { }
    Value(unsigned i) : m_storage(static_cast<double>(i)) { }
    Value(int64_t i) : m_storage(static_cast<double>(i)) { }
    Value(uint64_t i) : m_storage(static_cast<double>(i)) { }
    Value(const char* s) : m_storage(std::string(s)) { }
    Value(std::string s) : m_storage(std::move(s)) { }
    Value(Array a) : m_storage(std::make_shared<Array>(std::move(a))) { }
    Value(Object o) : m_storage(std::make_shared<Object>(std::move(o))) { }
    Value(Floats f) : m_storage(std::move(f.values)) { }
    template<typename T>
    Value(const std::vector<T>& numbers) requires std::is_arithmetic_v<T>
    {
        Array a;
        a.reserve(numbers.size());
        for (auto n : numbers)
            a.emplace_back(static_cast<double>(n));
        m_storage = std::make_shared<Array>(std::move(a));
    }
    template<typename T>
    Value(const std::optional<T>& o)
    {
        if (o)
            *this = Value(*o);
        else
            m_storage = Null {};
    }

    Kind kind() const { return static_cast<Kind>(m_storage.index()); }
    bool isUndefined() const { return kind() == Kind::Undefined; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNullish() const { return isUndefined() || isNull(); }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isFloats() const { return kind() == Kind::Floats; }

    // Accessors assume the kind; check it first.
    bool asBoolean() const { return std::get<bool>(m_storage); }
    double asNumber() const { return std::get<double>(m_storage); }
    const std::string& asString() const { return std::get<std::string>(m_storage); }
    const Array& asArray() const { return *std::get<std::shared_ptr<Array>>(m_storage); }
    const Object& asObject() const { return *std::get<std::shared_ptr<Object>>(m_storage); }
    const std::vector<float>& asFloats() const { return *std::get<std::shared_ptr<const std::vector<float>>>(m_storage); }
    const std::shared_ptr<const std::vector<float>>& floatsStorage() const { return std::get<std::shared_ptr<const std::vector<float>>>(m_storage); }

    // Object member or undefined.
    const Value& operator[](const std::string& key) const;
    // Array element or undefined.
    const Value& operator[](size_t index) const;

    bool operator==(const Value& other) const;

    // A compact JSON-like text for diagnostics and tests (not for storage).
    std::string describe() const;

    static const char* kindName(Kind);

private:
    std::variant<Undefined, Null, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>, std::shared_ptr<const std::vector<float>>> m_storage;
};

inline size_t Object::size() const { return m_entries.size(); }
inline bool Object::empty() const { return m_entries.empty(); }
inline std::vector<Object::Entry>::const_iterator Object::begin() const { return m_entries.begin(); }
inline std::vector<Object::Entry>::const_iterator Object::end() const { return m_entries.end(); }

}
