/*
 * Builds, reads, copies and names the values a script works with. Each factory sets the kind
 * together with the one member that carries its data: scalars and strings sit in the Value itself,
 * everything else behind the shared m_heap. The accessors cast m_heap by what the kind promises
 * and check nothing, so callers must test kind() first. Plain copies share the heap data, and
 * Clone is the way to get independent containers.
 */
#include "platform/script/ScriptValue.h"

#include "platform/script/ScriptFunction.h"

#include <stdexcept>

namespace brelam::kova::script
{

Value Value::Void()
{
    Value v;
    v.m_kind = Kind::Void;
    return v;
}

Value Value::Bool(bool b)
{
    Value v;
    v.m_kind = Kind::Bool;
    v.m_bool = b;
    return v;
}

Value Value::Num(const Number& n)
{
    Value v;
    v.m_kind = Kind::Number;
    v.m_number = n;
    return v;
}

Value Value::Str(std::string s)
{
    Value v;
    v.m_kind = Kind::String;
    v.m_string = std::move(s);
    return v;
}

Value Value::NewVector()
{
    Value v;
    v.m_kind = Kind::Vector;
    v.m_heap = std::make_shared<VectorData>();
    return v;
}

Value Value::NewMap()
{
    Value v;
    v.m_kind = Kind::Map;
    v.m_heap = std::make_shared<MapData>();
    return v;
}

// The pair takes over the given Ref as it is, so its second is the same slot the caller holds, not
// a copy of the value.
Value Value::MakePair(std::string first, Ref second)
{
    Value v;
    v.m_kind = Kind::Pair;
    auto pair = std::make_shared<PairData>();
    pair->first = std::move(first);
    pair->second = std::move(second);
    v.m_heap = std::move(pair);
    return v;
}

Value Value::Function(std::shared_ptr<Callable> callable)
{
    Value v;
    v.m_kind = Kind::Function;
    v.m_heap = std::move(callable);
    return v;
}

Value Value::Object(std::type_index type, std::string typeName, std::shared_ptr<void> object)
{
    Value v;
    v.m_kind = Kind::Object;
    auto data = std::make_shared<ObjectData>();
    data->type = type;
    data->typeName = std::move(typeName);
    data->object = std::move(object);
    v.m_heap = std::move(data);
    return v;
}

Value Value::Error(std::string message)
{
    Value v;
    v.m_kind = Kind::Error;
    auto data = std::make_shared<ErrorData>();
    data->message = std::move(message);
    v.m_heap = std::move(data);
    return v;
}

// Const applies to the handle, not the elements: the returned vector can be changed, and every
// Value sharing it sees the change.
std::vector<Ref>& Value::AsVector() const
{
    return static_cast<VectorData*>(m_heap.get())->items;
}

std::map<std::string, Ref>& Value::AsMap() const
{
    return static_cast<MapData*>(m_heap.get())->items;
}

PairData& Value::AsPair() const
{
    return *static_cast<PairData*>(m_heap.get());
}

// The result shares ownership, so the callable stays alive even if this Value is overwritten while
// it is in use.
std::shared_ptr<Callable> Value::AsFunction() const
{
    return std::static_pointer_cast<Callable>(m_heap);
}

ObjectData& Value::AsObject() const
{
    return *static_cast<ObjectData*>(m_heap.get());
}

const std::string& Value::ErrorMessage() const
{
    return static_cast<ErrorData*>(m_heap.get())->message;
}

Value Value::Clone(std::size_t* budget, int depth) const
{
    // Depth counts from 0 at the outermost value, so 64 passes and 65 throws, even for a plain
    // number inside the innermost container.
    if (depth > kMaxNesting)
        throw std::length_error("script data nested too deeply");
    // The one budget is passed down the whole recursion. A vector of three strings of three
    // characters costs 3 + 1 for the vector and 3 / 16 + 1 = 1 for each string, 7 in all.
    // Comparing before subtracting keeps the unsigned budget from wrapping.
    auto charge = [budget](std::size_t n)
    {
        if (!budget)
            return;
        if (n > *budget)
            throw std::length_error("script data too large");
        *budget -= n;
    };
    switch (m_kind)
    {
    case Kind::String:
        charge(m_string.size() / 16 + 1);
        return *this;
    case Kind::Vector:
    {
        Value copy = NewVector();
        auto& items = copy.AsVector();
        const auto& source = AsVector();
        // Charged before the reserve, so an oversized vector is refused before memory is taken for
        // its copy.
        charge(source.size() + 1);
        items.reserve(source.size());
        // Each element gets a new slot, and new slots are not const even where the source slot
        // was.
        for (const Ref& item : source)
            items.push_back(Ref::Make(item->value.Clone(budget, depth + 1)));
        return copy;
    }
    case Kind::Map:
    {
        Value copy = NewMap();
        auto& items = copy.AsMap();
        charge(AsMap().size() + 1);
        // MakeMapEntry, unlike Ref::Make, also charges the data meter for the map node and the
        // key.
        for (const auto& [key, item] : AsMap())
            items.emplace(key, MakeMapEntry(key, item->value.Clone(budget, depth + 1)));
        return copy;
    }
    case Kind::Pair:
        return MakePair(AsPair().first, Ref::Make(AsPair().second->value.Clone(budget, depth + 1)));
    default:
        // Scalars are copied with the Value; functions, host objects and errors go on sharing
        // their heap data.
        return *this;
    }
}

const char* FixedKindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Bool:
        return "bool";
    case Kind::String:
        return "string";
    case Kind::Vector:
        return "Vector";
    case Kind::Map:
        return "Map";
    case Kind::Pair:
        return "Map_Pair";
    case Kind::Function:
        return "Function";
    case Kind::Error:
        return "exception";
    default:
        return nullptr;
    }
}

std::string Value::TypeName() const
{
    switch (m_kind)
    {
    case Kind::Undef:
        return "undefined";
    case Kind::Void:
        return "void";
    case Kind::Number:
        return NumTypeName(m_number.type);
    case Kind::Object:
        return AsObject().typeName;
    default:
        break;
    }
    // Undefined, void, numbers and objects have been answered above, as FixedKindName returns
    // nullptr for them.
    const char* name = FixedKindName(m_kind);
    return name ? name : "unknown";
}

} // namespace brelam::kova::script
