// Statements of the tree walk: branches, loops, function definitions, try and switch.

#include "platform/script/ScriptInterpreter.h"

#include <algorithm>

namespace brelam::kova::script
{

// The result is the value of the branch that ran; without an else part a false condition gives
// m_void.
Ref Interpreter::EvalIf(const Node& node)
{
    if (Condition(*node.kids[0], "If"))
        return Eval(*node.kids[1]);
    if (node.kids.size() > 2)
        return Eval(*node.kids[2]);
    return m_void;
}

// Called after each run of a loop body to turn m_flow into a yes or no. Break and Continue are
// consumed here, so an enclosing loop never sees them. Return ends the loop but stays set, because
// the callers further out still have to unwind on it.
bool Interpreter::LoopBodyEnds()
{
    switch (m_flow)
    {
    case Flow::Break:
        m_flow = Flow::Normal;
        return true;
    case Flow::Continue:
        m_flow = Flow::Normal;
        return false;
    case Flow::Return:
        return true;
    case Flow::Normal:
        break;
    }
    return false;
}

Ref Interpreter::EvalWhile(const Node& node)
{
    // The two kinds store their children in source order: While has the condition first, DoWhile
    // the body first.
    const Node& condition = *node.kids[node.kind == NodeKind::While ? 0 : 1];
    const Node& body = *node.kids[node.kind == NodeKind::While ? 1 : 0];
    bool first = node.kind == NodeKind::DoWhile;
    for (;;)
    {
        // Ticks before the condition is tested, so a loop with an empty body still passes through
        // here on every turn.
        Tick(node);
        if (!first && !Condition(condition, "While"))
            break;
        first = false;
        Eval(body);
        if (LoopBodyEnds())
            break;
    }
    return m_void;
}

Ref Interpreter::EvalFor(const Node& node)
{
    // One scope spans the whole loop, so a variable declared in the initializer keeps its value
    // from turn to turn. The children are initializer, condition, step and body, in that order.
    ScopeGuard scope(*this);
    Eval(*node.kids[0]);
    const Node& condition = *node.kids[1];
    for (;;)
    {
        Tick(node);
        // An omitted condition is stored as a Noop node and counts as true; such a loop ends only
        // by break, return or an exception.
        if (condition.kind != NodeKind::Noop && !Condition(condition, "For"))
            break;
        Eval(*node.kids[3]);
        if (LoopBodyEnds())
            break;
        // Still reached after a continue, since LoopBodyEnds then returns false; break and return
        // skip the step.
        Eval(*node.kids[2]);
    }
    return m_void;
}

Ref Interpreter::EvalForRange(const Node& node)
{
    Ref source = Eval(*node.kids[0]);
    Value container = source->value; // shares the elements; a reassignment of the variable cannot pull them away
    const Node& body = *node.kids[1];
    auto runBody = [&](Ref item)
    {
        Tick(node);
        // A fresh scope for each item, so the loop variable can be declared again on every turn.
        ScopeGuard scope(*this);
        Declare(node.sym, std::move(item));
        Eval(body);
        return LoopBodyEnds();
    };
    switch (container.kind())
    {
    case Kind::Vector:
        // The size is read again on each turn because the body can change the shared vector. If
        // the body appends one element during the first turn over two elements, three are visited.
        // The item is passed as a counted Ref, so its slot survives removal from the vector.
        for (std::size_t i = 0; i < container.AsVector().size(); ++i)
            if (runBody(container.AsVector()[i]))
                break;
        break;
    case Kind::Map:
    {
        // Works on a copy of the entry list, as erasing an entry in the body would invalidate a
        // live map iterator. Entries added meanwhile are not visited and removed ones still are.
        // The Refs share the map's slots, so a change made through a pair's second reaches the
        // map.
        std::vector<std::pair<std::string, Ref>> entries(container.AsMap().begin(), container.AsMap().end());
        for (auto& [key, item] : entries)
            if (runBody(Ref::Make(Value::MakePair(key, item))))
                break;
        break;
    }
    case Kind::String:
    {
        std::string text = container.AsString();
        for (char c : text)
            if (runBody(Ref::Make(Value::Of(c))))
                break;
        break;
    }
    default:
        Fail("Can not iterate over a value of type " + container.TypeName(), node.kids[0]->pos);
    }
    return m_void;
}

// Builds a function from the definition and files it under its name as an overload. The function
// keeps a plain pointer to the definition inside the tree, so the tree must outlive it.
Ref Interpreter::EvalDef(const Node& node)
{
    const FunctionDef& def = *node.function;
    auto function = std::make_shared<ScriptFunction>();
    function->name = def.name;
    function->program = m_program;
    function->def = &def;
    for (const Param& param : def.params)
        function->params.push_back(param.type ? ParamTypeNamed(param.type) : ParamType::Any());

    if (m_scriptFunctions.use_count() > 1)
        m_scriptFunctions = std::make_shared<FunctionTable>(*m_scriptFunctions); // a saved state shares it
    auto& overloads = (*m_scriptFunctions)[def.name];
    // A definition with the same parameters and no guard replaces the earlier one.
    for (auto& existing : overloads)
    {
        // The cast is unchecked: this table may hold nothing but ScriptFunction entries.
        auto& other = static_cast<ScriptFunction&>(*existing);
        // Only the parameter types are compared, not their names: f(int a) replaces f(int b) in
        // its old place in the list, while f(string a) is added beside it. A guard on either side
        // keeps both.
        if (!def.guard && !other.def->guard && other.def->params.size() == def.params.size() &&
            std::equal(def.params.begin(), def.params.end(), other.def->params.begin(),
                       [](const Param& a, const Param& b) { return a.type == b.type; }))
        {
            existing = function;
            return m_void;
        }
    }
    overloads.push_back(std::move(function));
    return m_void;
}

// Runs the body, turns a failure into a script value, offers that to the catch clauses in order,
// then runs the finally block. The result comes from the body or the clause that handled the
// failure; the value of the finally block is dropped.
Ref Interpreter::EvalTry(const Node& node)
{
    const Node* finally = node.kids.size() > 1 ? node.kids[1].get() : nullptr;
    auto runFinally = [&]()
    {
        if (!finally)
            return;
        // The body may have left a pending break, continue or return. It is set aside so that the
        // finally block starts from Normal, and put back only if that block ends normally; a
        // return inside finally therefore replaces the earlier one.
        Flow flow = m_flow;
        Ref returnValue = m_returnValue;
        m_flow = Flow::Normal;
        Eval(*finally);
        if (m_flow == Flow::Normal)
        {
            m_flow = flow;
            m_returnValue = returnValue;
        }
    };

    Ref result = m_void;
    Value caught;
    std::exception_ptr original; // set when the body failed
    try
    {
        result = Eval(*node.kids[0]);
    }
    catch (const ScriptThrow& thrown)
    {
        caught = thrown.value;
        original = std::current_exception();
    }
    catch (const ScriptError& error)
    {
        caught = Value::Error(error.Reason());
        original = std::current_exception();
    }
    catch (const std::exception& error)
    {
        // This also takes the std::length_error of Value::Clone, so a script can catch a copy that
        // grew too large or too deep.
        caught = Value::Error(error.what());
        original = std::current_exception();
    }
    catch (const AbortRun&)
    {
        // Stop or a limit ends the run here: a finally block is script code, and script code that loops or recurses
        // would outlive the one interruption the host raises.
        throw;
    }
    catch (const DataBudgetExceeded&)
    {
        throw;
    }
    catch (...)
    {
        // Exceptions of any other type get the finally block but are never shown to the catch
        // clauses.
        runFinally();
        throw;
    }

    if (original)
    {
        bool handled = false;
        try
        {
            for (const CatchClause& clause : node.catches)
            {
                ScopeGuard scope(*this);
                // A typed clause runs only when Accepts gives exactly 2; any other result moves on
                // to the next clause. A clause without a type takes every caught value.
                if (clause.type && ParamTypeNamed(clause.type).Accepts(caught) != 2)
                    continue;
                if (clause.variable)
                    Declare(clause.variable, Ref::Make(caught));
                // The variable is declared before the guard runs, so the guard can test the caught
                // value.
                if (clause.guard && !Condition(*clause.guard, "Catch guard"))
                    continue;
                result = Eval(*clause.body);
                handled = true;
                break;
            }
        }
        catch (const AbortRun&)
        {
            throw;
        }
        catch (const DataBudgetExceeded&)
        {
            throw;
        }
        catch (...)
        {
            // A clause or guard that throws replaces the original failure, and the finally block
            // still runs first.
            runFinally();
            throw;
        }
        if (!handled)
        {
            runFinally();
            // Rethrows the stored exception itself, so an outer try sees its original type and not
            // the Error value made from it.
            std::rethrow_exception(original);
        }
    }
    runFinally();
    return result;
}

// Child 0 is the subject, followed by pairs of label and body, so labels sit at odd indexes. Index
// 0 can never be a label and therefore means "none found" in start and fallback.
Ref Interpreter::EvalSwitch(const Node& node)
{
    Ref subject = Eval(*node.kids[0]);
    std::size_t start = 0;
    std::size_t fallback = 0;
    for (std::size_t i = 1; i + 1 < node.kids.size() && !start; i += 2)
    {
        const Node& label = *node.kids[i];
        if (label.kind == NodeKind::Noop)
        {
            // The default label is only remembered, so a later matching label still wins. With
            // subject 2 and the labels 1, default, 2, fallback becomes 3, start becomes 5, and the
            // body at child 6 runs first.
            fallback = i;
            continue;
        }
        Ref value = Eval(label);
        m_pos = label.pos;
        if (Equal(subject->value, value->value))
            start = i;
    }
    if (!start)
        start = fallback;
    if (!start)
        return m_void;
    // Runs on through the following bodies until one leaves a flow other than Normal. Break is
    // consumed here; continue and return stay set for the enclosing loop or function.
    for (std::size_t i = start; i + 1 < node.kids.size(); i += 2)
    {
        Eval(*node.kids[i + 1]);
        if (m_flow == Flow::Break)
        {
            m_flow = Flow::Normal;
            break;
        }
        if (m_flow != Flow::Normal)
            break;
    }
    return m_void;
}

} // namespace brelam::kova::script
