// Operators and assignment: numbers follow C++ (ScriptNumber), strings compare and concatenate, bools
// compare; any other pairing is a dispatch error, as in the language.

#include "platform/script/ScriptInterpreter.h"

namespace brelam::kova::script
{

namespace
{

// On false, out is left unset, so callers may read it only after true. The false result is what
// sends other operators on to the dispatch error.
bool ToNumOp(Op op, NumOp& out)
{
    switch (op)
    {
    case Op::Add:
        out = NumOp::Add;
        return true;
    case Op::Sub:
        out = NumOp::Sub;
        return true;
    case Op::Mul:
        out = NumOp::Mul;
        return true;
    case Op::Div:
        out = NumOp::Div;
        return true;
    case Op::Mod:
        out = NumOp::Mod;
        return true;
    case Op::Shl:
        out = NumOp::Shl;
        return true;
    case Op::Shr:
        out = NumOp::Shr;
        return true;
    case Op::BitAnd:
        out = NumOp::BitAnd;
        return true;
    case Op::BitOr:
        out = NumOp::BitOr;
        return true;
    case Op::BitXor:
        out = NumOp::BitXor;
        return true;
    default:
        return false;
    }
}

// The comparison's truth for a three-way result (2: unordered, NaN).
bool Compared(Op op, int order)
{
    // The cases test exact values, not signs, so callers must reduce their result to -1, 0 or 1
    // first. A test such as order >= 0 would let the unordered 2 pass; as written, 2 satisfies
    // only Ne.
    switch (op)
    {
    case Op::Eq:
        return order == 0;
    case Op::Ne:
        return order != 0;
    case Op::Lt:
        return order == -1;
    case Op::Le:
        return order == -1 || order == 0;
    case Op::Gt:
        return order == 1;
    case Op::Ge:
        return order == 1 || order == 0;
    default:
        return false;
    }
}

bool IsComparison(Op op)
{
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
}

bool IsChar(const Value& value)
{
    return value.Is(Kind::Number) && value.AsNumber().type == NumType::Char;
}

} // namespace

// Picks a branch by the kinds of both operands. A branch that does not know the operator falls out
// of the chain to the dispatch error at the end, so "a" * "b" fails the same way as a string with
// a bool. Fail must not return, since no value follows it.
Value Interpreter::BinaryOp(Op op, const Value& left, const Value& right)
{
    if (left.Is(Kind::Number) && right.Is(Kind::Number))
    {
        // Comparisons are taken out before ToNumOp, which does not know them, and yield a bool
        // whatever the number types.
        if (IsComparison(op))
            return Value::Bool(Compared(op, Number::Compare(left.AsNumber(), right.AsNumber())));
        NumOp numOp;
        if (ToNumOp(op, numOp))
        {
            try
            {
                return Value::Num(Number::Binary(numOp, left.AsNumber(), right.AsNumber()));
            }
            catch (const NumberFault& fault)
            {
                // Turns the arithmetic fault into a script failure, so NumberFault does not leave
                // the interpreter's operators.
                Fail(std::string("Arithmetic error: ") + fault.reason);
            }
        }
    }
    else if (left.Is(Kind::String) && (right.Is(Kind::String) || (op == Op::Add && IsChar(right))))
    {
        // A char on the right is accepted only for Add: "ab" + 'c' is "abc", while "ab" + 99 is a
        // dispatch error because 99 is an int.
        if (op == Op::Add)
        {
            std::size_t extra = right.Is(Kind::String) ? right.AsString().size() : 1;
            // The final size is checked before any memory is reserved for the joined text.
            CheckSize(left.AsString().size() + extra);
            std::string joined;
            joined.reserve(left.AsString().size() + extra);
            joined += left.AsString();
            if (right.Is(Kind::String))
                joined += right.AsString();
            else
                joined += static_cast<char>(right.AsNumber().i);
            return Value::Str(std::move(joined));
        }
        // The branch condition admits a char only with Add, so both operands are strings here and
        // AsString on the right is valid.
        if (IsComparison(op))
        {
            int order = left.AsString().compare(right.AsString());
            // compare promises only a sign, not a magnitude, so the result is reduced to the exact
            // values Compared tests for.
            return Value::Bool(Compared(op, order < 0 ? -1 : (order > 0 ? 1 : 0)));
        }
    }
    else if (left.Is(Kind::Bool) && right.Is(Kind::Bool) && (op == Op::Eq || op == Op::Ne))
    {
        // One expression serves both operators: for true != false the inner test is false and op
        // == Op::Eq is false, so the result is true.
        return Value::Bool((left.AsBool() == right.AsBool()) == (op == Op::Eq));
    }
    Fail(std::string("Error with function dispatch for function '") + OpText(op) + "' with arguments (" +
         left.TypeName() + ", " + right.TypeName() + ")");
}

Value Interpreter::UnaryOp(Op op, const Value& operand)
{
    // Not applies to bools alone; a number operand goes on to the dispatch error, as there is no
    // conversion to truth here.
    if (op == Op::Not && operand.Is(Kind::Bool))
        return Value::Bool(!operand.AsBool());
    if (operand.Is(Kind::Number))
    {
        try
        {
            if (op == Op::Negate)
                return Value::Num(Number::Negate(operand.AsNumber()));
            // Pairing with int applies the usual promotion: +'A' is int 65, while unsigned_int,
            // long and the floating types stay as they are.
            if (op == Op::Plus)
                return Value::Num(operand.AsNumber().ConvertTo(Number::Common(operand.AsNumber().type, NumType::Int)));
            if (op == Op::Complement)
                return Value::Num(Number::Complement(operand.AsNumber()));
        }
        catch (const NumberFault& fault)
        {
            Fail(std::string("Arithmetic error: ") + fault.reason);
        }
    }
    Fail(std::string("Error with function dispatch for function '") + OpText(op) + "' with arguments (" +
         operand.TypeName() + ")");
}

// Unlike the == operator, this does not fail on mixed kinds but answers false, and it does the
// same for two vectors, maps or objects. Numbers of different types can be equal, as int 1 and
// double 1.0 are; NaN is not equal to itself.
bool Interpreter::Equal(const Value& left, const Value& right)
{
    bool comparable = (left.Is(Kind::Number) && right.Is(Kind::Number)) ||
                      (left.Is(Kind::String) && right.Is(Kind::String)) ||
                      (left.Is(Kind::Bool) && right.Is(Kind::Bool));
    return comparable && BinaryOp(Op::Eq, left, right).AsBool();
}

void Interpreter::Assign(Slot& target, const Value& source, Op compound)
{
    // Recharge must come second, as it has to see the slot with its new value. If the assignment
    // fails, it is not reached.
    AssignValue(target, source, compound);
    Recharge(target);
}

// Changes the slot without the Recharge that Assign adds. Plain assignment and compound assignment
// have separate rules, and the checks that can fail come before the value is written, so a failed
// assignment leaves the old value in place.
void Interpreter::AssignValue(Slot& target, const Value& source, Op compound)
{
    // Tested before anything else, so it covers compound assignment too.
    if (target.isConst)
        Fail("Error, cannot assign to constant value.");
    Value& value = target.value;
    if (compound == Op::None)
    {
        // An undefined variable takes the source's kind and, for a number, its type. After that
        // the kind is fixed: later sources must match it, apart from a char assigned to a string.
        if (value.IsUndef() || value.kind() == source.kind())
        {
            if (value.Is(Kind::Number) && source.Is(Kind::Number))
            {
                // C++ assignment: the variable keeps its type.
                value.AsNumber() = source.AsNumber().ConvertTo(value.AsNumber().type);
                // Returning here keeps the store below from replacing the type: an int variable
                // given 3.9 holds 3 and stays an int.
                return;
            }
            // Equal kinds are not enough for objects; their types must match as well. An undefined
            // target skips this test and accepts an object of any type.
            if (value.Is(Kind::Object) && source.AsObject().type != value.AsObject().type)
                Fail("Mismatched types in equation: " + value.TypeName() + " = " + source.TypeName());
            // Two undefined values have equal kinds and pass the outer test, so this case needs
            // its own check.
            if (source.IsUndef())
                Fail("Can not assign an undefined value");
            value = CloneForStore(source);
            return;
        }
        // The kinds differ here, so a char is the one number a string accepts. It replaces the
        // whole text with a single character; an int source is a mismatch.
        if (value.Is(Kind::String) && IsChar(source))
        {
            value.AsString().assign(1, static_cast<char>(source.AsNumber().i));
            return;
        }
        Fail("Mismatched types in equation: " + value.TypeName() + " = " + source.TypeName());
    }

    // s += 65 appends 'A': the language's string += takes a char, and any number converts to one.
    if (value.Is(Kind::String) && compound == Op::Add && (source.Is(Kind::String) || source.Is(Kind::Number)))
    {
        std::size_t extra = source.Is(Kind::String) ? source.AsString().size() : 1;
        // Checked before appending, so a string that would grow past the limit is left unchanged.
        CheckSize(value.AsString().size() + extra);
        if (source.Is(Kind::String))
            value.AsString() += source.AsString();
        else
            value.AsString() += source.AsNumber().As<char>();
        return;
    }
    // Filled by the last test of the condition below, so it is set whenever that block runs.
    NumOp numOp;
    if (value.Is(Kind::Number) && source.Is(Kind::Number) && ToNumOp(compound, numOp))
    {
        try
        {
            // C++ compound assignment: computed in the common type, stored back in the variable's type.
            Number result = Number::Binary(numOp, value.AsNumber(), source.AsNumber());
            // Both conversions matter for narrow types: uint8_t 250 += 10 is computed as int 260
            // and stored as 4. An int 7 *= 1.5 gives 10.5 and stores 10.
            value.AsNumber() = result.ConvertTo(value.AsNumber().type);
        }
        catch (const NumberFault& fault)
        {
            Fail(std::string("Arithmetic error: ") + fault.reason);
        }
        return;
    }
    // Also reached when the variable is still undefined, since compound assignment needs an
    // existing value to work on.
    Fail(std::string("Error with function dispatch for function '") + OpText(compound) + "=' with arguments (" +
         value.TypeName() + ", " + source.TypeName() + ")");
}

// Builds the text recursively, so containers nest to the depth of the data. Strings are written
// without quotes or escapes, which means the text cannot always be read back: a vector holding the
// single string "a, b" gives [a, b].
std::string Interpreter::ToText(const Value& value)
{
    switch (value.kind())
    {
    case Kind::Undef:
        // This applies to nested items too, so one undefined element makes the conversion of the
        // whole container fail.
        Fail("Can not convert an undefined value to text");
    case Kind::Void:
        return std::string();
    case Kind::Bool:
        return value.AsBool() ? "true" : "false";
    case Kind::Number:
        return value.AsNumber().ToString();
    case Kind::String:
        return value.AsString();
    case Kind::Vector:
    {
        std::string text = "[";
        bool first = true;
        std::size_t rounds = 0;
        for (const Ref& item : value.AsVector())
        {
            // The interrupt check and the size check both run in each round, so a long vector can
            // be stopped while its text is growing and not only once it is complete.
            CheckInterruptNowAndThen(rounds);
            text += first ? "" : ", ";
            first = false;
            text += ToText(item->value);
            CheckSize(text.size());
        }
        return text + "]";
    }
    case Kind::Map:
    {
        std::string text = "[";
        bool first = true;
        std::size_t rounds = 0;
        // Entries follow the map's own iteration order and are written like pairs: keys a and b
        // with values 1 and 2 give [<a, 1>, <b, 2>]. An empty map gives [], the same as an empty
        // vector.
        for (const auto& [key, item] : value.AsMap())
        {
            CheckInterruptNowAndThen(rounds);
            text += first ? "<" : ", <";
            first = false;
            text += key + ", " + ToText(item->value) + ">";
            CheckSize(text.size());
        }
        return text + "]";
    }
    case Kind::Pair:
        return "<" + value.AsPair().first + ", " + ToText(value.AsPair().second->value) + ">";
    case Kind::Function:
        return "Function";
    case Kind::Object:
        // Only the type's name is given; the object's contents do not appear.
        return value.AsObject().typeName;
    case Kind::Error:
        return value.ErrorMessage();
    }
    return std::string();
}

} // namespace brelam::kova::script
