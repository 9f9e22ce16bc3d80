/*
 * Holds each number as a 64-bit pattern or a double beside its type, and does script arithmetic by
 * converting both operands to one type, computing, and reducing the result again. Info supplies
 * width, signedness and rank to the rest. Common picks the shared type, ConvertTo moves a value
 * into it, and FromBits puts integer results back into the stored form that later reads rely on.
 * Faults leave as NumberFault, which callers must catch. Nothing here changes an existing Number;
 * each operation returns a new one.
 */
#include "platform/script/ScriptNumber.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace brelam::kova::script
{

namespace
{

// Describes one numeric type. Rank is read only by Common, after floats have been handled and
// small integers promoted, so the zeros in those rows do not matter.
struct TypeInfo
{
    const char* name;
    int bits;
    bool isSigned;
    bool isFloat;
    int rank; // integer conversion rank after promotion (int 1, long 2, long long 3)
};

const TypeInfo& Info(NumType type)
{
    // Rows are indexed by the NumType value, so their order must match the enum exactly; a type
    // added in one place needs a row at the same position here. Plain char takes its signedness
    // from the platform.
    static const TypeInfo table[] = {
        {"char", 8, std::numeric_limits<char>::is_signed, false, 0},
        {"int8_t", 8, true, false, 0},
        {"uint8_t", 8, false, false, 0},
        {"int16_t", 16, true, false, 0},
        {"uint16_t", 16, false, false, 0},
        {"int", 32, true, false, 1},
        {"unsigned_int", 32, false, false, 1},
        {"long", 64, true, false, 2},
        {"unsigned_long", 64, false, false, 2},
        {"long_long", 64, true, false, 3},
        {"unsigned_long_long", 64, false, false, 3},
        {"float", 32, true, true, 0},
        {"double", 64, true, true, 0},
    };
    return table[static_cast<int>(type)];
}

NumType Promote(NumType type)
{
    // The types narrower than 32 bits all fit in int, signed or not, so uint16_t also becomes int
    // rather than unsigned_int.
    const TypeInfo& info = Info(type);
    if (!info.isFloat && info.bits < 32)
        return NumType::Int;
    return type;
}

// Needed for the last case of Common. Types that are not int, long or long_long come back
// unchanged.
NumType UnsignedOf(NumType type)
{
    switch (type)
    {
    case NumType::Int:
        return NumType::UInt;
    case NumType::Long:
        return NumType::ULong;
    case NumType::LongLong:
        return NumType::ULongLong;
    default:
        return type;
    }
}

// Reduces raw two's-complement bits to an integer type's width and signedness.
Number FromBits(std::uint64_t bits, NumType target)
{
    const TypeInfo& info = Info(target);
    Number n;
    n.type = target;
    // A 64-bit type needs no reduction, and shifting by 64 to build its mask would be undefined.
    if (info.bits < 64)
    {
        std::uint64_t mask = (std::uint64_t(1) << info.bits) - 1;
        bits &= mask;
        // Copies the sign bit into the upper bits so that i reads correctly. For int8_t, 200 has
        // bit 7 set and becomes -56; for uint8_t, 300 is masked to 44.
        if (info.isSigned && (bits >> (info.bits - 1)) != 0)
            bits |= ~mask;
    }
    n.u = bits;
    return n;
}

std::uint64_t RawBits(const Number& n)
{
    return n.u; // signed values are stored sign-extended, so the bits are the same
}

// Casting a double outside the int64 range is undefined, so the limits are tested first. NaN gives
// 0.
std::int64_t SaturateToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // This constant rounds to 2^63 as a double, so the test must be >= to catch 2^63 itself, which
    // no longer fits.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

Number FloatToInteger(double d, NumType target)
{
    const TypeInfo& info = Info(target);
    if (std::isnan(d))
        return FromBits(0, target);
    // The fraction is dropped before the range tests, so 127.9 to int8_t is 127 by truncation and
    // not by clamping.
    d = std::trunc(d);
    if (info.isSigned)
    {
        double lo = -std::ldexp(1.0, info.bits - 1);
        // For 64 bits, 2^63 - 1 rounds up to 2^63, so the clamp below lets that value through and
        // SaturateToInt64 brings it down to the maximum. Narrower types are exact: 300.7 to int8_t
        // gives 127.
        double hi = std::ldexp(1.0, info.bits - 1) - 1.0;
        if (d < lo)
            d = lo;
        if (d > hi)
            d = hi;
        return FromBits(static_cast<std::uint64_t>(SaturateToInt64(d)), target);
    }
    // Negative values pass through int64 and are then cut to the width, so -1.0 to uint8_t gives
    // 255.
    if (d < 0)
        return FromBits(static_cast<std::uint64_t>(SaturateToInt64(d)), target);
    double hi = std::ldexp(1.0, info.bits);
    // All bits set reduces to the target's maximum, so 300.0 to uint8_t gives 255. Values below
    // the limit can be cast directly.
    if (d >= hi)
        return FromBits(~std::uint64_t(0), target);
    return FromBits(static_cast<std::uint64_t>(d), target);
}

double RoundToFloat(double d)
{
    // A finite double beyond float's range becomes an infinity of the same sign here, because the
    // cast would be undefined.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? HUGE_VAL : -HUGE_VAL;
    return static_cast<double>(static_cast<float>(d));
}

} // namespace

const char* NumTypeName(NumType type)
{
    return Info(type).name;
}

bool IsFloat(NumType type)
{
    return Info(type).isFloat;
}

bool IsSigned(NumType type)
{
    return Info(type).isSigned;
}

int NumTypeBits(NumType type)
{
    return Info(type).bits;
}

Number Number::ConvertTo(NumType target) const
{
    if (target == type)
        return *this;
    const TypeInfo& from = Info(type);
    const TypeInfo& to = Info(target);
    if (to.isFloat)
    {
        Number n;
        n.type = target;
        if (from.isFloat)
            n.d = d;
        else if (from.isSigned)
            n.d = static_cast<double>(i);
        else
            n.d = static_cast<double>(u);
        if (target == NumType::Float)
            n.d = RoundToFloat(n.d);
        return n;
    }
    if (from.isFloat)
        return FloatToInteger(d, target);
    // Sign-extended bits make widening and narrowing the same step: int -1 becomes 4294967295 as
    // unsigned_int and all 64 bits set as unsigned_long.
    return FromBits(RawBits(*this), target);
}

double Number::AsDouble() const
{
    return ConvertTo(NumType::Double).d;
}

std::int64_t Number::AsInt64() const
{
    if (IsFloat(type))
        return SaturateToInt64(d);
    // An unsigned_long of 2^63 or more keeps its bits and so reads as negative; only floats
    // saturate.
    return ConvertTo(NumType::Long).i;
}

bool Number::IsZero() const
{
    // Negative zero counts as zero, NaN does not.
    return IsFloat(type) ? d == 0.0 : u == 0;
}

NumType Number::Common(NumType a, NumType b)
{
    // One float operand decides the result whatever the other's width, so long with float gives
    // float.
    if (IsFloat(a) || IsFloat(b))
        return (a == NumType::Double || b == NumType::Double) ? NumType::Double : NumType::Float;
    a = Promote(a);
    b = Promote(b);
    if (a == b)
        return a;
    const TypeInfo& ia = Info(a);
    const TypeInfo& ib = Info(b);
    if (ia.isSigned == ib.isSigned)
        return ia.rank >= ib.rank ? a : b;
    NumType s = ia.isSigned ? a : b;
    NumType u = ia.isSigned ? b : a;
    // With equal rank the unsigned type wins, so int with unsigned_int gives unsigned_int.
    if (Info(u).rank >= Info(s).rank)
        return u;
    // long can hold every unsigned_int, so that pair stays long. long_long with unsigned_long has
    // equal widths and falls through to unsigned_long_long.
    if (Info(s).bits > Info(u).bits)
        return s;
    return UnsignedOf(s);
}

Number Number::Binary(NumOp op, const Number& a, const Number& b)
{
    if (op == NumOp::Shl || op == NumOp::Shr)
    {
        if (IsFloat(a.type) || IsFloat(b.type))
            throw NumberFault{"shift of a floating-point value"};
        // The left operand alone sets the result type; the count's type plays no part. A count of
        // -1 on an int masks to 31.
        NumType t = Promote(a.type);
        Number left = a.ConvertTo(t);
        // The count is taken modulo the width, as the processors the language runs on shift (1 << 40 is 256).
        const unsigned count = static_cast<unsigned>(RawBits(b) & static_cast<std::uint64_t>(Info(t).bits - 1));
        if (op == NumOp::Shl)
            return FromBits(RawBits(left) << count, t);
        // The signed shift works on the sign-extended value, so -8 >> 1 is -4.
        if (IsSigned(t))
            return FromBits(static_cast<std::uint64_t>(left.i >> count), t);
        return FromBits(left.u >> count, t);
    }

    NumType t = Common(a.type, b.type);
    Number x = a.ConvertTo(t);
    Number y = b.ConvertTo(t);
    if (IsFloat(t))
    {
        Number r;
        r.type = t;
        switch (op)
        {
        case NumOp::Add:
            r.d = x.d + y.d;
            break;
        case NumOp::Sub:
            r.d = x.d - y.d;
            break;
        case NumOp::Mul:
            r.d = x.d * y.d;
            break;
        case NumOp::Div:
            // Floating division by zero does not throw; it yields an infinity or NaN.
            r.d = x.d / y.d;
            break;
        default:
            throw NumberFault{"integer operation on a floating-point value"};
        }
        // Float results are computed in double and must be rounded back to keep the stored form.
        if (t == NumType::Float)
            r.d = RoundToFloat(r.d);
        return r;
    }

    // Unsigned arithmetic gives the same low bits as signed but cannot overflow into undefined
    // behaviour, so int 2147483647 + 1 becomes -2147483648.
    std::uint64_t ux = RawBits(x);
    std::uint64_t uy = RawBits(y);
    bool isSigned = IsSigned(t);
    switch (op)
    {
    case NumOp::Add:
        return FromBits(ux + uy, t);
    case NumOp::Sub:
        return FromBits(ux - uy, t);
    case NumOp::Mul:
        return FromBits(ux * uy, t);
    case NumOp::Div:
    case NumOp::Mod:
        if (uy == 0)
            throw NumberFault{"divide by zero"};
        if (isSigned)
        {
            // The quotient 2^63 does not fit in int64 and the division would trap or be undefined,
            // so the wrapped answer is given directly. For int the same case is computed in 64
            // bits and wrapped by FromBits.
            if (x.i == std::numeric_limits<std::int64_t>::min() && y.i == -1)
                return FromBits(op == NumOp::Div ? ux : 0, t);
            return FromBits(static_cast<std::uint64_t>(op == NumOp::Div ? x.i / y.i : x.i % y.i), t);
        }
        return FromBits(op == NumOp::Div ? ux / uy : ux % uy, t);
    case NumOp::BitAnd:
        return FromBits(ux & uy, t);
    case NumOp::BitOr:
        return FromBits(ux | uy, t);
    case NumOp::BitXor:
        return FromBits(ux ^ uy, t);
    default:
        break;
    }
    throw NumberFault{"unknown arithmetic operation"};
}

Number Number::Negate(const Number& a)
{
    NumType t = Promote(a.type);
    Number x = a.ConvertTo(t);
    if (IsFloat(t))
    {
        x.d = -x.d;
        return x;
    }
    // Subtracting from zero in unsigned form lets the minimum int negate to itself, and
    // unsigned_int 1 becomes 4294967295.
    return FromBits(std::uint64_t(0) - RawBits(x), t);
}

Number Number::Complement(const Number& a)
{
    if (IsFloat(a.type))
        throw NumberFault{"bitwise complement of a floating-point value"};
    // Promotion comes first, so the complement of uint8_t 0 is int -1, not 255.
    NumType t = Promote(a.type);
    return FromBits(~RawBits(a.ConvertTo(t)), t);
}

int Number::Compare(const Number& a, const Number& b)
{
    // Mixed signs compare after conversion: int -1 against unsigned_int 1 becomes 4294967295 and
    // returns 1.
    NumType t = Common(a.type, b.type);
    Number x = a.ConvertTo(t);
    Number y = b.ConvertTo(t);
    if (IsFloat(t))
    {
        if (std::isnan(x.d) || std::isnan(y.d))
            return 2;
        return x.d < y.d ? -1 : (x.d > y.d ? 1 : 0);
    }
    if (IsSigned(t))
        return x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
    return x.u < y.u ? -1 : (x.u > y.u ? 1 : 0);
}

std::string Number::ToString() const
{
    // A char prints as its character, while int8_t and uint8_t print as digits: 65 is "A" as char
    // and "65" as int8_t.
    if (type == NumType::Char)
        return std::string(1, static_cast<char>(i));
    if (IsFloat(type))
    {
        // The same text a default-formatted C++ stream gives (precision 6, %g).
        char buffer[64];
        // to_chars writes no terminator, so the string is built up to result.ptr. 1234567.0 gives
        // "1.23457e+06".
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
        return std::string(buffer, result.ptr);
    }
    if (IsSigned(type))
        return std::to_string(i);
    return std::to_string(u);
}

} // namespace brelam::kova::script
