// Variables, function calls and the choice among overloads.

#include "platform/script/ScriptInterpreter.h"

#include <algorithm>

namespace brelam::kova::script
{

// ---- parameter types --------------------------------------------------------------------------------------

ParamType ParamType::OfKind(Kind kind)
{
    ParamType p;
    // Each factory sets only the field its match mode reads, and Accepts, Convert and Name switch
    // on m_match before they touch one.
    p.m_match = Match::Kind;
    p.m_kind = kind;
    return p;
}

ParamType ParamType::OfNumber(NumType type)
{
    ParamType p;
    p.m_match = Match::Number;
    p.m_number = type;
    return p;
}

ParamType ParamType::AnyNumber()
{
    ParamType p;
    p.m_match = Match::AnyNumber;
    return p;
}

ParamType ParamType::OfObject(std::type_index type, std::string name)
{
    ParamType p;
    p.m_match = Match::Object;
    p.m_type = type;
    // The name is kept for messages only; in this mode Accepts compares the type index, whereas
    // OfObjectName matches on the name itself.
    p.m_name = std::move(name);
    return p;
}

ParamType ParamType::OfObjectName(std::string name)
{
    ParamType p;
    p.m_match = Match::ObjectName;
    p.m_name = std::move(name);
    return p;
}

// Scores one argument: 0 rejects it, 1 takes it after a numeric conversion, 2 takes it as it is.
// DispatchIn keeps the lowest score over the arguments, so the numeric order of these results
// matters.
int ParamType::Accepts(const Value& value) const
{
    switch (m_match)
    {
    case Match::Any:
        return 2;
    case Match::Kind:
        return value.kind() == m_kind ? 2 : 0;
    case Match::Number:
        if (!value.Is(Kind::Number))
            return 0;
        // Any other numeric type is still accepted, but at the lower score, so an overload with
        // the exact type wins.
        return value.AsNumber().type == m_number ? 2 : 1;
    case Match::AnyNumber:
        // Scores 2 for each numeric type, since Convert leaves the value alone in this mode.
        return value.Is(Kind::Number) ? 2 : 0;
    case Match::Object:
        return value.Is(Kind::Object) && value.AsObject().type == m_type ? 2 : 0;
    case Match::ObjectName:
        return value.Is(Kind::Object) && value.AsObject().typeName == m_name ? 2 : 0;
    }
    return 0;
}

// Changes a value only for a parameter with a fixed numeric type; for other modes the value comes
// back as it was. It does no checking, so Accepts has to be asked first.
Value ParamType::Convert(const Value& value) const
{
    if (m_match == Match::Number && value.Is(Kind::Number))
        return Value::Num(value.AsNumber().ConvertTo(m_number));
    return value;
}

std::string ParamType::Name() const
{
    switch (m_match)
    {
    case Match::Any:
        return "Object";
    case Match::Kind:
    {
        const char* name = FixedKindName(m_kind);
        // FixedKindName may give null for a kind, and building a std::string from null is
        // undefined, hence the fallback.
        return name ? name : "value";
    }
    case Match::Number:
        return NumTypeName(m_number);
    case Match::AnyNumber:
        return "number";
    case Match::Object:
    case Match::ObjectName:
        return m_name;
    }
    return "value";
}

ParamType Interpreter::ParamTypeNamed(Sym type) const
{
    const std::string& name = SymName(type);
    auto found = m_typeNames.find(name);
    if (found != m_typeNames.end())
        return found->second;
    // A name missing from the table is no error here. It becomes a match by type name, which is
    // compared with the argument's typeName at each call.
    return ParamType::OfObjectName(name);
}

// ---- variables --------------------------------------------------------------------------------------------

Ref* Interpreter::FindLocal(Sym name)
{
    auto& vars = m_frames.back().vars;
    // Searches from the newest entry back, so an inner declaration hides an outer one and a
    // parameter hides a capture of the same name. The pointer leads into vars; do not keep it
    // across a Declare, which may append there.
    for (auto it = vars.rbegin(); it != vars.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

Ref* Interpreter::FindGlobal(Sym name)
{
    auto found = m_globals->find(name);
    // The pointer leads into the current table. DeclareGlobal can replace that table with a copy,
    // after which an older pointer still refers to the entry in the previous one.
    return found != m_globals->end() ? &found->second : nullptr;
}

Ref* Interpreter::FindVariable(Sym name)
{
    Ref* local = FindLocal(name);
    return local ? local : FindGlobal(name);
}

Ref& Interpreter::Declare(Sym name, Ref slot)
{
    Frame& frame = m_frames.back();
    // The last entry of scopes is the index in vars where the innermost scope begins. With names
    // a, b, a and a start of 2, declaring a replaces index 2, while declaring b never looks at
    // index 1 and appends a new b that hides the outer one.
    std::size_t scopeStart = frame.scopes.empty() ? 0 : frame.scopes.back();
    // Counting down with i - 1 as the index keeps the unsigned counter from wrapping when the
    // scope starts at 0.
    for (std::size_t i = frame.vars.size(); i > scopeStart; --i)
    {
        if (frame.vars[i - 1].first == name)
        {
            frame.vars[i - 1].second = std::move(slot);
            return frame.vars[i - 1].second;
        }
    }
    frame.vars.emplace_back(name, std::move(slot));
    return frame.vars.back().second;
}

Ref Interpreter::DeclareGlobal(Sym name, const Ref* init)
{
    if (Ref* existing = FindGlobal(name))
    {
        // Declaring an existing global again without an initial value leaves its value as it is.
        // With one, the new value goes into the existing slot, unless that slot is constant.
        if (init)
        {
            if ((*existing)->isConst)
                Fail("Error, cannot assign to constant value.");
            (*existing)->value = CloneForStore((*init)->value);
        }
        return *existing;
    }
    if (m_globals.use_count() > 1)
        m_globals = std::make_shared<GlobalTable>(*m_globals); // a saved state shares it
    Ref slot = init ? Ref::Make(CloneForStore((*init)->value)) : Ref::Make();
    m_globals->emplace(name, slot);
    return slot;
}

// ---- functions --------------------------------------------------------------------------------------------

const std::vector<std::shared_ptr<Callable>>* Interpreter::FindFunctions(Sym name, const FunctionTable* table) const
{
    auto found = table->find(name);
    // An empty list counts as not found, so callers that get a pointer can rely on at least one
    // function.
    return found != table->end() && !found->second.empty() ? &found->second : nullptr;
}

std::string Interpreter::DescribeArgs(const std::vector<Ref>& args) const
{
    std::string text = "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        text += (i ? ", " : "") + args[i]->value.TypeName();
    return text + ")";
}

Ref Interpreter::Dispatch(Sym name, std::vector<Ref>& args, SourcePos pos)
{
    const auto* script = FindFunctions(name, m_scriptFunctions.get());
    const auto* host = FindFunctions(name, &m_hostFunctions);
    // An unknown name is reported apart from a known name whose overloads all reject the
    // arguments, which DispatchIn reports.
    if (!script && !host)
        Fail("Can not find object: " + SymName(name), pos);
    // Script functions go first, but this decides ties only. Given a script overload for int and a
    // host overload for double, a double argument picks the host one, as it needs no conversion.
    return DispatchIn(name, script, host, args, pos);
}

namespace
{

// Returns null for a variadic host function, meaning that argument count and types go unchecked.
// Whatever is not Host is cast to ScriptFunction, so an OverloadSet must be unpacked before it
// gets here.
const std::vector<ParamType>* ParamsOf(const Callable& function)
{
    if (function.type == Callable::Type::Host)
    {
        const auto& host = static_cast<const HostFunction&>(function);
        return host.variadic ? nullptr : &host.params;
    }
    return &static_cast<const ScriptFunction&>(function).params;
}

struct Candidate
{
    std::shared_ptr<Callable> function; // held: a definition made during the call must not free it
    int exactness;                      // 2: every argument as it is; 1: some after numeric conversion
    int specificity;                    // typed parameters: a typed overload goes before an untyped one
};

} // namespace

Ref Interpreter::DispatchIn(Sym name, const std::vector<std::shared_ptr<Callable>>* first,
                            const std::vector<std::shared_ptr<Callable>>* second, std::vector<Ref>& args, SourcePos pos)
{
    // Up to 16 candidates stay on the stack; only further ones go to the vector.
    Candidate buffer[16];
    std::vector<Candidate> overflow;
    std::size_t count = 0;
    auto consider = [&](const std::vector<std::shared_ptr<Callable>>* list)
    {
        if (!list)
            return;
        for (const auto& function : *list)
        {
            // Starts at the best score, which a variadic function and a call without arguments
            // both keep. A variadic function therefore ranks ahead of an overload that needs a
            // conversion.
            Candidate candidate{function, 2, 0};
            const std::vector<ParamType>* params = ParamsOf(*function);
            if (params)
            {
                if (params->size() != args.size())
                    continue;
                for (std::size_t i = 0; i < args.size() && candidate.exactness; ++i)
                {
                    // The worst argument decides: parameters (int, double) called with (int, int)
                    // score 2 and then 1, so the candidate gets 1. A 0 ends the loop and drops the
                    // candidate.
                    candidate.exactness = std::min(candidate.exactness, (*params)[i].Accepts(args[i]->value));
                    if (!(*params)[i].IsAny())
                        ++candidate.specificity;
                }
                if (!candidate.exactness)
                    continue;
            }
            if (count < 16)
                buffer[count++] = std::move(candidate);
            else
                overflow.push_back(std::move(candidate));
        }
    };
    consider(first);
    consider(second);
    if (count == 0)
        Fail("Error with function dispatch for function '" + SymName(name) + "' with arguments " + DescribeArgs(args) +
                 "; it takes " + DescribeCandidates(first, second),
             pos);

    Candidate* all = buffer;
    if (!overflow.empty())
    {
        // The first 16 go in front of the rest to restore the order of the lists, on which the
        // stable sort relies for ties.
        overflow.insert(overflow.begin(), std::make_move_iterator(buffer), std::make_move_iterator(buffer + count));
        all = overflow.data();
        count = overflow.size();
    }
    // Exactness outranks specificity. For a call with (double, int), an overload (int, int) has
    // exactness 1 and specificity 2, an untyped one 2 and 0, so the untyped one is tried first.
    // Equal candidates keep their list order.
    if (count > 1)
        std::stable_sort(all, all + count,
                         [](const Candidate& a, const Candidate& b)
                         {
                             if (a.exactness != b.exactness)
                                 return a.exactness > b.exactness;
                             return a.specificity > b.specificity;
                         });

    bool guardFailed = false;
    for (std::size_t c = 0; c < count; ++c)
    {
        const Candidate& candidate = all[c];
        Callable& function = *candidate.function;
        if (function.type == Callable::Type::Script)
        {
            auto& script = static_cast<ScriptFunction&>(function);
            // Guards run in ranking order and before any conversion, so a guard sees the arguments
            // as passed, and a failed one leaves no converted values behind for the next
            // candidate.
            if (script.def->guard && !GuardHolds(script, args, pos))
            {
                guardFailed = true;
                continue;
            }
        }
        if (candidate.exactness == 1)
        {
            // Dereferencing is sound here because a variadic candidate, the one case where
            // ParamsOf gives null, always has exactness 2.
            const std::vector<ParamType>& params = *ParamsOf(function);
            for (std::size_t i = 0; i < args.size(); ++i)
                if (params[i].Accepts(args[i]->value) == 1)
                    args[i] = Ref::Make(params[i].Convert(args[i]->value));
        }
        return Invoke(function, args, pos);
    }
    Fail(std::string(guardFailed ? "Guard evaluation failed" : "Error with function dispatch") + " for function '" +
             SymName(name) + "' with arguments " + DescribeArgs(args),
         pos);
}

std::string Interpreter::DescribeCandidates(const std::vector<std::shared_ptr<Callable>>* first,
                                            const std::vector<std::shared_ptr<Callable>>* second) const
{
    std::string text;
    std::size_t shown = 0;
    for (const auto* list : {first, second})
    {
        if (!list)
            continue;
        for (const auto& function : *list)
        {
            // The count runs over both lists: eight signatures are written, and a ninth function
            // only adds the dots.
            if (shown++ == 8)
                return text + ", ...";
            const std::vector<ParamType>* params = ParamsOf(*function);
            std::string signature = "(";
            if (!params)
                signature += "...";
            else
                for (std::size_t i = 0; i < params->size(); ++i)
                    signature += (i ? ", " : "") + (*params)[i].Name();
            text += (text.empty() ? "" : ", ") + signature + ")";
        }
    }
    return text;
}

Ref Interpreter::CallFunctionValue(const Value& function, std::vector<Ref>& args, SourcePos pos)
{
    if (!function.Is(Kind::Function))
        Fail("A value of type " + function.TypeName() + " is not a function", pos);
    // This copy keeps the callable alive through the call, and with it the overload list whose
    // address is passed on below.
    std::shared_ptr<Callable> callable = function.AsFunction();
    if (callable->type == Callable::Type::Overloads)
    {
        auto& set = static_cast<OverloadSet&>(*callable);
        return DispatchIn(set.name, &set.functions, nullptr, args, pos);
    }
    // A single function also goes through DispatchIn, so it gets the same checks of count, types
    // and guard and the same numeric conversion as a call by name.
    std::vector<std::shared_ptr<Callable>> one{callable};
    return DispatchIn(callable->name, &one, nullptr, args, pos);
}

// Runs a function that DispatchIn has already matched; arguments are not checked again. Anything
// but a Script callable is treated as a host function.
Ref Interpreter::Invoke(Callable& function, std::vector<Ref>& args, SourcePos pos)
{
    if (function.type == Callable::Type::Script)
        return CallScript(static_cast<ScriptFunction&>(function), args, pos);
    auto& host = static_cast<HostFunction&>(function);
    try
    {
        Ref result = host.body(*this, Args(args.data(), args.size()));
        for (Ref& arg : args) // a host function may have grown a caller's string in place
            Recharge(*arg);
        return result;
    }
    catch (const ScriptError&)
    {
        // Rethrown as it is, so an error raised by script code that the host function called back
        // is not rebuilt with this call's position.
        throw;
    }
    catch (const std::exception& e)
    {
        // A host function's failure becomes a script error at the call, which a script can catch.
        Fail(e.what(), pos);
    }
}

void Interpreter::BindParameters(ScriptFunction& function, std::vector<Ref>& args)
{
    // Writes to the top frame and replaces its variables, so the caller must have set up the new
    // frame first, as GuardHolds and CallScript do with FrameGuard.
    Frame& frame = m_frames.back();
    // Captures go in before the parameters, because FindLocal searches from the end and a
    // parameter has to win over a capture of the same name.
    frame.vars = function.captures;
    const auto& params = function.def->params;
    for (std::size_t i = 0; i < params.size() && i < args.size(); ++i)
    {
        // The callee works on the caller's object; a constant (a literal) it gets as its own copy.
        Ref arg = args[i]->isConst ? Ref::Make(args[i]->value) : args[i];
        frame.vars.emplace_back(params[i].name, std::move(arg));
    }
}

// Evaluates the guard in a frame of its own, with the parameters bound as for a call. Variables it
// declares do not reach the body, for which CallScript binds everything afresh.
bool Interpreter::GuardHolds(ScriptFunction& function, std::vector<Ref>& args, SourcePos pos)
{
    CallDepthGuard depth(*this, pos);
    ProgramSwitch program(*this, function.program);
    FrameGuard frame(*this);
    BindParameters(function, args);
    Ref result = Eval(*function.def->guard);
    // A result that is not a Bool is an error at the guard's own position; it does not count as
    // false, so no further overload is tried.
    if (!result->value.Is(Kind::Bool))
        Fail("Guard condition not boolean", function.def->guard->pos);
    return result->value.AsBool();
}

Ref Interpreter::CallScript(ScriptFunction& function, std::vector<Ref>& args, SourcePos pos)
{
    CallDepthGuard depth(*this, pos);
    ProgramSwitch program(*this, function.program);
    FrameGuard frame(*this);
    BindParameters(function, args);
    Ref result = EvalBlock(*function.def->body);
    // Without a return, the value of the block is the result. A return leaves its value in
    // m_returnValue, which is taken and then cleared so that the interpreter does not hold on to
    // it.
    if (m_flow == Flow::Return)
    {
        result = std::move(m_returnValue);
        m_returnValue = Ref();
    }
    // The flow state ends with the call; if Return stayed set, the caller's code would take it for
    // its own.
    m_flow = Flow::Normal;
    return result;
}

} // namespace brelam::kova::script
