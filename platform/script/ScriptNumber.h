#pragma once
// Numbers of the edit-script language: every C++ arithmetic type a script or a host function can hold,
// with C++'s own rules for mixing them (usual arithmetic conversions, integer division, wrap-around of
// unsigned values). Operations that C++ leaves undefined are defined here instead: signed overflow wraps,
// an integer division by zero is an error, a shift count is taken modulo the width, a float converts to an integer
// by saturating.
//
//   Number a = Number::Of(7), b = Number::Of(2);
//   Number q = Number::Binary(NumOp::Div, a, b);   // int 3

#include <cstdint>
#include <string>
#include <type_traits>

namespace brelam::kova::script
{

enum class NumType : std::uint8_t
{
    Char,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int,
    UInt,
    Long,
    ULong,
    LongLong,
    ULongLong,
    Float,
    Double,
};

enum class NumOp : std::uint8_t
{
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Shl,
    Shr,
    BitAnd,
    BitOr,
    BitXor,
};

// Thrown for an arithmetic fault (integer division by zero, bit operations on floats).
struct NumberFault
{
    const char* reason;
};

// The script's name of a numeric type, as typed parameters and type_name() spell it.
const char* NumTypeName(NumType type);
bool IsFloat(NumType type);
bool IsSigned(NumType type);
int NumTypeBits(NumType type);

template <typename T> constexpr NumType NumTypeOf()
{
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "a numeric type");
    if constexpr (std::is_same_v<T, char>)
        return NumType::Char;
    else if constexpr (std::is_same_v<T, signed char>)
        return NumType::Int8;
    else if constexpr (std::is_same_v<T, unsigned char>)
        return NumType::UInt8;
    else if constexpr (std::is_same_v<T, short>)
        return NumType::Int16;
    else if constexpr (std::is_same_v<T, unsigned short>)
        return NumType::UInt16;
    else if constexpr (std::is_same_v<T, int>)
        return NumType::Int;
    else if constexpr (std::is_same_v<T, unsigned int>)
        return NumType::UInt;
    else if constexpr (std::is_same_v<T, long>)
        return NumType::Long;
    else if constexpr (std::is_same_v<T, unsigned long>)
        return NumType::ULong;
    else if constexpr (std::is_same_v<T, long long>)
        return NumType::LongLong;
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return NumType::ULongLong;
    else if constexpr (std::is_same_v<T, float>)
        return NumType::Float;
    else
        return NumType::Double;
}

// A number with its C++ type. Signed integers live in i, unsigned in u (both already reduced to the
// type's width), floating values in d (a float is kept rounded to float precision).
struct Number
{
    NumType type = NumType::Int;
    union
    {
        std::int64_t i;
        std::uint64_t u;
        double d;
    };

    Number() : i(0) {}

    template <typename T> static Number Of(T value)
    {
        Number n;
        n.type = NumTypeOf<T>();
        if constexpr (std::is_floating_point_v<T>)
            n.d = static_cast<double>(value);
        else if constexpr (std::is_signed_v<T>)
            n.i = static_cast<std::int64_t>(value);
        else
            n.u = static_cast<std::uint64_t>(value);
        return n;
    }

    // The value converted as C++ converts between arithmetic types (floats saturate instead of UB).
    Number ConvertTo(NumType target) const;

    template <typename T> T As() const
    {
        Number c = ConvertTo(NumTypeOf<T>());
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(c.d);
        else if constexpr (std::is_signed_v<T>)
            return static_cast<T>(c.i);
        else
            return static_cast<T>(c.u);
    }

    double AsDouble() const;
    std::int64_t AsInt64() const; // saturating for floats
    bool IsZero() const;

    // The common type of C++'s usual arithmetic conversions.
    static NumType Common(NumType a, NumType b);
    static Number Binary(NumOp op, const Number& a, const Number& b);
    static Number Negate(const Number& a);
    static Number Complement(const Number& a);
    // -1, 0 or 1 after the usual conversions; NaN compares unordered (returns 2).
    static int Compare(const Number& a, const Number& b);

    std::string ToString() const;
};

} // namespace brelam::kova::script
