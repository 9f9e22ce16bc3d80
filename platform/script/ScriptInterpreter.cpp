/*
 * Runs programs by walking their syntax tree. Run sets up the limits of a run and hands the root
 * to EvalStatementList, which ticks each statement and calls Eval; Eval picks the handler for the
 * node kind and gets back a Ref, a slot that may be shared with variables, containers or closures.
 * Break, continue and return travel as m_flow, faults as C++ exceptions that the outermost Run
 * turns into ScriptError. m_pos follows the evaluation, so that faults without a position of their
 * own can still be placed.
 */
#include "platform/script/ScriptInterpreter.h"

#include <algorithm>
#include <iostream>

namespace brelam::kova::script
{

// ---- engine-facing ----------------------------------------------------------------------------------------

Interpreter::Interpreter()
    : m_scriptFunctions(std::make_shared<FunctionTable>()), m_globals(std::make_shared<GlobalTable>())
{
    // SetVariable and GetVariable use m_frames.front() without a check, so the root frame has to
    // exist from the start.
    m_frames.emplace_back();
    AddStandardLibrary(*this);
}

// Mark 0 covers every registered lambda still alive, since ids are handed out by pre-increment.
Interpreter::~Interpreter()
{
    // Cycles first: with every lambda's captures gone, freeing the variables never recurses deeply.
    BreakClosureCycles(0);
    m_frames.clear();
    m_globals.reset();
    m_scriptFunctions.reset();
}

void Interpreter::AddHost(const std::string& name, std::vector<ParamType> params, bool variadic, HostBody body)
{
    auto function = std::make_shared<HostFunction>();
    function->name = Intern(name);
    function->params = std::move(params);
    function->variadic = variadic;
    function->body = std::move(body);
    // The name is read as the key before the pointer is moved, because C++17 evaluates the object
    // expression ahead of the argument. Adding a name again appends an overload and does not
    // replace the earlier function.
    m_hostFunctions[function->name].push_back(std::move(function));
}

void Interpreter::AddTypeName(std::type_index type, const std::string& name)
{
    // The two maps serve opposite directions: from C++ type to name for TypeNameOf, and from name
    // to parameter type for typed script parameters.
    m_hostTypeNames[type] = name;
    m_typeNames[name] = ParamType::OfObject(type, name);
}

std::string Interpreter::TypeNameOf(std::type_index type) const
{
    auto found = m_hostTypeNames.find(type);
    // An unregistered type falls back to type_info::name(), whose spelling depends on the
    // compiler.
    return found != m_hostTypeNames.end() ? found->second : std::string(type.name());
}

void Interpreter::SetVariable(Sym name, Value value)
{
    Frame& root = m_frames.front();
    for (auto& [sym, slot] : root.vars)
    {
        if (sym == name)
        {
            // A constant slot is replaced, so whoever else holds it keeps the old value. Any other
            // slot is written in place, so a lambda that captured it sees the new value.
            if (slot->isConst)
            {
                slot = Ref::Make(std::move(value));
            }
            else
            {
                slot->value = std::move(value);
                Recharge(*slot);
            }
            return;
        }
    }
    root.vars.emplace_back(name, Ref::Make(std::move(value)));
}

Value Interpreter::GetVariable(Sym name) const
{
    const Frame& root = m_frames.front();
    // The newest entry wins, and the globals are asked only afterwards, so a top-scope variable
    // hides a global of the same name.
    for (auto it = root.vars.rbegin(); it != root.vars.rend(); ++it)
        if (it->first == name)
            return it->second->value;
    auto global = m_globals->find(name);
    if (global != m_globals->end())
        return global->second->value;
    return Value();
}

std::shared_ptr<const Program> Interpreter::Parse(const std::string& text, const std::string& evalName)
{
    // The name is part of the key because the program carries it into error messages: one text run
    // under two names needs two programs.
    std::string key = evalName + '\n' + text;
    auto found = m_parseCache.find(key);
    if (found != m_parseCache.end())
        return found->second;
    auto program = ParseScript(text, evalName, limits.parse);
    // The cache is emptied as a whole at 64 entries; the 65th distinct script becomes its only
    // entry. Programs still in use live on through the shared pointers of callers and script
    // functions.
    if (m_parseCache.size() >= 64)
        m_parseCache.clear();
    m_parseCache.emplace(std::move(key), program);
    return program;
}

// A host function may call back into Run while a script is running. Such an inner run shares the
// step count, stack probe and data budget of the outermost one, and leaves the translation of
// exceptions to it.
Value Interpreter::Run(const std::shared_ptr<const Program>& program)
{
    bool outermost = m_runDepth == 0;
    StackProbe probe;
    DataMeter& meter = DataMeter::OfThisThread();
    // The meter belongs to the thread, so another engine may be in the middle of a run on it; its
    // limit is put back at the end.
    const std::int64_t outerLimit = meter.limit;
    if (outermost)
    {
        m_probe = &probe;
        m_steps = 0;
        // The budget counts what this run builds, not what the thread held before it.
        meter.limit = limits.maxTotalData ? meter.used + static_cast<std::int64_t>(limits.maxTotalData) : 0;
    }
    ProgramSwitch programSwitch(*this, program);
    // The cleanup sits in a destructor so that it also happens when an exception leaves Run.
    // m_probe points to a local of this call and must not outlive it.
    struct Restore
    {
        Interpreter& self;
        bool outermost;
        DataMeter& meter;
        std::int64_t outerLimit;
        ~Restore()
        {
            --self.m_runDepth;
            if (outermost)
            {
                self.m_probe = nullptr;
                self.m_flow = Flow::Normal;
                self.m_returnValue = Ref();
                meter.limit = outerLimit;
            }
        }
    } restore{*this, outermost, meter, outerLimit};
    // Pairs with the decrement in Restore, so nothing that can throw may come between that object
    // and this line.
    ++m_runDepth;

    if (!outermost)
    {
        Ref result = EvalStatementList(*program->root);
        return result->value;
    }
    const std::string& name = program->name;
    try
    {
        Ref result = EvalStatementList(*program->root);
        // A return may sit deep inside nested statements, so the result is taken from
        // m_returnValue and not from what the enclosing statement gave back.
        if (m_flow == Flow::Return)
            result = m_returnValue;
        return result->value;
    }
    catch (const ScriptThrow& thrown)
    {
        std::string text;
        // An error value gives its message and a string gives itself, so throw("no data") has the
        // reason no data. Other values are described by type and text.
        if (thrown.value.Is(Kind::Error))
            text = thrown.value.ErrorMessage();
        else if (thrown.value.Is(Kind::String))
            text = thrown.value.AsString();
        else
            text = "Script threw a value of type " + thrown.value.TypeName() + ": " + SafeText(thrown.value);
        ScriptError error(text, name, thrown.pos.line, thrown.pos.column);
        error.SetThrownValue(std::make_shared<const Value>(thrown.value));
        throw error;
    }
    catch (const AbortRun& abort)
    {
        // An exception from the host's interrupt check goes out with its own type; without one,
        // the abort came from an engine limit and carries a reason.
        if (abort.hostException)
            std::rethrow_exception(abort.hostException);
        throw ScriptError(abort.reason, name, abort.pos.line, abort.pos.column);
    }
    catch (const DataBudgetExceeded&)
    {
        // Shifting by 20 turns bytes into MiB: the default of 2^28 bytes reads as 256 MiB.
        throw ScriptError("Script data passed its budget of " + std::to_string(limits.maxTotalData >> 20) + " MiB",
                          name, m_pos.line, m_pos.column);
    }
    catch (const ScriptError&)
    {
        // ScriptError is itself a std::exception; without this clause the next one would wrap it
        // again and put a complete message inside another.
        throw;
    }
    catch (const std::exception& e)
    {
        // Exceptions from host functions know no script position, so the last one recorded in
        // m_pos is used.
        throw ScriptError(e.what(), name, m_pos.line, m_pos.column);
    }
}

// Used while an error is being reported, where a second exception from the text conversion would
// hide the first; the type name then stands in for the text.
std::string Interpreter::SafeText(const Value& value)
{
    try
    {
        return ToText(value);
    }
    catch (const std::exception&)
    {
        return value.TypeName();
    }
}

// The tables are shared, not copied. The snapshot stays true only if code that adds a function or
// global replaces a shared table instead of writing into it.
std::shared_ptr<const ScriptState::Data> Interpreter::SaveState() const
{
    auto data = std::make_shared<ScriptState::Data>();
    data->functions = m_scriptFunctions;
    data->globals = m_globals;
    data->closureMark = m_closureCount;
    return data;
}

// Top-scope variables are left alone. Lambdas made after the save lose their captures even if
// something still holds them: with a mark of 5, lambdas 6 and 7 are emptied and 5 is kept.
void Interpreter::RestoreState(const ScriptState::Data& state)
{
    m_scriptFunctions = state.functions;
    m_globals = state.globals;
    BreakClosureCycles(state.closureMark);
}

// A lambda that captures the variable holding it makes a cycle of counted slots; emptying the captures of
// the lambdas made since a point frees them. The lambdas are held while their captures go, so freeing a
// long chain never recurses through them.
void Interpreter::BreakClosureCycles(std::uint64_t createdAfter)
{
    std::vector<std::shared_ptr<ScriptFunction>> alive;
    // Captures are moved here, not destroyed inside the loop, so no lambda is freed while
    // m_closures is being walked.
    std::vector<std::pair<Sym, Ref>> dropped;
    std::vector<std::pair<std::uint64_t, std::weak_ptr<ScriptFunction>>> kept;
    for (auto& [id, weak] : m_closures)
    {
        // Entries whose lambda is gone go into neither list, so the pass also prunes the registry.
        auto function = weak.lock();
        if (!function)
            continue;
        if (id > createdAfter)
        {
            for (auto& capture : function->captures)
                dropped.push_back(std::move(capture));
            function->captures.clear();
            alive.push_back(std::move(function));
        }
        else
        {
            kept.emplace_back(id, weak);
        }
    }
    m_closures = std::move(kept);
    dropped.clear();
    alive.clear();
}

Ref Interpreter::CallValue(const Value& function, std::vector<Ref>& args)
{
    // map, filter, for_each ... call back for every element; a host function called back runs no statement.
    CheckInterrupt();
    return CallFunctionValue(function, args, m_pos);
}

void Interpreter::Output(const std::string& text)
{
    if (output)
        output(text);
    else
        std::cout << text << std::flush;
}

// A size equal to the limit still passes. Callers that grow a container call this first with the
// new size; Run reports the length_error at m_pos.
void Interpreter::CheckSize(std::size_t size)
{
    if (size > limits.maxDataSize)
        throw std::length_error("script data too large");
}

// Each call refills the one shared counter, so the budget applies to a single copy operation and
// not to the run as a whole.
std::size_t* Interpreter::CloneBudget()
{
    m_cloneBudget = limits.maxDataSize;
    return &m_cloneBudget;
}

Value Interpreter::CloneForStore(const Value& value)
{
    // These kinds hold no nested elements, so a plain copy will do and the clone budget is not
    // touched.
    if (value.Is(Kind::Undef) || value.Is(Kind::Bool) || value.Is(Kind::Number))
        return value;
    return value.Clone(CloneBudget());
}

void Interpreter::Fail(const std::string& reason) const
{
    Fail(reason, m_pos);
}

// Never returns, and callers such as EvalIdentifier and IndexInto end on it without a return
// statement. Outside a run there is no program, so the default evaluation name is used.
void Interpreter::Fail(const std::string& reason, SourcePos pos) const
{
    throw ScriptError(reason, m_program ? m_program->name : std::string("__EVAL__"), pos.line, pos.column);
}

void Interpreter::Tick(const Node& node)
{
    m_pos = node.pos;
    // Steps are counted only when a limit is set. With maxSteps at 3, three ticks pass and the
    // fourth throws.
    if (limits.maxSteps && ++m_steps > limits.maxSteps)
        throw AbortRun{nullptr, "Script ran past its step limit", node.pos};
    CheckInterrupt();
}

void Interpreter::CheckInterrupt()
{
    if (!interruptCheck)
        return;
    try
    {
        // The check may throw anything, even a type not derived from std::exception, so everything
        // is caught and carried inside AbortRun until the outermost Run rethrows it.
        interruptCheck();
    }
    catch (...)
    {
        throw AbortRun{std::current_exception(), std::string(), m_pos};
    }
}

// Without a probe no run is active and nothing is measured. The shift by 10 gives KiB, so the
// default of 2^20 bytes reads as 1024 KiB.
void Interpreter::CheckStack(const Node& node)
{
    if (m_probe && m_probe->Used() > limits.maxStackBytes)
        throw AbortRun{nullptr,
                       "Script nested too deeply: its run passed " + std::to_string(limits.maxStackBytes >> 10) +
                           " KiB of stack",
                       node.pos};
}

// ---- tree walk --------------------------------------------------------------------------------------------

Ref Interpreter::Eval(const Node& node)
{
    // Checked at every node and not just at calls, because deeply nested expressions use up native
    // stack as well.
    CheckStack(node);
    switch (node.kind)
    {
    case NodeKind::Literal:
        // This is the slot inside the tree itself, shared by every run of a cached program. Code
        // that stores the value has to clone it, or a later change would alter the literal.
        return node.constant;
    case NodeKind::Interpolation:
        return EvalInterpolation(node);
    case NodeKind::Identifier:
        return EvalIdentifier(node);
    case NodeKind::VarDecl:
        return Declare(node.sym, Ref::Make());
    case NodeKind::GlobalDecl:
        return DeclareGlobal(node.sym, nullptr);
    case NodeKind::Assign:
        return EvalAssign(node);
    case NodeKind::Binary:
    {
        Ref left = Eval(*node.kids[0]);
        Ref right = Eval(*node.kids[1]);
        // Evaluating the operands may have moved m_pos; it is set back so that a failing operator
        // is reported at its own place. Other handlers do the same before their own work.
        m_pos = node.pos;
        return Ref::Make(BinaryOp(node.op, left->value, right->value));
    }
    case NodeKind::LogicalAnd:
        // The right side is evaluated only when the left one is true, and each side that is
        // evaluated must be a boolean.
        return (Condition(*node.kids[0], "'&&'") && Condition(*node.kids[1], "'&&'")) ? m_true : m_false;
    case NodeKind::LogicalOr:
        return (Condition(*node.kids[0], "'||'") || Condition(*node.kids[1], "'||'")) ? m_true : m_false;
    case NodeKind::Ternary:
        return Condition(*node.kids[0], "Ternary") ? Eval(*node.kids[1]) : Eval(*node.kids[2]);
    case NodeKind::Unary:
        return EvalUnary(node);
    case NodeKind::Call:
        return EvalCall(node);
    case NodeKind::MethodCall:
        return EvalMethodCall(node);
    case NodeKind::Index:
        return EvalIndex(node);
    case NodeKind::VectorLiteral:
        return EvalVectorLiteral(node);
    case NodeKind::MapLiteral:
        return EvalMapLiteral(node);
    case NodeKind::RangeLiteral:
        return EvalRangeLiteral(node);
    case NodeKind::Lambda:
        return EvalLambda(node);
    case NodeKind::OperatorRef:
        return EvalOperatorRef(node);
    case NodeKind::Block:
        return EvalBlock(node);
    case NodeKind::If:
        return EvalIf(node);
    case NodeKind::While:
    case NodeKind::DoWhile:
        return EvalWhile(node);
    case NodeKind::For:
        return EvalFor(node);
    case NodeKind::ForRange:
        return EvalForRange(node);
    case NodeKind::Break:
        // Only raises a flag and returns normally; EvalStatementList sees it and stops, level by
        // level, until a construct resets it.
        m_flow = Flow::Break;
        return m_void;
    case NodeKind::Continue:
        m_flow = Flow::Continue;
        return m_void;
    case NodeKind::Return:
        // The value is computed before the flag is raised, since the expression may call functions
        // that use m_flow and m_returnValue themselves.
        m_returnValue = node.kids.empty() ? m_void : Eval(*node.kids[0]);
        m_flow = Flow::Return;
        return m_returnValue;
    case NodeKind::Def:
        return EvalDef(node);
    case NodeKind::Try:
        return EvalTry(node);
    case NodeKind::Switch:
        return EvalSwitch(node);
    case NodeKind::Noop:
        return m_void;
    }
    Fail("Unknown syntax node", node.pos);
}

Ref Interpreter::EvalStatementList(const Node& block)
{
    Ref last = m_void;
    for (const NodePtr& statement : block.kids)
    {
        Tick(*statement);
        last = Eval(*statement);
        // In 1; return 5; 7 the loop ends after the second statement and gives 5. An empty list
        // gives the void slot.
        if (m_flow != Flow::Normal)
            break;
    }
    return last;
}

Ref Interpreter::EvalBlock(const Node& block)
{
    // A flagged block opens no scope, so its declarations land in the surrounding one.
    if (block.flag)
        return EvalStatementList(block);
    ScopeGuard scope(*this);
    return EvalStatementList(block);
}

bool Interpreter::Condition(const Node& node, const char* what)
{
    Ref value = Eval(node);
    // Numbers and strings are never taken as truth values: if (1) is a fault.
    if (!value->value.Is(Kind::Bool))
        Fail(std::string(what) + " condition not boolean", node.pos);
    return value->value.AsBool();
}

Ref Interpreter::EvalIdentifier(const Node& node)
{
    // A variable hides functions of the same name. Its own slot is returned, which is how an
    // assignment to the result reaches the variable.
    if (Ref* variable = FindVariable(node.sym))
        return *variable;
    const auto* script = FindFunctions(node.sym, m_scriptFunctions.get());
    const auto* host = FindFunctions(node.sym, &m_hostFunctions);
    if (script || host)
    {
        // The set copies both lists, script functions first, so functions added later do not
        // appear in a value taken now.
        auto set = std::make_shared<OverloadSet>();
        set->name = node.sym;
        if (script)
            set->functions = *script;
        if (host)
            set->functions.insert(set->functions.end(), host->begin(), host->end());
        return Ref::Make(Value::Function(std::move(set)));
    }
    Fail("Can not find object: " + SymName(node.sym), node.pos);
}

Ref Interpreter::EvalAssign(const Node& node)
{
    const Node& lhs = *node.kids[0];
    const Node& rhsNode = *node.kids[1];
    if (lhs.kind == NodeKind::VarDecl)
    {
        Ref rhs = Eval(rhsNode);
        // Here the new name shares the slot of the right side; a plain declaration below gets a
        // clone. After var b := a a change to b shows in a, after var b = a it does not touch a's
        // slot.
        if (lhs.flag || node.op == Op::RefAssign)
            return Declare(lhs.sym, rhs);
        m_pos = node.pos;
        return Declare(lhs.sym, Ref::Make(CloneForStore(rhs->value)));
    }
    if (lhs.kind == NodeKind::GlobalDecl)
    {
        Ref rhs = Eval(rhsNode);
        m_pos = node.pos;
        return DeclareGlobal(lhs.sym, &rhs);
    }
    if (node.op == Op::RefAssign)
    {
        if (lhs.kind != NodeKind::Identifier)
            Fail("Reference assignment needs a variable on its left", node.pos);
        Ref rhs = Eval(rhsNode);
        // Looked up only after the right side has run, because that may declare variables and move
        // the storage this pointer refers to. The assignment rebinds the name alone; other holders
        // of the old slot keep it.
        Ref* slot = FindVariable(lhs.sym);
        if (!slot)
            Fail("Can not find object: " + SymName(lhs.sym), lhs.pos);
        *slot = rhs;
        return rhs;
    }
    if (lhs.kind == NodeKind::Index)
    {
        Ref base = Eval(*lhs.kids[0]);
        Ref index = Eval(*lhs.kids[1]);
        if (base->value.Is(Kind::String))
        {
            // s[i] = c changes the character in place.
            Ref rhs = Eval(rhsNode);
            m_pos = node.pos;
            std::string& text = base->value.AsString();
            // The index is checked after the right side has run, since that may have changed the
            // string's length.
            std::size_t at = StringIndex(text, index->value, lhs.pos);
            // Characters have no slot of their own, so the operator works on a temporary one and
            // the result is written back as a char. The constant check must look at the string, as
            // the temporary does not carry its flag. With s as "abc", s[1] = 'X' gives "aXc".
            Ref character = Ref::Make(Value::Of(text[at]));
            Assign(*character, rhs->value, node.op);
            if (base->isConst)
                Fail("Error, cannot assign to constant value.", node.pos);
            text[at] = static_cast<char>(character->value.AsNumber().As<char>());
            return character;
        }
        // Runs before the right side, so a missing map key already exists while that is evaluated.
        // Holding the Ref keeps the element alive even if the right side changes the container.
        Ref target = IndexInto(base, index->value, lhs.pos);
        Ref rhs = Eval(rhsNode);
        m_pos = node.pos;
        Assign(*target, rhs->value, node.op);
        return target;
    }
    Ref target = Eval(lhs);
    Ref rhs = Eval(rhsNode);
    m_pos = node.pos;
    Assign(*target, rhs->value, node.op);
    return target;
}

Ref Interpreter::EvalUnary(const Node& node)
{
    if (node.op == Op::PreInc || node.op == Op::PreDec)
    {
        Ref target = Eval(*node.kids[0]);
        m_pos = node.pos;
        // An increment is an addition of 1 through Assign, and the result is the variable's slot
        // itself, not a copy.
        Assign(*target, Value::Of(1), node.op == Op::PreInc ? Op::Add : Op::Sub);
        return target;
    }
    Ref operand = Eval(*node.kids[0]);
    m_pos = node.pos;
    return Ref::Make(UnaryOp(node.op, operand->value));
}

Ref Interpreter::EvalCall(const Node& node)
{
    const Node& callee = *node.kids[0];
    std::vector<Ref> args;
    args.reserve(node.kids.size() - 1);
    auto evalArgs = [&]()
    {
        for (std::size_t i = 1; i < node.kids.size(); ++i)
            args.push_back(Eval(*node.kids[i]));
        m_pos = node.pos;
    };
    if (callee.kind == NodeKind::Identifier)
    {
        if (Ref* variable = FindVariable(callee.sym))
        {
            // This copy keeps the function alive while the arguments run, as they may rebind the
            // variable or move its storage.
            Ref function = *variable;
            evalArgs();
            return CallFunctionValue(function->value, args, node.pos);
        }
        // With no variable of that name, the function is looked up by Dispatch after the arguments
        // have run.
        evalArgs();
        return Dispatch(callee.sym, args, node.pos);
    }
    Ref function = Eval(callee);
    evalArgs();
    return CallFunctionValue(function->value, args, node.pos);
}

Ref Interpreter::EvalMethodCall(const Node& node)
{
    std::vector<Ref> args;
    args.reserve(node.kids.size());
    // The receiver is simply the first argument: a.f(b) dispatches f with a and b.
    for (const NodePtr& kid : node.kids)
        args.push_back(Eval(*kid));
    m_pos = node.pos;
    return Dispatch(node.sym, args, node.pos);
}

std::size_t Interpreter::StringIndex(const std::string& text, const Value& index, SourcePos pos)
{
    if (!index.Is(Kind::Number))
        Fail("String index must be a number, not " + index.TypeName(), pos);
    std::int64_t at = index.AsNumber().AsInt64();
    // The sign is tested before the cast to unsigned. For a text of 3 bytes the valid indices are
    // 0 to 2; -1 is a fault and does not count from the end.
    if (at < 0 || static_cast<std::uint64_t>(at) >= text.size())
        Fail("String index out of range: " + std::to_string(at), pos);
    return static_cast<std::size_t>(at);
}

// Vector and map elements come back as their own slots, so writing to the result changes the
// container. A string gives a fresh slot for the character, which is why EvalAssign handles
// strings itself.
Ref Interpreter::IndexInto(const Ref& base, const Value& index, SourcePos pos)
{
    const Value& container = base->value;
    switch (container.kind())
    {
    case Kind::Vector:
    {
        if (!index.Is(Kind::Number))
            Fail("Vector index must be a number, not " + index.TypeName(), pos);
        auto& items = container.AsVector();
        std::int64_t at = index.AsNumber().AsInt64();
        if (at < 0 || static_cast<std::uint64_t>(at) >= items.size())
            Fail("Vector index out of range: " + std::to_string(at), pos);
        return items[static_cast<std::size_t>(at)];
    }
    case Kind::Map:
    {
        if (!index.Is(Kind::String))
            Fail("Map key must be a string, not " + index.TypeName(), pos);
        auto& items = container.AsMap();
        auto found = items.find(index.AsString());
        if (found != items.end())
            return found->second;
        // A constant map must not grow, so a missing key is a fault there. In any other map even a
        // read adds the key with an undefined value.
        if (base->isConst)
            Fail("Map key not found: " + index.AsString(), pos);
        CheckSize(items.size() + 1);
        return items.emplace(index.AsString(), MakeMapEntry(index.AsString(), Value())).first->second;
    }
    case Kind::String:
        return Ref::Make(Value::Of(container.AsString()[StringIndex(container.AsString(), index, pos)]));
    default:
        Fail("Can not index a value of type " + container.TypeName(), pos);
    }
}

Ref Interpreter::EvalIndex(const Node& node)
{
    Ref base = Eval(*node.kids[0]);
    Ref index = Eval(*node.kids[1]);
    m_pos = node.pos;
    return IndexInto(base, index->value, node.pos);
}

Ref Interpreter::EvalInterpolation(const Node& node)
{
    std::string text;
    for (const NodePtr& part : node.kids)
    {
        if (part->kind == NodeKind::Literal && part->constant->value.Is(Kind::String))
        {
            text += part->constant->value.AsString();
        }
        else
        {
            Ref value = Eval(*part);
            m_pos = part->pos;
            text += ToText(value->value);
        }
        // Checked after each part, so the text can pass the limit by no more than one part before
        // the run fails.
        CheckSize(text.size());
    }
    return Ref::Make(Value::Str(std::move(text)));
}

Ref Interpreter::EvalVectorLiteral(const Node& node)
{
    Value vector = Value::NewVector();
    auto& items = vector.AsVector();
    items.reserve(node.kids.size());
    for (const NodePtr& kid : node.kids)
    {
        Ref item = Eval(*kid);
        m_pos = kid->pos;
        // Each element gets a slot and a clone of its own, so [a, a] holds two separate elements
        // and neither is the variable a.
        items.push_back(Ref::Make(CloneForStore(item->value)));
    }
    CheckSize(items.size());
    return Ref::Make(std::move(vector));
}

Ref Interpreter::EvalMapLiteral(const Node& node)
{
    Value map = Value::NewMap();
    auto& items = map.AsMap();
    // Keys and values alternate among the children: four of them give pairs at 0 and 2. A repeated
    // key keeps the last value.
    for (std::size_t i = 0; i + 1 < node.kids.size(); i += 2)
    {
        Ref key = Eval(*node.kids[i]);
        if (!key->value.Is(Kind::String))
            Fail("Map key must be a string, not " + key->value.TypeName(), node.kids[i]->pos);
        Ref item = Eval(*node.kids[i + 1]);
        m_pos = node.kids[i + 1]->pos;
        items[key->value.AsString()] = MakeMapEntry(key->value.AsString(), CloneForStore(item->value));
    }
    return Ref::Make(std::move(map));
}

Ref Interpreter::EvalRangeLiteral(const Node& node)
{
    Ref from = Eval(*node.kids[0]);
    Ref to = Eval(*node.kids[1]);
    m_pos = node.pos;
    return Ref::Make(GenerateRange(from->value, to->value));
}

// Both ends are included and the start sets the element type: 1 to 4 gives 1, 2, 3, 4, a start of
// 0.5 with an end of 2 gives 0.5 and 1.5, and 5 to 4 gives an empty vector.
Value Interpreter::GenerateRange(const Value& from, const Value& to)
{
    if (!from.Is(Kind::Number) || !to.Is(Kind::Number))
        Fail("A range needs two numbers");
    Value vector = Value::NewVector();
    auto& items = vector.AsVector();
    Number current = from.AsNumber();
    Number one = Number::Of(1).ConvertTo(current.type);
    while (Number::Compare(current, to.AsNumber()) <= 0)
    {
        CheckSize(items.size() + 1);
        // True when 4095 elements are present and once every 4096 after that, so a long range can
        // still be interrupted.
        if ((items.size() & 0xFFF) == 0xFFF)
            CheckInterrupt();
        items.push_back(Ref::Make(Value::Num(current)));
        Number next = Number::Binary(NumOp::Add, current, one).ConvertTo(current.type);
        // Also ends a floating-point range whose values are so large that adding 1 changes
        // nothing; from 2^53 a double would stay in place until the size limit threw.
        if (Number::Compare(next, current) <= 0)
            break; // wrapped around at the top of the type
        current = next;
    }
    return vector;
}

Ref Interpreter::EvalLambda(const Node& node)
{
    auto function = std::make_shared<ScriptFunction>();
    function->name = node.function->name;
    // def is a raw pointer into the tree, so m_program has to be the program that contains this
    // node.
    function->program = m_program;
    function->def = node.function.get();
    for (const Param& param : function->def->params)
        function->params.push_back(param.type ? ParamTypeNamed(param.type) : ParamType::Any());
    if (function->def->hasCaptureList)
    {
        for (Sym name : function->def->captures)
        {
            Ref* slot = FindVariable(name);
            if (!slot)
                Fail("Can not find object: " + SymName(name), node.pos);
            // The slot is shared, not its value, so later changes to the variable show inside the
            // lambda and the other way round.
            function->captures.emplace_back(name, *slot);
        }
    }
    else
    {
        // Without a capture list the lambda takes every slot of the current frame as it stands;
        // variables declared afterwards are not among them.
        function->captures = m_frames.back().vars;
    }
    RegisterClosure(function);
    return Ref::Make(Value::Function(std::move(function)));
}

void Interpreter::RegisterClosure(const std::shared_ptr<ScriptFunction>& function)
{
    // Pruning waits until the list has doubled, which spreads its cost over many registrations:
    // with 100 entries left by the last pass, the next comes at 264.
    if (m_closures.size() >= 2 * m_closuresAfterPrune + 64)
    {
        m_closures.erase(std::remove_if(m_closures.begin(), m_closures.end(),
                                        [](const auto& entry) { return entry.second.expired(); }),
                         m_closures.end());
        m_closuresAfterPrune = m_closures.size();
    }
    if (m_closures.size() >= kMaxLiveClosures)
        Fail("Too many functions alive");
    // The registry holds weak pointers and so keeps no lambda alive. The rising ids let
    // BreakClosureCycles tell lambdas made after a saved state from older ones.
    m_closures.emplace_back(++m_closureCount, function);
}

Ref Interpreter::EvalOperatorRef(const Node& node)
{
    const std::string& text = SymName(node.sym);
    static const Op binary[] = {Op::Add,   Op::Sub,    Op::Mul, Op::Div, Op::Mod, Op::Shl, Op::Shr, Op::BitAnd,
                                Op::BitOr, Op::BitXor, Op::Eq,  Op::Ne,  Op::Lt,  Op::Le,  Op::Gt,  Op::Ge};
    Op found = Op::None;
    // Minus and plus are found here in their binary form; which form applies is settled by the
    // number of arguments at the call.
    for (Op op : binary)
        if (text == OpText(op))
            found = op;
    if (text == "!")
        found = Op::Not;
    if (text == "~")
        found = Op::Complement;
    if (found == Op::None)
    {
        // `name` of an ordinary function is that function.
        Node identifier;
        // A temporary node is enough, because EvalIdentifier reads only its symbol and position
        // and keeps no pointer to it.
        identifier.kind = NodeKind::Identifier;
        identifier.sym = node.sym;
        identifier.pos = node.pos;
        return EvalIdentifier(identifier);
    }
    auto function = std::make_shared<HostFunction>();
    function->name = node.sym;
    function->variadic = true;
    // The body holds this, so the function value must not be called once the interpreter is gone.
    function->body = [this, found](CallContext&, Args args) -> Ref
    {
        if (args.size() == 2)
            return Ref::Make(BinaryOp(found, args.value(0), args.value(1)));
        if (args.size() == 1)
        {
            // Called with 5 alone, the minus operator becomes Negate and gives -5; with 5 and 3
            // the branch above subtracts and gives 2.
            Op unary = found == Op::Sub ? Op::Negate : found == Op::Add ? Op::Plus : found;
            return Ref::Make(UnaryOp(unary, args.value(0)));
        }
        throw std::invalid_argument(std::string("operator ") + OpText(found) + " takes one or two arguments");
    };
    return Ref::Make(Value::Function(std::move(function)));
}

} // namespace brelam::kova::script
