#pragma once
// Core::Optional: a null flag and a value, the value meaningful only when the flag is
// clear; a default optional is null and holds a default value.
// Serialization::Checked: the same with a set flag, as the disk model keeps its optional
// values.
#include "common/error.h"

#include <utility>

namespace Core {

namespace Detail {
[[noreturn]] void ThrowOptionalIsNull();
}

template <class T>
class Optional {
public:
    Optional() : m_null(true), m_value() {}
    Optional(const T& value) : m_null(false), m_value(value) {}
    Optional(T&& value) : m_null(false), m_value(std::move(value)) {}

    bool IsNull() const { return m_null; }
    bool HasValue() const { return !m_null; }
    // 0xac0001 (catalogue text 762) when null.
    const T& Value() const
    {
        if (m_null)
            Detail::ThrowOptionalIsNull();
        return m_value;
    }
    T& Value()
    {
        if (m_null)
            Detail::ThrowOptionalIsNull();
        return m_value;
    }
    void Set(const T& value)
    {
        m_value = value;
        m_null = false;
    }
    void Set(T&& value)
    {
        m_value = std::move(value);
        m_null = false;
    }
    // Null with a default value.
    void Reset()
    {
        m_value = T();
        m_null = true;
    }

    friend bool operator==(const Optional& a, const Optional& b)
    {
        return a.m_null == b.m_null && (a.m_null || a.m_value == b.m_value);
    }
    friend bool operator!=(const Optional& a, const Optional& b) { return !(a == b); }

private:
    bool m_null;
    T m_value;
};

}  // namespace Core

namespace Serialization {

template <class T>
struct Checked {
    bool IsSet = false;
    T Value = T();

    Checked() = default;
    Checked(const T& value) : IsSet(true), Value(value) {}

    void Reset()
    {
        IsSet = false;
        Value = T();
    }
    friend bool operator==(const Checked& a, const Checked& b)
    {
        return a.IsSet == b.IsSet && (!a.IsSet || a.Value == b.Value);
    }
    friend bool operator!=(const Checked& a, const Checked& b) { return !(a == b); }
};

}  // namespace Serialization
