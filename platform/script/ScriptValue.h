#pragma once
// Values of the edit-script language and the slots that hold them.
//
// A `Value` is one script value: undefined, void, bool, a number of a C++ type, a string, a vector, a map,
// a map entry, a function, a host object or a caught error. Copying a Value copies scalars and strings and
// shares containers; `Clone()` copies containers deeply, which is what the language does on declaration
// and assignment. A `Ref` is a counted handle to a `Slot` (a variable, a vector element, a temporary):
// function arguments are passed as Refs, so a function sees and may change its caller's object.
//
// Refs count without atomics: a Value and its Refs belong to the thread of the engine that made them.
//
//   Value v = Value::Str("CT");
//   Ref r = Ref::Make(v);
//   r->value.AsString() += "1";

#include "platform/script/ScriptNumber.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace brelam::kova::script
{

enum class Kind : std::uint8_t
{
    Undef,
    Void,
    Bool,
    Number,
    String,
    Vector,
    Map,
    Pair,
    Function,
    Object,
    Error,
};

// The script's type name of a kind whose values all share one name; nullptr for numbers, objects and no-values.
const char* FixedKindName(Kind kind);

struct Slot;
struct Callable;

// A counted handle to a Slot; never null once made.
class Ref
{
public:
    Ref() = default;
    explicit Ref(Slot* slot);
    Ref(const Ref& other);
    Ref(Ref&& other) noexcept : m_slot(other.m_slot) { other.m_slot = nullptr; }
    Ref& operator=(const Ref& other);
    Ref& operator=(Ref&& other) noexcept;
    ~Ref();

    static Ref Make();
    static Ref Make(class Value value);
    static Ref MakeConst(class Value value);

    Slot* operator->() const { return m_slot; }
    Slot& operator*() const { return *m_slot; }
    Slot* get() const { return m_slot; }
    explicit operator bool() const { return m_slot != nullptr; }

private:
    Slot* m_slot = nullptr;
};

struct HeapData
{
    virtual ~HeapData() = default;
};

struct VectorData : HeapData
{
    std::vector<Ref> items;
};

struct MapData : HeapData
{
    std::map<std::string, Ref> items;
};

struct PairData : HeapData
{
    std::string first;
    Ref second;
};

struct ObjectData : HeapData
{
    std::type_index type = typeid(void);
    std::string typeName;
    std::shared_ptr<void> object;
};

struct ErrorData : HeapData
{
    std::string message;
};

class Value
{
public:
    Value() = default;

    static Value Undef() { return Value(); }
    static Value Void();
    static Value Bool(bool b);
    static Value Num(const Number& n);
    template <typename T> static Value Of(T number) { return Num(Number::Of(number)); }
    static Value Str(std::string s);
    static Value NewVector();
    static Value NewMap();
    static Value MakePair(std::string first, Ref second);
    static Value Function(std::shared_ptr<Callable> callable);
    static Value Object(std::type_index type, std::string typeName, std::shared_ptr<void> object);
    static Value Error(std::string message);

    Kind kind() const { return m_kind; }
    bool Is(Kind k) const { return m_kind == k; }
    bool IsUndef() const { return m_kind == Kind::Undef; }

    bool AsBool() const { return m_bool; }
    const Number& AsNumber() const { return m_number; }
    Number& AsNumber() { return m_number; }
    const std::string& AsString() const { return m_string; }
    std::string& AsString() { return m_string; }
    std::vector<Ref>& AsVector() const;
    std::map<std::string, Ref>& AsMap() const;
    PairData& AsPair() const;
    std::shared_ptr<Callable> AsFunction() const;
    ObjectData& AsObject() const;
    const std::string& ErrorMessage() const;

    // A deep copy: containers and their elements are copied, functions and host objects are shared.
    // A budget, when given, counts the elements and string blocks copied; past it, or past
    // kMaxNesting levels of containers, std::length_error.
    Value Clone(std::size_t* budget = nullptr, int depth = 0) const;
    static constexpr int kMaxNesting = 64;

    // The script's name of this value's type ("int", "string", "Vector", a host type's name ...).
    std::string TypeName() const;

private:
    Kind m_kind = Kind::Undef;
    bool m_bool = false;
    Number m_number;
    std::string m_string;
    std::shared_ptr<HeapData> m_heap; // VectorData, MapData, PairData, Callable, ObjectData or ErrorData
};

struct Slot
{
    std::uint32_t refs = 0;
    std::uint32_t entryBytes = 0; // the map node and key the data meter holds for a map entry's slot
    bool isConst = false;
    std::size_t charged = 0; // the value's heap bytes the data meter holds
    Value value;
};

// Thrown when a run's values would hold more than its data budget. Not a std::exception: no script catch block and
// no host function's catch of ordinary faults takes it, and no finally block runs after it.
struct DataBudgetExceeded
{
};

// What the script values of one thread hold, in bytes: each slot (a variable, an element, an entry) at a fixed cost,
// strings at their heap capacity. Values belong to the thread of the engine that made them, so one count per thread
// follows them wherever they are. While a run goes on, limit caps the count.
struct DataMeter
{
    std::int64_t used = 0;
    std::int64_t limit = 0; // 0: no cap

    static DataMeter& OfThisThread()
    {
        thread_local DataMeter meter;
        return meter;
    }
    void Charge(std::int64_t bytes)
    {
        used += bytes;
        if (bytes > 0 && limit != 0 && used > limit)
            throw DataBudgetExceeded{};
    }
};

constexpr std::int64_t kSlotCost = static_cast<std::int64_t>(sizeof(Slot)) + 32; // with allocator and container cost
constexpr std::int64_t kMapEntryCost = 96;                                       // a map node and its key

// Heap bytes of a string (none while it fits in the string object itself).
inline std::size_t HeapBytes(const std::string& text)
{
    const auto data = reinterpret_cast<std::uintptr_t>(text.data());
    const auto self = reinterpret_cast<std::uintptr_t>(&text);
    return (data >= self && data < self + sizeof text) ? 0 : text.capacity() + 1;
}

// The bytes a value holds beyond its slot that no other slot accounts for.
inline std::size_t PayloadBytes(const Value& value)
{
    switch (value.kind())
    {
    case Kind::String:
        return HeapBytes(value.AsString());
    case Kind::Pair:
        return HeapBytes(value.AsPair().first);
    case Kind::Error:
        return HeapBytes(value.ErrorMessage());
    default:
        return 0;
    }
}

// After a slot's value changed in place: the meter follows, and a value past the budget ends the run.
inline void Recharge(Slot& slot)
{
    const std::size_t now = PayloadBytes(slot.value);
    const std::int64_t delta = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(slot.charged);
    slot.charged = now;
    if (delta != 0)
        DataMeter::OfThisThread().Charge(delta);
}

inline Ref::Ref(Slot* slot) : m_slot(slot)
{
    if (m_slot)
        ++m_slot->refs;
}

inline Ref::Ref(const Ref& other) : m_slot(other.m_slot)
{
    if (m_slot)
        ++m_slot->refs;
}

inline Ref& Ref::operator=(const Ref& other)
{
    Ref copy(other);
    std::swap(m_slot, copy.m_slot);
    return *this;
}

inline Ref& Ref::operator=(Ref&& other) noexcept
{
    std::swap(m_slot, other.m_slot);
    return *this;
}

inline Ref::~Ref()
{
    if (m_slot && --m_slot->refs == 0)
    {
        DataMeter::OfThisThread().used -=
            kSlotCost + static_cast<std::int64_t>(m_slot->charged) + static_cast<std::int64_t>(m_slot->entryBytes);
        delete m_slot;
    }
}

inline Ref Ref::Make()
{
    Ref ref(new Slot());
    DataMeter::OfThisThread().Charge(kSlotCost); // past the budget, ref gives the bytes back as it goes
    return ref;
}

inline Ref Ref::Make(Value value)
{
    Ref ref(new Slot());
    ref->value = std::move(value);
    ref->charged = PayloadBytes(ref->value);
    DataMeter::OfThisThread().Charge(kSlotCost + static_cast<std::int64_t>(ref->charged));
    return ref;
}

// The slot of a new map entry: it also carries the node and the key the map keeps for it.
inline Ref MakeMapEntry(const std::string& key, Value value)
{
    Ref ref = Ref::Make(std::move(value));
    ref->entryBytes = static_cast<std::uint32_t>(kMapEntryCost + static_cast<std::int64_t>(HeapBytes(key)));
    DataMeter::OfThisThread().Charge(ref->entryBytes);
    return ref;
}

inline Ref Ref::MakeConst(Value value)
{
    Ref ref = Make(std::move(value));
    ref->isConst = true;
    return ref;
}

} // namespace brelam::kova::script
