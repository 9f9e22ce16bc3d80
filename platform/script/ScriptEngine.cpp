/*
 * Puts the public engine interface in front of a single Interpreter that does the work. Scripts
 * pass through Parse, which yields a shared Program, and then Run; Eval chains the two. Host
 * functions, type names, limits and callbacks go straight into that interpreter, so a change takes
 * effect there at once. Variable names are interned first, because the interpreter looks variables
 * up by symbol.
 */
#include "platform/script/ScriptEngine.h"

#include "platform/script/ScriptInterpreter.h"

namespace brelam::kova::script
{

// A copy shares the same immutable snapshot through its shared pointer, so copying a state costs
// no table copy.
ScriptState::ScriptState() = default;
ScriptState::~ScriptState() = default;
ScriptState::ScriptState(const ScriptState&) = default;
ScriptState& ScriptState::operator=(const ScriptState&) = default;

ScriptEngine::ScriptEngine() : m_interpreter(std::make_unique<Interpreter>()) {}

// Defined here because destroying the unique_ptr needs the complete Interpreter type, which the
// header only declares.
ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::AddFunction(const std::string& name, std::vector<ParamType> params, HostBody body)
{
    m_interpreter->AddHost(name, std::move(params), false, std::move(body));
}

void ScriptEngine::AddVariadicFunction(const std::string& name, HostBody body)
{
    m_interpreter->AddHost(name, {}, true, std::move(body));
}

void ScriptEngine::AddTypeName(std::type_index type, const std::string& name)
{
    m_interpreter->AddTypeName(type, name);
}

void ScriptEngine::AddTypeAlias(const std::string& name, ParamType type)
{
    m_interpreter->AddTypeAlias(name, std::move(type));
}

std::string ScriptEngine::TypeNameOf(std::type_index type) const
{
    return m_interpreter->TypeNameOf(type);
}

void ScriptEngine::SetVariable(const std::string& name, Value value)
{
    m_interpreter->SetVariable(Intern(name), std::move(value));
}

Value ScriptEngine::GetVariable(const std::string& name) const
{
    return m_interpreter->GetVariable(Intern(name));
}

Value ScriptEngine::Eval(const std::string& text, const std::string& evalName)
{
    return m_interpreter->Run(m_interpreter->Parse(text, evalName));
}

std::shared_ptr<const Program> ScriptEngine::Parse(const std::string& text, const std::string& evalName)
{
    return m_interpreter->Parse(text, evalName);
}

Value ScriptEngine::Run(const std::shared_ptr<const Program>& program)
{
    return m_interpreter->Run(program);
}

std::string ScriptEngine::ToText(const Value& value)
{
    return m_interpreter->ToText(value);
}

ScriptState ScriptEngine::SaveState() const
{
    ScriptState state;
    state.m_data = m_interpreter->SaveState();
    return state;
}

void ScriptEngine::RestoreState(const ScriptState& state)
{
    // A default-constructed state holds no data; restoring it leaves the engine as it is.
    if (state.m_data)
        m_interpreter->RestoreState(*state.m_data);
}

void ScriptEngine::SetInterruptCheck(std::function<void()> check)
{
    // An empty function turns the check off.
    m_interpreter->interruptCheck = std::move(check);
}

void ScriptEngine::SetOutput(std::function<void(const std::string&)> output)
{
    // With an empty function, output goes to std::cout.
    m_interpreter->output = std::move(output);
}

void ScriptEngine::SetLimits(const ScriptLimits& limits)
{
    m_interpreter->limits = limits;
}

const ScriptLimits& ScriptEngine::Limits() const
{
    return m_interpreter->limits;
}

} // namespace brelam::kova::script
