#pragma once
// Functions of the edit-script language: host functions registered by name with typed parameters, script
// functions (def and fun), and named overload sets used as values (var p = print).
//
// A host function's parameters say what they accept. A call picks, among the functions of a name, one whose
// parameters take the arguments as they are; failing that, one that takes them after numeric conversion
// (an int argument for an unsigned parameter); a script function's guard must also hold.

#include "platform/script/ScriptAst.h"
#include "platform/script/ScriptValue.h"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace brelam::kova::script
{

// What one parameter accepts.
class ParamType
{
public:
    enum class Match : std::uint8_t
    {
        Any,
        Kind,
        Number,     // this numeric type exactly; any other number after conversion
        AnyNumber,  // any number as it is
        Object,     // a host object of this C++ type
        ObjectName, // a host object whose registered type name is this
    };

    static ParamType Any() { return ParamType(); }
    static ParamType OfKind(Kind kind);
    static ParamType OfNumber(NumType type);
    static ParamType AnyNumber();
    static ParamType OfObject(std::type_index type, std::string name);
    static ParamType OfObjectName(std::string name);

    // 2: takes the value as it is; 1: after a numeric conversion; 0: not at all.
    int Accepts(const Value& value) const;
    // The argument turned into what the parameter takes (a number of the parameter's type).
    Value Convert(const Value& value) const;
    bool IsAny() const { return m_match == Match::Any; }
    std::string Name() const;

private:
    Match m_match = Match::Any;
    Kind m_kind = Kind::Undef;
    NumType m_number = NumType::Int;
    std::type_index m_type = typeid(void);
    std::string m_name;
};

// The arguments of a call: slots, so a function can change its caller's objects.
class Args
{
public:
    Args(Ref* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t size() const { return m_size; }
    Ref& operator[](std::size_t i) const { return m_data[i]; }
    Value& value(std::size_t i) const { return m_data[i]->value; }

private:
    Ref* m_data;
    std::size_t m_size;
};

// What a host function may ask of the running interpreter.
class CallContext
{
public:
    virtual ~CallContext() = default;
    // Calls a script value that is a function; throws a script error when it is none or fits no call.
    virtual Ref CallValue(const Value& function, std::vector<Ref>& args) = 0;
    virtual void Output(const std::string& text) = 0;
    // Throws when a string or container of this many bytes or elements would pass the engine's limit.
    virtual void CheckSize(std::size_t size) = 0;
    virtual std::size_t* CloneBudget() = 0;
    // Runs the host's interrupt check: a long loop of a host function calls it now and then.
    virtual void CheckInterrupt() = 0;
    // For a host loop: counts its rounds in rounds and runs the interrupt check once every 4096 of them.
    void CheckInterruptNowAndThen(std::size_t& rounds)
    {
        if ((++rounds & 0xFFF) == 0)
            CheckInterrupt();
    }
    // The text conversion of to_string and print (strings as they are, containers in brackets).
    virtual std::string ToText(const Value& value) = 0;
};

using HostBody = std::function<Ref(CallContext&, Args)>;

struct Callable : HeapData
{
    enum class Type : std::uint8_t
    {
        Host,
        Script,
        Overloads,
    };
    explicit Callable(Type t) : type(t) {}
    Type type;
    Sym name = 0;
};

struct HostFunction : Callable
{
    HostFunction() : Callable(Type::Host) {}
    std::vector<ParamType> params;
    bool variadic = false; // takes any number of arguments of any type
    HostBody body;
};

struct ScriptFunction : Callable
{
    ScriptFunction() : Callable(Type::Script) {}
    std::shared_ptr<const Program> program; // keeps the tree of the body alive
    const FunctionDef* def = nullptr;
    std::vector<ParamType> params;
    std::vector<std::pair<Sym, Ref>> captures;
};

struct OverloadSet : Callable
{
    OverloadSet() : Callable(Type::Overloads) {}
    std::vector<std::shared_ptr<Callable>> functions;
};

} // namespace brelam::kova::script
