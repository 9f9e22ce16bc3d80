#pragma once
// The edit-script engine: our interpreter of the ChaiScript language (the subset that edit scripts use).
//
//   ScriptEngine engine;
//   engine.Add("twice", [](int x) { return 2 * x; });              // host function, typed parameters
//   engine.SetVariable("modality", Value::Str("CT"));               // bound in this engine's top scope
//   Value v = engine.Eval("var n = twice(21); \"${modality}${n}\""); // "CT42"
//
// An engine is for one thread at a time (give each thread its own), and so are its values and parsed trees. A script
// text is parsed once and its tree kept (Parse / Eval cache it by text); each Eval runs the tree again. Every fault of
// a script, thrown value included, leaves Eval as ScriptError (a std::exception) with the position. The host's
// interrupt check runs between statements; whatever it throws passes through the script's catch blocks and leaves Eval
// unchanged (boost::this_thread::interruption_point() ends a looping script this way); no finally block runs after it,
// and long host calls (map over a long string, join ...) run the check too. Not in the language here:
// load_module, eval_file, use (nothing is read from disk), classes, attr, Dynamic_Object, method_missing.

#include "platform/script/ScriptError.h"
#include "platform/script/ScriptFunction.h"
#include "platform/script/ScriptParser.h"
#include "platform/script/ScriptValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brelam::kova::script
{

struct ScriptLimits
{
    std::uint64_t maxSteps = 0;           // statements and loop rounds per Eval; 0: no limit
    unsigned maxCallDepth = 200;          // nested calls of script functions
    std::size_t maxStackBytes = 1u << 20; // stack an Eval may use below its entry
    std::size_t maxDataSize = 1u << 22;   // elements of a container, bytes of a string
    std::size_t maxTotalData = 1u << 28;  // bytes that all values a run builds may hold at once; 0: no limit
    ParseLimits parse;
};

// What SaveState keeps: the functions that scripts defined and the global variables.
class ScriptState
{
public:
    ScriptState();
    ~ScriptState();
    ScriptState(const ScriptState&);
    ScriptState& operator=(const ScriptState&);

    struct Data; // opaque to users of the engine

private:
    friend class ScriptEngine;
    std::shared_ptr<const Data> m_data;
};

class Interpreter;

class ScriptEngine
{
public:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // A host function with explicit parameter types (see ScriptHost.h for the typed form, Add).
    void AddFunction(const std::string& name, std::vector<ParamType> params, HostBody body);
    // A host function taking any number of arguments of any type.
    void AddVariadicFunction(const std::string& name, HostBody body);
    // Names a host type, so typed script parameters and type_name() know it.
    void AddTypeName(std::type_index type, const std::string& name);
    std::string TypeNameOf(std::type_index type) const;
    // Another name for a parameter type in typed script parameters (def f(StrVector v)).
    void AddTypeAlias(const std::string& name, ParamType type);

    template <typename F> void Add(const std::string& name, F&& function);

    // Binds a variable in the engine's top scope: assigned when it is there, created otherwise.
    void SetVariable(const std::string& name, Value value);
    // The value of a variable of the top scope or a global; Undef when there is none.
    Value GetVariable(const std::string& name) const;

    // Parses (or takes from the cache) and runs a script; returns the value of its last statement.
    Value Eval(const std::string& text, const std::string& evalName = "__EVAL__");
    std::shared_ptr<const Program> Parse(const std::string& text, const std::string& evalName = "__EVAL__");
    Value Run(const std::shared_ptr<const Program>& program);

    // The text to_string gives for a value.
    std::string ToText(const Value& value);

    ScriptState SaveState() const;
    // Back to a saved state: what scripts defined or declared global since is gone.
    void RestoreState(const ScriptState& state);

    void SetInterruptCheck(std::function<void()> check);
    void SetOutput(std::function<void(const std::string&)> output);
    void SetLimits(const ScriptLimits& limits);
    const ScriptLimits& Limits() const;

private:
    std::unique_ptr<Interpreter> m_interpreter;
};

} // namespace brelam::kova::script

#include "platform/script/ScriptHost.h"
