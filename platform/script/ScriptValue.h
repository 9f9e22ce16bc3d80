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
    bool isConst = false;
    Value value;
};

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
        delete m_slot;
}

inline Ref Ref::Make()
{
    return Ref(new Slot());
}

inline Ref Ref::Make(Value value)
{
    Slot* slot = new Slot();
    slot->value = std::move(value);
    return Ref(slot);
}

inline Ref Ref::MakeConst(Value value)
{
    Ref ref = Make(std::move(value));
    ref->isConst = true;
    return ref;
}

} // namespace brelam::kova::script
