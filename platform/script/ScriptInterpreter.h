#pragma once
// The evaluator behind ScriptEngine (internal to platform/script): scopes, function tables, dispatch and
// the walk over the syntax tree.
//
// Scopes: each call of a script function gets a frame of its own and sees its parameters, its locals, its
// captures (lambdas) and the globals, never its caller's locals; frame 0 is the engine's top scope, where
// the host binds variables. Control flow (break, continue, return) is a flag, not a C++ exception.

#include "platform/script/ScriptEngine.h"

#include <deque>
#include <exception>
#include <typeindex>
#include <unordered_map>

namespace brelam::kova::script
{

using FunctionTable = std::unordered_map<Sym, std::vector<std::shared_ptr<Callable>>>;
using GlobalTable = std::unordered_map<Sym, Ref>;

struct ScriptState::Data
{
    std::shared_ptr<FunctionTable> functions;
    std::shared_ptr<GlobalTable> globals;
    std::uint64_t closureMark = 0;
};

// A value a script threw with throw(); script catch blocks take it.
struct ScriptThrow
{
    Value value;
    SourcePos pos;
};

// Ends a run past every script catch block: an interrupt (the host's exception kept) or a limit.
struct AbortRun
{
    std::exception_ptr hostException;
    std::string reason;
    SourcePos pos;
};

class Interpreter final : public CallContext
{
public:
    Interpreter();
    ~Interpreter() override;

    // A host function; a variadic one takes any number of arguments of any type and has no params.
    void AddHost(const std::string& name, std::vector<ParamType> params, bool variadic, HostBody body);
    void AddTypeName(std::type_index type, const std::string& name);
    std::string TypeNameOf(std::type_index type) const;
    void AddTypeAlias(const std::string& name, ParamType type) { m_typeNames[name] = std::move(type); }

    void SetVariable(Sym name, Value value);
    void SetGlobalConstant(Sym name, Value value) { (*m_globals)[name] = Ref::MakeConst(std::move(value)); }
    Value GetVariable(Sym name) const;

    std::shared_ptr<const Program> Parse(const std::string& text, const std::string& evalName);
    Value Run(const std::shared_ptr<const Program>& program);

    std::shared_ptr<const ScriptState::Data> SaveState() const;
    void RestoreState(const ScriptState::Data& state);

    std::function<void()> interruptCheck;
    std::function<void(const std::string&)> output;
    ScriptLimits limits;

    // CallContext
    Ref CallValue(const Value& function, std::vector<Ref>& args) override;
    void Output(const std::string& text) override;
    void CheckSize(std::size_t size) override;
    std::size_t* CloneBudget() override;
    void CheckInterrupt() override;
    std::string ToText(const Value& value) override;

    // Operators, shared by the tree walk and the backtick operator functions.
    Value BinaryOp(Op op, const Value& left, const Value& right);
    Value UnaryOp(Op op, const Value& operand);
    // == for switch and the library: values of different kinds are unequal, not an error.
    bool Equal(const Value& left, const Value& right);
    Value GenerateRange(const Value& from, const Value& to);
    std::string SafeText(const Value& value);

    SourcePos Position() const { return m_pos; }
    [[noreturn]] void Fail(const std::string& reason) const;
    [[noreturn]] void Fail(const std::string& reason, SourcePos pos) const;

private:
    enum class Flow : std::uint8_t
    {
        Normal,
        Break,
        Continue,
        Return,
    };

    struct Frame
    {
        std::vector<std::pair<Sym, Ref>> vars;
        std::vector<std::size_t> scopes; // where each open block's variables begin
    };

    class ScopeGuard
    {
    public:
        explicit ScopeGuard(Interpreter& interpreter) : m_frame(interpreter.m_frames.back())
        {
            m_frame.scopes.push_back(m_frame.vars.size());
        }
        ~ScopeGuard()
        {
            m_frame.vars.resize(m_frame.scopes.back());
            m_frame.scopes.pop_back();
        }
        ScopeGuard(const ScopeGuard&) = delete;
        ScopeGuard& operator=(const ScopeGuard&) = delete;

    private:
        Frame& m_frame; // frames live in a deque: a frame pushed above never moves this one
    };

    class FrameGuard
    {
    public:
        explicit FrameGuard(Interpreter& interpreter) : m_interpreter(interpreter)
        {
            m_interpreter.m_frames.emplace_back();
        }
        ~FrameGuard() { m_interpreter.m_frames.pop_back(); }
        FrameGuard(const FrameGuard&) = delete;
        FrameGuard& operator=(const FrameGuard&) = delete;

    private:
        Interpreter& m_interpreter;
    };

    class CallDepthGuard
    {
    public:
        CallDepthGuard(Interpreter& interpreter, SourcePos pos) : m_interpreter(interpreter)
        {
            if (++m_interpreter.m_callDepth > m_interpreter.limits.maxCallDepth)
            {
                --m_interpreter.m_callDepth;
                throw AbortRun{nullptr, "Function calls nested too deeply", pos};
            }
        }
        ~CallDepthGuard() { --m_interpreter.m_callDepth; }
        CallDepthGuard(const CallDepthGuard&) = delete;
        CallDepthGuard& operator=(const CallDepthGuard&) = delete;

    private:
        Interpreter& m_interpreter;
    };

    // Runs a function's body with the program it was defined in (its name appears in errors).
    class ProgramSwitch
    {
    public:
        ProgramSwitch(Interpreter& interpreter, const std::shared_ptr<const Program>& program)
            : m_interpreter(interpreter), m_saved(interpreter.m_program)
        {
            m_interpreter.m_program = program;
        }
        ~ProgramSwitch() { m_interpreter.m_program = std::move(m_saved); }
        ProgramSwitch(const ProgramSwitch&) = delete;
        ProgramSwitch& operator=(const ProgramSwitch&) = delete;

    private:
        Interpreter& m_interpreter;
        std::shared_ptr<const Program> m_saved;
    };

    // tree walk
    Ref Eval(const Node& node);
    Ref EvalStatementList(const Node& block);
    Ref EvalBlock(const Node& block);
    Ref EvalIdentifier(const Node& node);
    Ref EvalAssign(const Node& node);
    Ref EvalUnary(const Node& node);
    Ref EvalCall(const Node& node);
    Ref EvalMethodCall(const Node& node);
    Ref EvalIndex(const Node& node);
    Ref EvalInterpolation(const Node& node);
    Ref EvalVectorLiteral(const Node& node);
    Ref EvalMapLiteral(const Node& node);
    Ref EvalRangeLiteral(const Node& node);
    Ref EvalLambda(const Node& node);
    Ref EvalOperatorRef(const Node& node);
    Ref EvalIf(const Node& node);
    Ref EvalWhile(const Node& node);
    Ref EvalFor(const Node& node);
    Ref EvalForRange(const Node& node);
    Ref EvalDef(const Node& node);
    Ref EvalTry(const Node& node);
    Ref EvalSwitch(const Node& node);
    bool LoopBodyEnds(); // after a loop body: true when the loop must stop
    Ref IndexInto(const Ref& base, const Value& index, SourcePos pos);
    std::size_t StringIndex(const std::string& text, const Value& index, SourcePos pos);
    void RegisterClosure(const std::shared_ptr<ScriptFunction>& function);
    bool Condition(const Node& node, const char* what);
    void Tick(const Node& node);
    void CheckStack(const Node& node);

    // variables
    Ref* FindLocal(Sym name);
    Ref* FindGlobal(Sym name);
    Ref* FindVariable(Sym name); // a local, else a global
    Ref& Declare(Sym name, Ref slot);
    Ref DeclareGlobal(Sym name, const Ref* init);
    void Assign(Slot& target, const Value& source, Op compound);
    void AssignValue(Slot& target, const Value& source, Op compound); // Assign without the data meter's count
    Value CloneForStore(const Value& value);

    // functions
    const std::vector<std::shared_ptr<Callable>>* FindFunctions(Sym name, const FunctionTable* table) const;
    Ref Dispatch(Sym name, std::vector<Ref>& args, SourcePos pos);
    Ref DispatchIn(Sym name, const std::vector<std::shared_ptr<Callable>>* first,
                   const std::vector<std::shared_ptr<Callable>>* second, std::vector<Ref>& args, SourcePos pos);
    Ref CallFunctionValue(const Value& function, std::vector<Ref>& args, SourcePos pos);
    Ref Invoke(Callable& function, std::vector<Ref>& args, SourcePos pos);
    Ref CallScript(ScriptFunction& function, std::vector<Ref>& args, SourcePos pos);
    bool GuardHolds(ScriptFunction& function, std::vector<Ref>& args, SourcePos pos);
    void BindParameters(ScriptFunction& function, std::vector<Ref>& args);
    ParamType ParamTypeNamed(Sym type) const;
    std::string DescribeArgs(const std::vector<Ref>& args) const;
    std::string DescribeCandidates(const std::vector<std::shared_ptr<Callable>>* first,
                                   const std::vector<std::shared_ptr<Callable>>* second) const;
    void BreakClosureCycles(std::uint64_t createdAfter);

    FunctionTable m_hostFunctions;
    std::shared_ptr<FunctionTable> m_scriptFunctions;
    std::shared_ptr<GlobalTable> m_globals;
    std::unordered_map<std::string, ParamType> m_typeNames;
    std::unordered_map<std::type_index, std::string> m_hostTypeNames;

    std::deque<Frame> m_frames;
    Flow m_flow = Flow::Normal;
    Ref m_returnValue;
    Ref m_void = Ref::MakeConst(Value::Void());
    Ref m_true = Ref::MakeConst(Value::Bool(true));
    Ref m_false = Ref::MakeConst(Value::Bool(false));

    std::shared_ptr<const Program> m_program;
    unsigned m_runDepth = 0;
    SourcePos m_pos;
    std::uint64_t m_steps = 0;
    unsigned m_callDepth = 0;
    const StackProbe* m_probe = nullptr;
    std::size_t m_cloneBudget = 0;

    std::unordered_map<std::string, std::shared_ptr<const Program>> m_parseCache;
    std::vector<std::pair<std::uint64_t, std::weak_ptr<ScriptFunction>>> m_closures;
    std::uint64_t m_closureCount = 0;
    std::size_t m_closuresAfterPrune = 0;
    static constexpr std::size_t kMaxLiveClosures = 2048;

    friend void AddStandardLibrary(Interpreter& interpreter);
};

// The standard functions (ScriptBuiltins.cpp).
void AddStandardLibrary(Interpreter& interpreter);

} // namespace brelam::kova::script
