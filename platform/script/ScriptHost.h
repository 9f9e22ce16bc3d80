/*
 * Turns C++ signatures into script functions at compile time. Add takes a callable apart with
 * Traits, ParamTypes maps each parameter to the ParamType that a call is matched against, and
 * MakeBody wraps the callable in a HostBody. At call time that body unpacks every argument slot
 * with Arg::Get and packs the result with Result. Arg::Type and Arg::Get must therefore stay in
 * step, branch for branch: what Type accepts, Get has to be able to read.
 */
#pragma once
// ScriptEngine::Add: registers a C++ callable as a script function, its parameter types taken from the
// callable's signature. Parameters may be: std::string (by value or const reference), bool, any arithmetic
// type (a script number of another type is converted as C++ converts it), Value (any value, a copy),
// Value& (the caller's object itself), std::vector<std::string> (a vector of strings), std::shared_ptr<T>
// or T& of a host type (a host object made with MakeObject). Results: void, std::string, bool, arithmetic,
// Value, std::vector<std::string>, std::shared_ptr<T>.
//
//   engine.AddTypeName(typeid(Thing), "Thing");
//   engine.Add("weight", [](Thing& t, unsigned grams) { return t.Weigh(grams); });

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace brelam::kova::script
{

// The object is filed under the static type T, so a shared_ptr<Base> that points to a derived
// object counts as Base. The name is looked up now, so AddTypeName for T belongs before this call.
template <typename T> Value MakeObject(const ScriptEngine& engine, std::shared_ptr<T> object)
{
    return Value::Object(typeid(T), engine.TypeNameOf(typeid(T)), std::static_pointer_cast<void>(object));
}

namespace host
{

template <typename T> struct IsSharedPtr : std::false_type
{
};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type
{
};

// Raw keeps the reference and const of the parameter as written, which Get needs to tell Value&
// from Value; T is the bare type that selects the branch.
template <typename Raw> struct Arg
{
    using T = std::remove_cv_t<std::remove_reference_t<Raw>>;

    static ParamType Type(const ScriptEngine& engine)
    {
        // bool is tested before the arithmetic types because std::is_arithmetic holds for bool
        // too. For a vector of strings only the container kind is matched here; its elements are
        // checked in Get.
        if constexpr (std::is_same_v<T, std::string>)
            return ParamType::OfKind(Kind::String);
        else if constexpr (std::is_same_v<T, bool>)
            return ParamType::OfKind(Kind::Bool);
        else if constexpr (std::is_arithmetic_v<T>)
            return ParamType::OfNumber(NumTypeOf<T>());
        else if constexpr (std::is_same_v<T, Value>)
            return ParamType::Any();
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            return ParamType::OfKind(Kind::Vector);
        else if constexpr (IsSharedPtr<T>::value)
            return ParamType::OfObject(typeid(typename T::element_type),
                                       engine.TypeNameOf(typeid(typename T::element_type)));
        else
            return ParamType::OfObject(typeid(T), engine.TypeNameOf(typeid(T)));
    }

    // With decltype(auto) each branch sets its own result category: strings, Values and host
    // objects come back as references into the slot, a vector of strings as a new object. Writing
    // the local as return (strings) would yield a dangling reference.
    static decltype(auto) Get(Ref& ref)
    {
        Value& value = ref->value;
        if constexpr (std::is_same_v<T, std::string>)
            return static_cast<const std::string&>(value.AsString());
        else if constexpr (std::is_same_v<T, bool>)
            return value.AsBool();
        else if constexpr (std::is_arithmetic_v<T>)
            return value.AsNumber().template As<T>();
        else if constexpr (std::is_same_v<T, Value>)
        {
            if constexpr (std::is_lvalue_reference_v<Raw> && !std::is_const_v<std::remove_reference_t<Raw>>)
            {
                // A Value& parameter lets the host write into the caller's slot, so a constant is
                // refused before the function runs.
                if (ref->isConst)
                    throw std::runtime_error("cannot change a constant value");
                return static_cast<Value&>(value);
            }
            else
            {
                return static_cast<const Value&>(value);
            }
        }
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        {
            std::vector<std::string> strings;
            for (const Ref& item : value.AsVector())
            {
                if (!item->value.Is(Kind::String))
                    throw std::invalid_argument("a vector of strings holds a " + item->value.TypeName());
                strings.push_back(item->value.AsString());
            }
            return strings;
        }
        else if constexpr (IsSharedPtr<T>::value)
            return std::static_pointer_cast<typename T::element_type>(value.AsObject().object);
        else
        {
            // The pointer was stored as void, so this cast is right only when the object was made
            // with exactly this T; the type match in Type is what ensures it.
            T* object = static_cast<T*>(value.AsObject().object.get());
            if (!object)
                throw std::invalid_argument("null host object");
            return static_cast<T&>(*object);
        }
    }
};

// The final static_assert depends on T, so it fires only when a function with an unsupported
// result type is registered.
template <typename R> Value Result(const ScriptEngine& engine, R&& result)
{
    using T = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return Value::Str(std::string(result));
    else if constexpr (std::is_same_v<T, bool>)
        return Value::Bool(result);
    else if constexpr (std::is_arithmetic_v<T>)
        return Value::Of(result);
    else if constexpr (std::is_same_v<T, Value>)
        return Value(std::forward<R>(result));
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    {
        Value vector = Value::NewVector();
        for (const std::string& s : result)
            vector.AsVector().push_back(Ref::Make(Value::Str(s)));
        return vector;
    }
    else if constexpr (IsSharedPtr<T>::value)
        return MakeObject(engine, result);
    else
        static_assert(sizeof(T) == 0, "unsupported result type of a host function");
}

// A lambda or other functor is described by its operator(), which therefore must be neither
// overloaded nor a template; plain function pointers match the next specialization.
template <typename F> struct Traits : Traits<decltype(&F::operator())>
{
};
template <typename R, typename... A> struct Traits<R (*)(A...)>
{
    using Result = R;
    using ArgTuple = std::tuple<A...>;
};
template <typename C, typename R, typename... A> struct Traits<R (C::*)(A...) const>
{
    using Result = R;
    using ArgTuple = std::tuple<A...>;
};
template <typename C, typename R, typename... A> struct Traits<R (C::*)(A...)>
{
    using Result = R;
    using ArgTuple = std::tuple<A...>;
};

template <typename F, typename R, typename Tuple, std::size_t... I>
HostBody MakeBody(const ScriptEngine& engine, F function, std::index_sequence<I...>)
{
    // The body keeps a reference to the engine, whose own interpreter stores it, and a copy of the
    // callable. args[I] has no range check, so a call must bring as many arguments as ParamTypes
    // listed.
    return [&engine, function](CallContext&, Args args) -> Ref
    {
        if constexpr (std::is_void_v<R>)
        {
            function(Arg<std::tuple_element_t<I, Tuple>>::Get(args[I])...);
            return Ref::Make(Value::Void());
        }
        else
        {
            return Ref::Make(Result(engine, function(Arg<std::tuple_element_t<I, Tuple>>::Get(args[I])...)));
        }
    };
}

template <typename Tuple, std::size_t... I>
std::vector<ParamType> ParamTypes(const ScriptEngine& engine, std::index_sequence<I...>)
{
    // Host type names are read at this moment, so a type should be named before the functions that
    // use it are added.
    return std::vector<ParamType>{Arg<std::tuple_element_t<I, Tuple>>::Type(engine)...};
}

} // namespace host

// Decay turns a function into a function pointer, which Traits can take apart. For [](Thing& t,
// unsigned grams) the tuple is <Thing&, unsigned> and count is 2, giving indices 0 and 1.
template <typename F> void ScriptEngine::Add(const std::string& name, F&& function)
{
    using Fn = std::decay_t<F>;
    using Traits = host::Traits<Fn>;
    using Tuple = typename Traits::ArgTuple;
    constexpr std::size_t count = std::tuple_size_v<Tuple>;
    AddFunction(name, host::ParamTypes<Tuple>(*this, std::make_index_sequence<count>()),
                host::MakeBody<Fn, typename Traits::Result, Tuple>(*this, Fn(std::forward<F>(function)),
                                                                   std::make_index_sequence<count>()));
}

} // namespace brelam::kova::script
