// The standard functions of the language: output, conversions, string, vector and map methods, and the
// prelude's functional helpers. Any of them can be called as a method: s.find("x") is find(s, "x").

#include "platform/script/ScriptInterpreter.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace brelam::kova::script
{

namespace
{

// Shared by ParseNumber and the trim functions, so both agree on what a blank is.
const char* const kWhitespace = " \t\n\r\f\v";

// Registers the host functions of one interpreter. The object is a temporary in
// AddStandardLibrary, so a registered body must not capture this; bodies that need the engine
// capture the Interpreter reference instead.
class Library
{
public:
    explicit Library(Interpreter& interpreter) : m_interp(interpreter) {}

    // A name may be added again with other parameter types: size exists for strings, vectors and
    // maps.
    void Add(const char* name, std::vector<ParamType> params, HostBody body)
    {
        m_interp.AddHost(name, std::move(params), false, std::move(body));
    }

    // No parameter types are declared, so the body has to check the count and kinds of its
    // arguments itself, as bind does.
    void AddVariadic(const char* name, HostBody body) { m_interp.AddHost(name, {}, true, std::move(body)); }

    void AddAll();

private:
    void AddCore();
    void AddConversions();
    void AddStrings();
    void AddContainers();
    void AddPrelude();

    Interpreter& m_interp;
};

// Parameter types (functions, not globals: an engine may be built during static initialisation).
ParamType AnyType()
{
    return ParamType::Any();
}
ParamType StringType()
{
    return ParamType::OfKind(Kind::String);
}
ParamType VectorType()
{
    return ParamType::OfKind(Kind::Vector);
}
ParamType MapType()
{
    return ParamType::OfKind(Kind::Map);
}
ParamType PairType()
{
    return ParamType::OfKind(Kind::Pair);
}
ParamType NumberType()
{
    return ParamType::AnyNumber();
}
ParamType FunctionType()
{
    return ParamType::OfKind(Kind::Function);
}
ParamType CharType()
{
    return ParamType::OfNumber(NumType::Char);
}

Ref Make(Value value)
{
    return Ref::Make(std::move(value));
}

Ref Void()
{
    return Ref::Make(Value::Void());
}

// Every function that changes an argument in place gets it through this check; functions that only
// read use a.value(i). The reference is to the slot's own value, so the caller's variable sees the
// change.
Value& Mutable(Args& args, std::size_t i)
{
    if (args[i]->isConst)
        throw std::runtime_error("Error, cannot change a constant value.");
    return args[i]->value;
}

// Sizes, counts and positions are size_t, as in the language: "not found" is npos, and a script that compares or
// computes with them gets unsigned arithmetic (s.find("x") < 0 is never true, npos + 1 is 0).
Value Size(std::size_t n)
{
    return Value::Of(n);
}

// A negative number becomes npos, which each user reads in its own way: as a substr count it means
// the rest of the string, take then copies everything and drop leaves nothing.
std::size_t Index(const Value& number)
{
    std::int64_t n = number.AsNumber().AsInt64();
    return n < 0 ? std::string::npos : static_cast<std::size_t>(n);
}

// The strict counterpart of Index, for positions handed to vector iterators, where a bad one would
// be undefined behaviour. Valid are 0 to size - 1; the sign is tested before the cast, which would
// turn -1 into a huge number.
std::size_t CheckedIndex(const Value& number, std::size_t size, const char* what)
{
    std::int64_t n = number.AsNumber().AsInt64();
    if (n < 0 || static_cast<std::uint64_t>(n) >= size)
        throw std::out_of_range(std::string(what) + ": index " + std::to_string(n) + " out of range");
    return static_cast<std::size_t>(n);
}

// Reads a number from text as a C++ stream extraction does (text >> value): leading blanks skipped,
// trailing text ignored, 0 when no number starts the text, the type's limit when the number is beyond it,
// and a character type takes the first character. Scripts rely on to_int("") being 0.
Number ParseNumber(const std::string& text, NumType type)
{
    std::size_t start = text.find_first_not_of(kWhitespace);
    // Text that is empty or all blanks puts begin at end, and each later read of a character is
    // guarded by that comparison.
    const char* begin = text.data() + (start == std::string::npos ? text.size() : start);
    const char* end = text.data() + text.size();
    // The one-byte types take the character's code and not its digits: "7" gives 55, and empty
    // text gives 0.
    if (type == NumType::Char || type == NumType::Int8 || type == NumType::UInt8)
        return Number::Of(begin != end ? *begin : '\0').ConvertTo(type);
    if (IsFloat(type))
    {
        double d = 0;
        // from_chars accepts a leading minus but no plus, so the plus is stepped over.
        const char* digits = begin != end && *begin == '+' ? begin + 1 : begin;
        auto result = std::from_chars(digits, end, d);
        // from_chars leaves d unchanged when the number is out of range, so the sign is read from
        // the text again: "-1e999" gives the lowest double.
        if (result.ec == std::errc::result_out_of_range)
            d = (digits != end && *digits == '-') ? -std::numeric_limits<double>::max()
                                                  : std::numeric_limits<double>::max();
        else if (result.ec != std::errc())
            d = 0;
        return Number::Of(d).ConvertTo(type);
    }
    // The sign is taken off first because the digits are read into an unsigned magnitude, wide
    // enough for the full range of both signed and unsigned types.
    bool negative = begin != end && *begin == '-';
    if (begin != end && (*begin == '-' || *begin == '+'))
        ++begin;
    std::uint64_t magnitude = 0;
    // Reading stops at the first character that is no digit, so "12abc" gives 12; text without a
    // leading digit gives 0.
    auto result = std::from_chars(begin, end, magnitude);
    if (result.ec == std::errc::result_out_of_range)
        magnitude = std::numeric_limits<std::uint64_t>::max();
    else if (result.ec != std::errc())
        return Number::Of(0).ConvertTo(type);
    int bits = NumTypeBits(type);
    if (IsSigned(type))
    {
        // For 32 bits the limit is 2147483648: "3000000000" gives 2147483647 and "-3000000000"
        // gives -2147483648. The minimum is built as -(limit - 1) - 1 because at 64 bits the limit
        // itself does not fit a signed integer.
        std::uint64_t limit = std::uint64_t(1) << (bits - 1); // |minimum|; the maximum is one less
        std::int64_t value = negative ? (magnitude >= limit ? -static_cast<std::int64_t>(limit - 1) - 1
                                                            : -static_cast<std::int64_t>(magnitude))
                                      : static_cast<std::int64_t>(std::min(magnitude, limit - 1));
        return Number::Of(static_cast<long>(value)).ConvertTo(type);
    }
    // Shifting a 64-bit one by 64 is undefined, so the full width is handled apart. For 16 bits
    // the maximum is 65535, and "70000" is cut to that.
    std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << bits) - 1;
    std::uint64_t value = negative ? std::uint64_t(0) - magnitude : magnitude;
    return Number::Of(static_cast<unsigned long>(std::min(value, max))).ConvertTo(type);
}

// An empty type that exists for its typeid, the mark by which bind recognises an open argument.
struct Placeholder
{
};

// The kind is tested first, since AsObject is meant for object values only; the stored pointer is
// null and plays no part.
bool IsPlaceholder(const Value& value)
{
    return value.Is(Kind::Object) && value.AsObject().type == typeid(Placeholder);
}

// bind(f, a, _, c): a function of the arguments left open by the placeholders '_'.
void AddBind(Interpreter& interp, Library& library)
{
    // Defined as a global constant, so scripts can name the placeholder but not assign to it.
    interp.SetGlobalConstant(Intern("_"), Value::Object(typeid(Placeholder), "Placeholder", nullptr));
    library.AddVariadic("bind",
                        [](CallContext& ctx, Args a)
                        {
                            // The count is tested first, so value(0) is not read in a call without
                            // arguments.
                            if (a.size() == 0 || !a.value(0).Is(Kind::Function))
                                throw std::invalid_argument("bind needs a function first");
                            auto bound = std::make_shared<HostFunction>();
                            bound->name = Intern("bind");
                            // The bound function takes any number of arguments; its body does the
                            // counting, throwing when there are too few and passing extras on.
                            bound->variadic = true;
                            Value function = a.value(0);
                            // Values, not slots: a bound function holds no variable, so it can never make a cycle of
                            // slots.
                            std::vector<Value> fixed;
                            // Arguments are cloned when bind is called, so a later change to the
                            // script's variable does not reach the bound function.
                            for (std::size_t i = 1; i < a.size(); ++i)
                                fixed.push_back(a.value(i).Clone(ctx.CloneBudget()));
                            // Function and arguments are captured by copy because the bound
                            // function can run long after this call and its argument list are
                            // gone.
                            bound->body = [function, fixed](CallContext& inner, Args open)
                            {
                                std::vector<Ref> args;
                                std::size_t next = 0;
                                // Rebuilds the argument list in its original order. With bind(f,
                                // _, 2), a call with 1 becomes f(1, 2); next counts the open
                                // arguments used up so far.
                                for (const Value& value : fixed)
                                {
                                    if (!IsPlaceholder(value))
                                        args.push_back(Ref::Make(value));
                                    else if (next < open.size())
                                        args.push_back(open[next++]);
                                    else
                                        throw std::invalid_argument("too few arguments for a bound function");
                                }
                                // Arguments beyond the placeholders go to the end: calling bind(f,
                                // _, 2) with 1 and 3 gives f(1, 2, 3).
                                for (; next < open.size(); ++next)
                                    args.push_back(open[next]);
                                return inner.CallValue(function, args);
                            };
                            return Make(Value::Function(std::move(bound)));
                        });
}

void Library::AddAll()
{
    AddBind(m_interp, *this);
    AddCore();
    AddConversions();
    AddStrings();
    AddContainers();
    AddPrelude();
}

void Library::AddCore()
{
    // Capturing this local by reference binds the lambdas to the interpreter itself, which
    // outlives both the local and the Library object.
    Interpreter& interp = m_interp;
    Add("print", {AnyType()},
        [](CallContext& ctx, Args a)
        {
            ctx.Output(ctx.ToText(a.value(0)) + "\n");
            return Void();
        });
    Add("puts", {AnyType()},
        [](CallContext& ctx, Args a)
        {
            ctx.Output(ctx.ToText(a.value(0)));
            return Void();
        });
    Add("to_string", {AnyType()}, [](CallContext& ctx, Args a) { return Make(Value::Str(ctx.ToText(a.value(0)))); });
    // The Ref return type must be spelled out: the body only throws, so a deduced type would be
    // void and not fit a HostBody. The exception carries the script's value together with the
    // current position.
    Add("throw", {AnyType()},
        [&interp](CallContext&, Args a) -> Ref {
            throw ScriptThrow{a.value(0), interp.Position()};
        });
    Add("runtime_error", {StringType()},
        [](CallContext&, Args a) { return Make(Value::Error(a.value(0).AsString())); });
    Add("what", {ParamType::OfKind(Kind::Error)},
        [](CallContext&, Args a) { return Make(Value::Str(a.value(0).ErrorMessage())); });
    Add("type_name", {AnyType()}, [](CallContext&, Args a) { return Make(Value::Str(a.value(0).TypeName())); });
    // "Object" matches every value; any other name must equal the value's own type name exactly,
    // so alias names registered in AddStandardLibrary are not resolved.
    Add("is_type", {AnyType(), StringType()},
        [](CallContext&, Args a)
        {
            const std::string& name = a.value(1).AsString();
            return Make(Value::Bool(name == "Object" || a.value(0).TypeName() == name));
        });
    Add("is_var_undef", {AnyType()}, [](CallContext&, Args a) { return Make(Value::Bool(a.value(0).IsUndef())); });
    // The text is parsed afresh under the name __EVAL__ and run by the same interpreter; the
    // outcome of Run is the result.
    Add("eval", {StringType()},
        [&interp](CallContext&, Args a) { return Make(interp.Run(interp.Parse(a.value(0).AsString(), "__EVAL__"))); });
    Add("Vector", {}, [](CallContext&, Args) { return Make(Value::NewVector()); });
    Add("Map", {}, [](CallContext&, Args) { return Make(Value::NewMap()); });
    Add("string", {}, [](CallContext&, Args) { return Make(Value::Str(std::string())); });
    Add("string", {StringType()}, [](CallContext&, Args a) { return Make(Value::Str(a.value(0).AsString())); });
}

void Library::AddConversions()
{
    struct Target
    {
        const char* name;
        NumType type;
    };
    // Several names may share one number type: long_double is held as a Double, and size_t,
    // uint64_t and unsigned_long are all ULong.
    static const Target targets[] = {
        {"int", NumType::Int},
        {"unsigned_int", NumType::UInt},
        {"long", NumType::Long},
        {"unsigned_long", NumType::ULong},
        {"long_long", NumType::LongLong},
        {"unsigned_long_long", NumType::ULongLong},
        {"float", NumType::Float},
        {"double", NumType::Double},
        {"long_double", NumType::Double},
        {"char", NumType::Char},
        {"int8_t", NumType::Int8},
        {"uint8_t", NumType::UInt8},
        {"int16_t", NumType::Int16},
        {"uint16_t", NumType::UInt16},
        {"int32_t", NumType::Int},
        {"uint32_t", NumType::UInt},
        {"int64_t", NumType::Long},
        {"uint64_t", NumType::ULong},
        {"size_t", NumType::ULong},
    };
    for (const Target& target : targets)
    {
        NumType type = target.type;
        std::string to = std::string("to_") + target.name;
        // Text and numbers convert differently, which shows with characters: to_char("65") reads
        // the first character, '6', while to_char(65) takes the code and gives 'A'.
        HostBody fromText = [type](CallContext&, Args a)
        { return Make(Value::Num(ParseNumber(a.value(0).AsString(), type))); };
        HostBody fromNumber = [type](CallContext&, Args a)
        { return Make(Value::Num(a.value(0).AsNumber().ConvertTo(type))); };
        // Each table row yields three functions, two under the to_ name that differ by parameter
        // type and one under the plain type name.
        Add(to.c_str(), {StringType()}, fromText);
        Add(to.c_str(), {NumberType()}, fromNumber);
        Add(target.name, {NumberType()}, fromNumber); // the type's constructor: int(3.7) is 3
    }
}

void Library::AddStrings()
{
    Add("size", {StringType()}, [](CallContext&, Args a) { return Make(Size(a.value(0).AsString().size())); });
    Add("length", {StringType()}, [](CallContext&, Args a) { return Make(Size(a.value(0).AsString().size())); });
    Add("empty", {StringType()}, [](CallContext&, Args a) { return Make(Value::Bool(a.value(0).AsString().empty())); });
    Add("clear", {StringType()},
        [](CallContext&, Args a)
        {
            Mutable(a, 0).AsString().clear();
            return Void();
        });
    // Unlike in C++, c_str and data return a string value, so a script never holds a pointer into
    // another string's memory.
    Add("c_str", {StringType()}, [](CallContext&, Args a) { return Make(Value::Str(a.value(0).AsString())); });
    Add("data", {StringType()}, [](CallContext&, Args a) { return Make(Value::Str(a.value(0).AsString())); });
    Add("push_back", {StringType(), CharType()},
        [](CallContext& ctx, Args a)
        {
            std::string& s = Mutable(a, 0).AsString();
            // The new length is checked before the append, so a refusal leaves the string as it
            // was.
            ctx.CheckSize(s.size() + 1);
            s += static_cast<char>(a.value(1).AsNumber().i);
            return Void();
        });

    using Finder = std::size_t (std::string::*)(const std::string&, std::size_t) const noexcept;
    struct Search
    {
        const char* name;
        Finder finder;
        std::size_t defaultStart;
    };
    // The casts pick one overload out of each std::string search family. Forward searches start at
    // 0 by default, backward ones at npos, which std::string takes as the end.
    static const Search searches[] = {
        {"find", static_cast<Finder>(&std::string::find), 0},
        {"rfind", static_cast<Finder>(&std::string::rfind), std::string::npos},
        {"find_first_of", static_cast<Finder>(&std::string::find_first_of), 0},
        {"find_last_of", static_cast<Finder>(&std::string::find_last_of), std::string::npos},
        {"find_first_not_of", static_cast<Finder>(&std::string::find_first_not_of), 0},
        {"find_last_not_of", static_cast<Finder>(&std::string::find_last_not_of), std::string::npos},
    };
    // Each search is registered with and without a start position. The finder and default start
    // are copied into the lambdas, which live on after this loop.
    for (const Search& search : searches)
    {
        Finder finder = search.finder;
        std::size_t start = search.defaultStart;
        Add(search.name, {StringType(), StringType()},
            [finder, start](CallContext&, Args a)
            { return Make(Size((a.value(0).AsString().*finder)(a.value(1).AsString(), start))); });
        // A negative start becomes npos through Index: forward searches then find nothing, and
        // backward ones search the whole string.
        Add(search.name, {StringType(), StringType(), NumberType()},
            [finder](CallContext&, Args a)
            { return Make(Size((a.value(0).AsString().*finder)(a.value(1).AsString(), Index(a.value(2))))); });
    }

    // A start equal to the length gives an empty string; one beyond it, or a negative one, makes
    // std::string throw out_of_range.
    Add("substr", {StringType(), NumberType()},
        [](CallContext&, Args a) { return Make(Value::Str(a.value(0).AsString().substr(Index(a.value(1))))); });
    // A count past the end is cut to what is left, so substr(s, 2, -1) is everything from position
    // 2.
    Add("substr", {StringType(), NumberType(), NumberType()},
        [](CallContext&, Args a)
        { return Make(Value::Str(a.value(0).AsString().substr(Index(a.value(1)), Index(a.value(2))))); });
    Add("ltrim", {StringType()},
        [](CallContext&, Args a)
        {
            const std::string& s = a.value(0).AsString();
            std::size_t first = s.find_first_not_of(kWhitespace);
            return Make(Value::Str(first == std::string::npos ? std::string() : s.substr(first)));
        });
    Add("rtrim", {StringType()},
        [](CallContext&, Args a)
        {
            const std::string& s = a.value(0).AsString();
            // The index of the last character kept, hence the + 1 for a length: "ab " has 1 and
            // keeps two characters.
            std::size_t last = s.find_last_not_of(kWhitespace);
            return Make(Value::Str(last == std::string::npos ? std::string() : s.substr(0, last + 1)));
        });
    Add("trim", {StringType()},
        [](CallContext&, Args a)
        {
            const std::string& s = a.value(0).AsString();
            std::size_t first = s.find_first_not_of(kWhitespace);
            // All-blank text has to leave here, as the length below is computed from two valid
            // positions. For "  ab " they are 2 and 3, which gives a length of 2.
            if (first == std::string::npos)
                return Make(Value::Str(std::string()));
            return Make(Value::Str(s.substr(first, s.find_last_not_of(kWhitespace) - first + 1)));
        });
}

void Library::AddContainers()
{
    Add("size", {VectorType()}, [](CallContext&, Args a) { return Make(Size(a.value(0).AsVector().size())); });
    Add("size", {MapType()}, [](CallContext&, Args a) { return Make(Size(a.value(0).AsMap().size())); });
    Add("empty", {VectorType()}, [](CallContext&, Args a) { return Make(Value::Bool(a.value(0).AsVector().empty())); });
    Add("empty", {MapType()}, [](CallContext&, Args a) { return Make(Value::Bool(a.value(0).AsMap().empty())); });
    Add("clear", {VectorType()},
        [](CallContext&, Args a)
        {
            Mutable(a, 0).AsVector().clear();
            return Void();
        });
    Add("clear", {MapType()},
        [](CallContext&, Args a)
        {
            Mutable(a, 0).AsMap().clear();
            return Void();
        });
    Add("push_back", {VectorType(), AnyType()},
        [](CallContext& ctx, Args a)
        {
            auto& items = Mutable(a, 0).AsVector();
            ctx.CheckSize(items.size() + 1);
            // The vector gets a copy in a slot of its own, so later changes to the argument do not
            // show in it. The clone is finished before the insertion, so pushing a vector onto
            // itself adds a snapshot and no cycle.
            items.push_back(Ref::Make(a.value(1).Clone(ctx.CloneBudget())));
            return Void();
        });
    Add("pop_back", {VectorType()},
        [](CallContext&, Args a)
        {
            auto& items = Mutable(a, 0).AsVector();
            // pop_back on an empty std::vector is undefined, so the script gets an exception
            // instead; back and front guard themselves the same way.
            if (items.empty())
                throw std::out_of_range("pop_back of an empty vector");
            items.pop_back();
            return Void();
        });
    Add("back", {VectorType()},
        [](CallContext&, Args a)
        {
            auto& items = a.value(0).AsVector();
            if (items.empty())
                throw std::out_of_range("back of an empty vector");
            // Returns the element's own slot and not a copy, so a script can reach the stored
            // element through the result.
            return items.back();
        });
    Add("front", {VectorType()},
        [](CallContext&, Args a)
        {
            auto& items = a.value(0).AsVector();
            if (items.empty())
                throw std::out_of_range("front of an empty vector");
            return items.front();
        });
    Add("erase_at", {VectorType(), NumberType()},
        [](CallContext&, Args a)
        {
            auto& items = Mutable(a, 0).AsVector();
            // The index must lie strictly below the size, because erasing at end() is undefined.
            items.erase(items.begin() +
                        static_cast<std::ptrdiff_t>(CheckedIndex(a.value(1), items.size(), "erase_at")));
            return Void();
        });
    Add("insert_at", {VectorType(), NumberType(), AnyType()},
        [](CallContext& ctx, Args a)
        {
            auto& items = Mutable(a, 0).AsVector();
            // One more than the size is allowed, so that the end is a valid place: a vector of 3
            // accepts 0 to 3, and 3 appends.
            std::size_t at = CheckedIndex(a.value(1), items.size() + 1, "insert_at");
            ctx.CheckSize(items.size() + 1);
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(at),
                         Ref::Make(a.value(2).Clone(ctx.CloneBudget())));
            return Void();
        });
    Add("count", {MapType(), StringType()},
        [](CallContext&, Args a) { return Make(Size(a.value(0).AsMap().count(a.value(1).AsString()))); });
    // Returns the number of entries removed, so a missing key gives 0 and no error; a constant map
    // is refused by Mutable even then.
    Add("erase", {MapType(), StringType()},
        [](CallContext&, Args a) { return Make(Size(Mutable(a, 0).AsMap().erase(a.value(1).AsString()))); });
    Add("first", {PairType()}, [](CallContext&, Args a) { return Make(Value::Str(a.value(0).AsPair().first)); });
    // The value comes back as the slot held in the pair, whereas first makes a new string from the
    // key.
    Add("second", {PairType()}, [](CallContext&, Args a) { return a.value(0).AsPair().second; });
}

// Calls visit with each element of a vector, map (as pairs) or string (as chars) until it returns false. The elements
// are taken first, so a callback that changes the container changes no round; a string's chars and a map's pairs are
// made one at a time, and the host's interrupt check runs now and then, so a long range neither piles up nor holds
// up a stop.
template <typename Visit> void ForEachElement(CallContext& ctx, const Value& container, Visit visit)
{
    std::size_t rounds = 0;
    // Runs before each visit, so a stop is noticed even if the callback itself never checks for
    // one.
    auto pace = [&] { ctx.CheckInterruptNowAndThen(rounds); };
    switch (container.kind())
    {
    case Kind::Vector:
    {
        // Copies the slots, not the values: a callback can still change an element of the
        // container, but adding or removing elements does not disturb the walk.
        std::vector<Ref> items = container.AsVector();
        for (Ref& item : items)
        {
            pace();
            if (!visit(item))
                return;
        }
        return;
    }
    case Kind::Map:
    {
        // Keys are copied and value slots shared, so an entry erased by the callback stays alive
        // until its round is over.
        std::vector<std::pair<std::string, Ref>> entries(container.AsMap().begin(), container.AsMap().end());
        for (auto& [key, item] : entries)
        {
            pace();
            Ref pair = Ref::Make(Value::MakePair(key, item));
            if (!visit(pair))
                return;
        }
        return;
    }
    case Kind::String:
    {
        const std::string text = container.AsString();
        for (char c : text)
        {
            pace();
            // Each character gets a new slot, so assigning to it in a callback leaves the string
            // unchanged.
            Ref character = Ref::Make(Value::Of(c));
            if (!visit(character))
                return;
        }
        return;
    }
    default:
        // Callers declare the range parameter as any type, which makes this the place where a
        // number or a function passed as a range is turned down.
        throw std::invalid_argument("a value of type " + container.TypeName() + " is no range");
    }
}

// A copy of an element for a new vector, within the engine's limits.
void PushCopy(CallContext& ctx, Value& vector, const Value& item)
{
    // The vector argument must hold a vector. Its new size is checked before the item is cloned,
    // so a refused item costs no copy.
    ctx.CheckSize(vector.AsVector().size() + 1);
    vector.AsVector().push_back(Ref::Make(item.Clone(ctx.CloneBudget())));
}

void Library::AddPrelude()
{
    Interpreter& interp = m_interp;
    // Vectors, maps and strings are all ranges, and no single ParamType in use covers just those
    // three; ForEachElement sorts out the rest.
    const ParamType range = AnyType();
    // The comparison is the script's own operator, so anything it can compare will do. The chosen
    // argument's slot is returned, not a copy, and equal arguments give the second, as in min.
    Add("max", {AnyType(), AnyType()},
        [&interp](CallContext&, Args a)
        { return interp.BinaryOp(Op::Gt, a.value(0), a.value(1)).AsBool() ? a[0] : a[1]; });
    Add("min", {AnyType(), AnyType()},
        [&interp](CallContext&, Args a)
        { return interp.BinaryOp(Op::Lt, a.value(0), a.value(1)).AsBool() ? a[0] : a[1]; });
    Add("even", {NumberType()},
        [&interp](CallContext&, Args a)
        { return Make(Value::Bool(interp.BinaryOp(Op::Mod, a.value(0), Value::Of(2)).AsNumber().IsZero())); });
    // Tests for a remainder other than zero instead of one equal to 1, so that a remainder of -1
    // from a negative number counts as odd.
    Add("odd", {NumberType()},
        [&interp](CallContext&, Args a)
        { return Make(Value::Bool(!interp.BinaryOp(Op::Mod, a.value(0), Value::Of(2)).AsNumber().IsZero())); });
    Add("for_each", {range, FunctionType()},
        [](CallContext& ctx, Args a)
        {
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               // The element's slot itself is passed, so for a vector the function
                               // can work on the stored element; its return value is ignored.
                               std::vector<Ref> args{item};
                               ctx.CallValue(a.value(1), args);
                               return true;
                           });
            return Void();
        });
    Add("map", {range, FunctionType()},
        [](CallContext& ctx, Args a)
        {
            Value result = Value::NewVector();
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               std::vector<Ref> args{item};
                               Ref mapped = ctx.CallValue(a.value(1), args);
                               // The result is copied because the function may return its own
                               // argument, and the new vector must not share slots with the
                               // source.
                               PushCopy(ctx, result, mapped->value);
                               return true;
                           });
            return Make(std::move(result));
        });
    Add("filter", {range, FunctionType()},
        [](CallContext& ctx, Args a)
        {
            Value result = Value::NewVector();
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               std::vector<Ref> args{item};
                               Ref keep = ctx.CallValue(a.value(1), args);
                               // Only a real bool is accepted; a function that returns 1 or 0
                               // raises an error instead of being read as true or false.
                               if (!keep->value.Is(Kind::Bool))
                                   throw std::invalid_argument("filter's function must return a bool");
                               if (keep->value.AsBool())
                                   PushCopy(ctx, result, item->value);
                               return true;
                           });
            return Make(std::move(result));
        });
    Add("foldl", {range, FunctionType(), AnyType()},
        [](CallContext& ctx, Args a)
        {
            // Starts as the caller's own slot, which is what an empty range returns. The function
            // gets the accumulated value first: subtracting over 1, 2, 3 from 10 gives ((10 - 1) -
            // 2) - 3 = 4.
            Ref accumulated = a[2];
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               std::vector<Ref> args{accumulated, item};
                               accumulated = ctx.CallValue(a.value(1), args);
                               return true;
                           });
            return accumulated;
        });
    Add("sum", {range},
        [&interp](CallContext& ctx, Args a)
        {
            // The double start value makes an empty range sum to 0.0 and brings integer elements
            // into floating-point arithmetic.
            Value total = Value::Of(0.0);
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               total = interp.BinaryOp(Op::Add, total, item->value);
                               return true;
                           });
            return Make(total);
        });
    Add("product", {range},
        [&interp](CallContext& ctx, Args a)
        {
            // One is the neutral start for a product, so an empty range gives 1.0.
            Value total = Value::Of(1.0);
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               total = interp.BinaryOp(Op::Mul, total, item->value);
                               return true;
                           });
            return Make(total);
        });
    Add("join", {range, StringType()},
        [](CallContext& ctx, Args a)
        {
            std::string text;
            // A flag and not a test for empty text, since the first element may itself be empty:
            // "" and "a" joined by "," must give ",a".
            bool first = true;
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               if (!first)
                                   text += a.value(1).AsString();
                               first = false;
                               text += ctx.ToText(item->value);
                               // Checked after every element, so a long join is stopped while it
                               // grows and not only at the end.
                               ctx.CheckSize(text.size());
                               return true;
                           });
            return Make(Value::Str(std::move(text)));
        });
    Add("reverse", {StringType()},
        [](CallContext&, Args a)
        {
            std::string s = a.value(0).AsString();
            std::reverse(s.begin(), s.end());
            return Make(Value::Str(std::move(s)));
        });
    Add("reverse", {VectorType()},
        [](CallContext& ctx, Args a)
        {
            // Reversing a clone leaves the argument in its order, and allows constant vectors.
            Value copy = a.value(0).Clone(ctx.CloneBudget());
            std::reverse(copy.AsVector().begin(), copy.AsVector().end());
            return Make(std::move(copy));
        });
    Add("take", {range, NumberType()},
        [](CallContext& ctx, Args a)
        {
            Value result = Value::NewVector();
            const std::size_t n = Index(a.value(1));
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               // Tested before copying, so a count of 0 copies nothing. Returning
                               // false ends the walk in the round after the last element taken.
                               if (result.AsVector().size() >= n)
                                   return false;
                               PushCopy(ctx, result, item->value);
                               return true;
                           });
            return Make(std::move(result));
        });
    Add("drop", {range, NumberType()},
        [](CallContext& ctx, Args a)
        {
            Value result = Value::NewVector();
            const std::size_t n = Index(a.value(1));
            std::size_t seen = 0;
            ForEachElement(ctx, a.value(0),
                           [&](Ref& item)
                           {
                               // seen holds the number of earlier elements: with n = 2 the rounds
                               // 0 and 1 are skipped and round 2 is the first one copied.
                               if (seen++ >= n)
                                   PushCopy(ctx, result, item->value);
                               return true;
                           });
            return Make(std::move(result));
        });
    Add("generate_range", {NumberType(), NumberType()},
        [&interp](CallContext&, Args a) { return Make(interp.GenerateRange(a.value(0), a.value(1))); });
    Add("concat", {VectorType(), VectorType()},
        [](CallContext& ctx, Args a)
        {
            // The combined size is checked once before anything is cloned, which is why the loop
            // below needs no check of its own.
            ctx.CheckSize(a.value(0).AsVector().size() + a.value(1).AsVector().size());
            Value result = a.value(0).Clone(ctx.CloneBudget());
            for (const Ref& item : a.value(1).AsVector())
                result.AsVector().push_back(Ref::Make(item->value.Clone(ctx.CloneBudget())));
            return Make(std::move(result));
        });
    // Builds a vector of exactly two elements, both copies, so neither argument is tied to the
    // result.
    Add("collate", {AnyType(), AnyType()},
        [](CallContext& ctx, Args a)
        {
            Value result = Value::NewVector();
            result.AsVector().push_back(Ref::Make(a.value(0).Clone(ctx.CloneBudget())));
            result.AsVector().push_back(Ref::Make(a.value(1).Clone(ctx.CloneBudget())));
            return Make(std::move(result));
        });
}

} // namespace

void AddStandardLibrary(Interpreter& interpreter)
{
    struct Named
    {
        const char* name;
        ParamType type;
    };
    // Type names beyond the plain number types: exception and runtime_error both mean the Error
    // kind, Object accepts any value, and the sized integers map to the same types as in
    // AddConversions.
    const Named names[] = {
        {"string", StringType()},
        {"bool", ParamType::OfKind(Kind::Bool)},
        {"Vector", VectorType()},
        {"Map", MapType()},
        {"Map_Pair", PairType()},
        {"Function", FunctionType()},
        {"Object", AnyType()},
        {"exception", ParamType::OfKind(Kind::Error)},
        {"runtime_error", ParamType::OfKind(Kind::Error)},
        {"int32_t", ParamType::OfNumber(NumType::Int)},
        {"uint32_t", ParamType::OfNumber(NumType::UInt)},
        {"int64_t", ParamType::OfNumber(NumType::Long)},
        {"uint64_t", ParamType::OfNumber(NumType::ULong)},
        {"size_t", ParamType::OfNumber(NumType::ULong)},
    };
    for (const Named& named : names)
        interpreter.m_typeNames[named.name] = named.type;
    // Walks the enumeration by number, which relies on its values running without gaps from 0 and
    // on Double being the last; a type placed after Double would get no name.
    for (int t = 0; t <= static_cast<int>(NumType::Double); ++t)
        interpreter.m_typeNames[NumTypeName(static_cast<NumType>(t))] = ParamType::OfNumber(static_cast<NumType>(t));
    Library(interpreter).AddAll();
}

} // namespace brelam::kova::script
