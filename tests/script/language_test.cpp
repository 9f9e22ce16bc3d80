// The language as its reference documents it: each case is a program and its result ("type:text") or the
// error it must raise ("error:" and a part of the reason).

#include "platform/script/ScriptEngine.h"

#include <gtest/gtest.h>

using namespace brelam::kova::script;

namespace
{

// Runs short programs and compares what each one gives, written as text, with a table. Outcome
// evaluates a program in an engine of its own and turns the result into "type:text", or a
// ScriptError into "error:reason"; RunTable calls it for each row and matches the two texts.
// Because the type is part of the text, a row fixes the result type as well as the value. No row
// can see the variables or functions of another.
struct Case
{
    const char* program;
    const char* expected;
};

std::string Outcome(const char* program)
{
    ScriptEngine engine;
    // Discards what programs print, so that rows which call print are judged by their result
    // alone.
    engine.SetOutput([](const std::string&) {});
    try
    {
        Value value = engine.Eval(program);
        // An undefined value is not passed to ToText; its text is left empty, so the row reads
        // "undefined:".
        return value.TypeName() + ":" + (value.IsUndef() ? std::string() : engine.ToText(value));
    }
    catch (const ScriptError& e)
    {
        // Uses the bare reason, without name and position, so a row need not say where in the
        // program the fault lies.
        return "error:" + e.Reason();
    }
}

void RunTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        std::string outcome = Outcome(c.program);
        std::string expected = c.expected;
        // rfind with position 0 tests for a prefix. Values must match exactly; for an error the
        // part after the six characters of "error:" need only occur in the reason, so
        // "error:substr" accepts any reason that mentions substr.
        if (expected.rfind("error:", 0) == 0)
            EXPECT_TRUE(outcome.rfind("error:", 0) == 0 && outcome.find(expected.substr(6)) != std::string::npos)
                << c.program << "\n  gave " << outcome << "\n  want " << expected;
        else
            EXPECT_EQ(outcome, expected) << c.program;
    }
}

} // namespace

// Integer results wrap as the machine's do: 3000000000u twice is 6000000000, less 4294967296 gives
// 1705032704. An int meeting an unsigned operand is converted first, so -1 < 1u compares
// 4294967295 with 1 and is false.
TEST(ScriptLanguage_Numbers, FollowCxxArithmetic)
{
    // A shift count is reduced to the width of the left operand, which also sets the result type:
    // for an int, 40 becomes 8 and gives 256, 32 becomes 0, and -1 becomes 31. A long keeps all 40
    // places. Division by zero is an error for integers, also in /= and %= and for char, while a
    // double gives inf. A hexadecimal literal too big for int becomes unsigned, a decimal one
    // long.
    RunTable({
        {"7 / 2", "int:3"},
        {"-7 / 2", "int:-3"},
        {"7 % 3", "int:1"},
        {"7.0 / 2", "double:3.5"},
        {"1 + 2 * 3", "int:7"},
        {"(1 + 2) * 3", "int:9"},
        {"2 - 3 - 4", "int:-5"},
        {"-2 * 3", "int:-6"},
        {"1u - 2", "unsigned_int:4294967295"},
        {"0xFF", "int:255"},
        {"0xFFFFFFFF", "unsigned_int:4294967295"},
        {"10000000000", "long:10000000000"},
        {"3ll", "long_long:3"},
        {"3ul", "unsigned_long:3"},
        {"1.5f", "float:1.5"},
        {"1e3", "double:1000"},
        {".5 + 1", "double:1.5"},
        {"3.5.to_string() + \"bob\"", "string:3.5bob"},
        {"\"4\".to_int() + 4", "int:8"},
        {"0b101", "int:5"},
        {"017", "int:15"},
        {"2147483647 + 1", "int:-2147483648"},
        {"1 / 0", "error:divide by zero"},
        {"5 % 0", "error:divide by zero"},
        {"var i = 4; i /= 0", "error:divide by zero"},
        {"var i = 4u; i %= 0", "error:divide by zero"},
        {"var c = 'a'; c /= '\\0'", "error:divide by zero"},
        {"1.0 / 0", "double:inf"},
        {"1 << 4", "int:16"},
        {"1 << 40", "int:256"},
        {"1 << 32", "int:1"},
        {"1l << 40", "long:1099511627776"},
        {"1 << 40l", "int:256"},
        {"1 >> -1", "int:0"},
        {"-16 >> 2", "int:-4"},
        {"0xF0 | 0x0F", "int:255"},
        {"6 & 3", "int:2"},
        {"6 ^ 3", "int:5"},
        {"~0", "int:-1"},
        {"1.5 % 2", "error:floating-point"},
        {"-1 < 1u", "bool:false"},
        {"1 == 1.0", "bool:true"},
        {"'a'", "char:a"},
        {"'a' + 1", "int:98"},
        {"'\\n' == 10", "bool:true"},
        {"1 + 2.5f", "float:3.5"},
        {"3000000000u + 3000000000u", "unsigned_int:1705032704"},
        {"1 + /* a comment */ 2 // and another", "int:3"},
    });
}

// Conditions take only bool: an int is refused in if and in &&, and there is no notion of a
// nonzero number being true. The operands that divide by zero sit behind || and &&, so these rows
// pass only if the right side is never run.
TEST(ScriptLanguage_Operators, KeepPrecedenceAndTypes)
{
    // 1 | 2 ^ 3 & 4 groups as 1 | (2 ^ (3 & 4)): 3 & 4 is 0, 2 ^ 0 is 2, and 1 | 2 is 3. An
    // operator between backticks is a function value, which can be called or passed on like any
    // other.
    RunTable({
        {"3 > 2 && 2 > 1", "bool:true"},
        {"true || (1 / 0 == 0)", "bool:true"},
        {"false && (1 / 0 == 0)", "bool:false"},
        {"!true", "bool:false"},
        {"1 < 2 == true", "bool:true"},
        {"1 + 2 << 1", "int:6"},
        {"1 | 2 ^ 3 & 4", "int:3"},
        {"1 < 2 ? \"a\" : \"b\"", "string:a"},
        {"false ? 1 : true ? 2 : 3", "int:2"},
        {"1 && true", "error:condition not boolean"},
        {"if (1) { 2 }", "error:condition not boolean"},
        {"\"ab\" + \"cd\"", "string:abcd"},
        {"\"a\" + 1", "error:Error with function dispatch for function '+'"},
        {"\"abc\" < \"abd\"", "bool:true"},
        {"\"abc\" == \"abc\"", "bool:true"},
        {"1 == \"1\"", "error:Error with function dispatch for function '=='"},
        {"`+`(1, 4)", "int:5"},
        {"def callfunc(f, l, r) { return f(l, r); } callfunc(`*`, 3, 2)", "int:6"},
    });
}

// A failed find gives the largest unsigned 64-bit number, and an int compared with it is converted
// to unsigned. So == -1 detects a miss, while < 0 is never true and >= 0 holds even for a miss.
// Adding 1 wraps to 0.
TEST(ScriptLanguage_Strings, InterpolateEscapeAndUseStringMethods)
{
    // Only a dollar sign directly before a brace starts an interpolation, so "$${4+5}" keeps the
    // first dollar and gives "$9", and a space or a backslash prevents it. With += a number is
    // appended as the character of that code, 67.9 cut to 67 for 'C', but a bool is refused, and a
    // plain + of string and int is an error.
    RunTable({
        {"var x = 5; \"x=${x + 1}!\"", "string:x=6!"},
        {"\"${1}${2}\"", "string:12"},
        {"\"\\${x}\"", "string:${x}"},
        {"\"$${4+5}\"", "string:$9"},
        {"\"$ {4 + 5}\"", "string:$ {4 + 5}"},
        {"\"a\\tb\" == \"a\" + '\\t' + \"b\"", "bool:true"},
        {"\"q\\\"q\"", "string:q\"q"},
        {"\"\\x41\\u00e9\"", "string:A\xc3\xa9"},
        {"\"hello\".size()", "unsigned_long:5"},
        {"size(\"hello\")", "unsigned_long:5"},
        {"\"hello\".size", "unsigned_long:5"},
        {"\"hello\".length()", "unsigned_long:5"},
        {"\"abc\".size() - 4", "unsigned_long:18446744073709551615"},
        {"\"hello\".substr(1, 3)", "string:ell"},
        {"\"hello\".substr(2)", "string:llo"},
        {"\"abc\".substr(5)", "error:substr"},
        {"\"hello\".find(\"l\")", "unsigned_long:2"},
        {"\"hello\".rfind(\"l\")", "unsigned_long:3"},
        {"\"hello\".find(\"z\")", "unsigned_long:18446744073709551615"},
        {"\"hello\".find(\"z\") < 0", "bool:false"},
        {"\"hello\".find(\"z\") >= 0", "bool:true"},
        {"\"hello\".find(\"z\") == -1", "bool:true"},
        {"\"hello\".find(\"z\") + 1", "unsigned_long:0"},
        {"\"hello\".rfind(\"z\") != -1", "bool:false"},
        {"\"hello\".substr(\"hello\".find(\"l\") + 1)", "string:lo"},
        {"find(\"abab\", \"ab\", 1)", "unsigned_long:2"},
        {"find(\"abab\", \"ab\", -1)", "unsigned_long:18446744073709551615"},
        {"find_first_of(\"abab\", \"bec\")", "unsigned_long:1"},
        {"find_last_of(\"abab\", \"bec\")", "unsigned_long:3"},
        {"find_first_not_of(\"abcd\", \"fec\")", "unsigned_long:0"},
        {"find_last_not_of(\"abcd\", \"fec\")", "unsigned_long:3"},
        {"find_first_not_of(\"aaa\", \"a\")", "unsigned_long:18446744073709551615"},
        {"\"hello\"[1]", "char:e"},
        {"\"hello\"[9]", "error:out of range"},
        {"var s = \"abc\"; s[0] = 'X'; s", "string:Xbc"},
        {"trim(\"  bob  \") + \"|\"", "string:bob|"},
        {"ltrim(\"  bob\")", "string:bob"},
        {"rtrim(\"bob  \") + \"|\"", "string:bob|"},
        {"\"x\".empty()", "bool:false"},
        {"var s = \"a\"; s += \"b\"; s += 'c'; s.push_back('d'); s", "string:abcd"},
        {"var s = \"a\"; s += 65; s += 66u; s += 67.9; s", "string:aABC"},
        {"var s = \"a\"; s += true", "error:Error with function dispatch for function '+='"},
        {"var s = \"abc\"; s.clear(); s.empty()", "bool:true"},
        {"\"abc\"", "string:abc"},
        {"\"abc", "error:Unclosed quoted string"},
        {"'ab'", "error:1 character"},
    });
}

TEST(ScriptLanguage_Variables, DeclareAssignAndScope)
{
    // Plain = copies, even a whole vector, while := and a declaration with & make two names for
    // one value. A newline ends a statement, so "++i" on its own line applies to the i after it;
    // two declarations on one line need a semicolon. Naming a global again keeps it, which lets a
    // script declare it and then test whether it was ever set.
    RunTable({
        {"var i = 1; i = 2.7; i", "int:2"},
        {"var i = 1; i += 0.5; i", "int:1"},
        {"var i = 3; i *= 0.5; i", "int:1"},
        {"var d = 1.5; d = 2; d", "double:2"},
        {"var x; x = \"s\"; x", "string:s"},
        {"var x; x", "undefined:"},
        {"var x = 1; x = \"s\"", "error:Mismatched types in equation"},
        {"auto y = 4; y", "int:4"},
        {"var i = 0; ++i; ++i; i", "int:2"},
        {"var i = 5; --i", "int:4"},
        {"var a = [1, 2]; var b = a; b.push_back(3); a.size()", "unsigned_long:2"},
        {"var a = [1, 2]; var &b = a; b.push_back(3); a.size()", "unsigned_long:3"},
        {"var a = 1; var b := a; b = 5; a", "int:5"},
        {"var k = 5; var l := k; l = 6; k", "int:6"},
        {"var k = 5; auto &m = k; m = 7; k", "int:7"},
        {"GLOBAL g2; if (g2.is_var_undef()) { g2 = 4; } g2", "int:4"},
        {"var v = [1, 2, 3u, 4ll, \"16\", `+`]; v.size()", "unsigned_long:6"},
        {"global g = 1; def f() { g + 1 } f()", "int:2"},
        {"GLOBAL g = 1; GLOBAL g = 2; g", "int:2"},
        {"var x = 1; def f() { x } f()", "error:Can not find object: x"},
        {"{ var inner = 1 } inner", "error:Can not find object: inner"},
        {"var x = 1; { var x = 2 } x", "int:1"},
        {"x", "error:Can not find object: x"},
        {"1 = 2", "error:cannot assign to constant value"},
        {"var i = 0\n++i\ni", "int:1"},
        {"var a = 1\nvar b = 2\na + b", "int:3"},
        {"var a = 1\r\nvar b = 2\r\na + b", "int:3"},
        {"\xEF\xBB\xBFvar a = 1; a", "int:1"},
        {"var = 5", "error:Expected a name"},
        {"1 +", "error:Unexpected end of script"},
        {"(1 + 2", "error:Missing ')'"},
        {"var a = 1 var b = 2", "error:expected the end of the statement"},
    });
}

// The loop variable stands for the element itself and not for a copy: assigning to x changes the
// vector, and assigning to p.second changes the map. Indexing works the same way, so
// v[0].push_back reaches the inner vector.
TEST(ScriptLanguage_Containers, VectorsMapsAndRanges)
{
    // size() is unsigned, so 3 - 4 is a huge number and greater than 0. Ranges include both ends.
    // sum and product give a double even for ints, while foldl from an int 0 stays int. In the
    // last row the lambda changes total without a capture list, which a def could not do with a
    // variable outside it.
    RunTable({
        {"[1, 2, 3].size()", "unsigned_long:3"},
        {"[1, 2, 3].size() - 4 > 0", "bool:true"},
        {"var v = [1, 2, 3]; v[1] = 5; v", "Vector:[1, 5, 3]"},
        {"var v = [1, 2, 3]; v.pop_back(); v.back()", "int:2"},
        {"[1, 2, 3][5]", "error:out of range"},
        {"var v = [1, 2]; v.insert_at(0, 0); v.erase_at(2); v", "Vector:[0, 1]"},
        {"var v = [1, \"a\", 2.5]; v", "Vector:[1, a, 2.5]"},
        {"var v = []; v.push_back([1]); v[0].push_back(2); v", "Vector:[[1, 2]]"},
        {"[1..5]", "Vector:[1, 2, 3, 4, 5]"},
        {"var m = [\"a\": 1, \"b\": 2]; m", "Map:[<a, 1>, <b, 2>]"},
        {"to_string([\"k\": [1, 2], \"l\": [\"m\": \"n\"]])", "string:[<k, [1, 2]>, <l, [<m, n>]>]"},
        {"var s = \"\"; for (p : [\"a\": 1]) { s = to_string(p) } s", "string:<a, 1>"},
        {"var m = [\"a\": 1]; m[\"b\"] = 5; m.size()", "unsigned_long:2"},
        {"var m = [\"a\": 1]; m.count(\"a\") + m.count(\"c\")", "unsigned_long:1"},
        {"var m = [\"a\": 1]; m.erase(\"a\"); m.empty()", "bool:true"},
        {"var m = Map(); m[\"k\"] = \"v\"; m[\"k\"]", "string:v"},
        {"var m = [\"a\": 1, \"b\": 2]; var s = 0; for (p : m) { s += p.second } s", "int:3"},
        {"var m = [\"a\": 1]; for (p : m) { p.second = 7 } m[\"a\"]", "int:7"},
        {"var v = [1, 2, 3]; for (x : v) { x = x * 10 } v", "Vector:[10, 20, 30]"},
        {"to_string([1, 2])", "string:[1, 2]"},
        {"join([1, 2, 3], \"*\")", "string:1*2*3"},
        {"reverse([1, 2, 3])", "Vector:[3, 2, 1]"},
        {"concat([1], [2, 3])", "Vector:[1, 2, 3]"},
        {"take([1, 2, 3, 4], 2)", "Vector:[1, 2]"},
        {"drop([1, 2, 3, 4], 2)", "Vector:[3, 4]"},
        {"generate_range(1, 3)", "Vector:[1, 2, 3]"},
        {"map([1, 2, 3], fun(x) { x * 2 })", "Vector:[2, 4, 6]"},
        {"filter([1, 2, 3, 4], odd)", "Vector:[1, 3]"},
        {"foldl([1, 2, 3, 4], `+`, 0)", "int:10"},
        {"sum([1, 2, 3, 4])", "double:10"},
        {"product([1, 2, 3, 4])", "double:24"},
        {"var total = 0; for_each([1, 2, 3], fun(x) { total += x }); total", "int:6"},
    });
}

// A switch falls through as in C++: the value 2 enters at the second case, runs on into the third
// and stops at its break, giving "bc" without the default's "d".
TEST(ScriptLanguage_Control, LoopsBranchesAndSwitch)
{
    // The while loop leaves at i = 11 and skips even numbers, so it adds 1 + 3 + 5 + 7 + 9 = 25.
    // An if that takes no branch has the result void, not false or undefined.
    RunTable({
        {"var s = 0; for (var i = 0; i < 5; ++i) { s += i } s", "int:10"},
        {"var s = 0; for (x : [1, 2, 3]) { s += x } s", "int:6"},
        {"var s = 0; for (auto x : [1, 2, 3]) { s += x } s", "int:6"},
        {"var s = \"\"; for (c : \"abc\") { s = to_string(c) + s } s", "string:cba"},
        {"var s = 0; var i = 0; while (true) { ++i; if (i > 10) { break } if (i % 2 == 0) { continue } s += i } s",
         "int:25"},
        {"var n = 0; do { ++n } while (n < 3); n", "int:3"},
        {"if (1 > 2) { 1 } else if (2 > 1) { 2 } else { 3 }", "int:2"},
        {"if (false) { 1 }", "void:"},
        {"var r = \"\"; switch (2) { case (1) { r += \"a\" } case (2) { r += \"b\" } case (3) { r += \"c\"; break } "
         "default { r += \"d\" } } r",
         "string:bc"},
        {"var r = \"\"; switch (9) { case (1) { r += \"a\" } default { r += \"d\" } } r", "string:d"},
        {"for (x : 5) { }", "error:Can not iterate"},
        {"class A { }", "error:not supported"},
    });
}

// Definitions of one name with different parameter types or guards stand side by side, and the
// call picks the one that fits. With the same signature and no guard the later one replaces the
// earlier. If no guard holds, the call is an error.
TEST(ScriptLanguage_Functions, DefGuardsOverloadsLambdasAndMethods)
{
    // Arguments and captures are passed by reference, so bump(n) leaves n at 2 and the lambda that
    // sets a changes the outer variable. The script's size(x) does not displace the built-in one
    // for strings: 3 from "abc" plus 42 for the int gives 45. bind fills the given places, leaving
    // _ open, so `-` bound to 10 and called with 3 gives 7.
    RunTable({
        {"def add(x, y) { x + y } add(2, 3)", "int:5"},
        {"def add(x, y) { return x + y; } add(2, 3)", "int:5"},
        {"def f(x) : x < 10 { \"small\" } def f(x) : x >= 10 { \"big\" } f(5) + f(12)", "string:smallbig"},
        {"def f(x) : x < 10 { 1 } f(20)", "error:Guard evaluation failed"},
        {"def f(int x) { \"int\" } def f(string x) { \"string\" } f(1) + f(\"a\")", "string:intstring"},
        {"def f(int x) { 1 } f(\"a\")", "error:Error with function dispatch for function 'f'"},
        {"def f(x) { 1 } def f(x) { 2 } f(0)", "int:2"},
        {"def size(x) { 42 } size(\"abc\") + size(7)", "unsigned_long:45"},
        {"var l = fun(x) { x * 15 }; l(2)", "int:30"},
        {"var a = 13; var m = fun[a](x) { x * a }; m(3)", "int:39"},
        {"var a = 1; var m = fun[a]() { a = 5 }; m(); a", "int:5"},
        {"fun(x) { x + 1 }(1)", "int:2"},
        {"auto bob = [](x) { x + 1 }; bob(3)", "int:4"},
        {"var a = 2; var f = [a](x) { x * a }; f(4)", "int:8"},
        {"[1, 2](0)", "error:not a function"},
        {"var n = bind(fun(x, y) { x * y; }, _, 10); n(2)", "int:20"},
        {"var f = bind(`-`, 10); f(3)", "int:7"},
        {"def string::twice() { this + this } \"ab\".twice()", "string:abab"},
        {"def add(string s, int y) { s + to_string(y) } \"a\".add(1) + add(\"b\", 2)", "string:a1b2"},
        {"def fact(n) { if (n <= 1) { return 1 } return n * fact(n - 1) } fact(10)", "int:3628800"},
        {"def inc(v) { v.push_back(1) } var v = []; inc(v); inc(v); v.size()", "unsigned_long:2"},
        {"def bump(x) { x += 1 } var n = 1; bump(n); n", "int:2"},
        {"def bump(x) { x += 1 } bump(1)", "int:2"},
        {"var p = print; p(1)", "void:"},
        {"def f() { return } f()", "void:"},
        {"nosuch(1)", "error:Can not find object: nosuch"},
        {"def f(x, y) { x } f(1)", "error:Error with function dispatch"},
        {"def f() { f() } f()", "error:nested too deeply"},
    });
}

// The engine's own faults can be caught like thrown values. A catch applies only if its type fits
// and its guard holds: 5 > 10 is false, so the error goes on to the next catch or, without one, to
// the host.
TEST(ScriptLanguage_Exceptions, TryCatchFinallyThrow)
{
    // The inner finally runs before the outer catch, hence "fc". A finally block does not replace
    // a pending return: the function still gives 1 although print ran after it.
    RunTable({
        {"try { throw(1) } catch (e) { e + 1 }", "int:2"},
        {"try { throw(\"x\") } catch (int e) { 1 } catch (string e) { 2 }", "int:2"},
        {"var r = 0; try { r = 1 } finally { r = 2 } r", "int:2"},
        {"try { 1 / 0 } catch (e) { e.what() }", "string:Arithmetic error: divide by zero"},
        {"try { nosuch() } catch (e) { e.what() }", "string:Can not find object: nosuch"},
        {"try { throw(runtime_error(\"bad\")) } catch (e) { e.what() }", "string:bad"},
        {"try { throw(5) } catch (e) : e > 10 { 1 }", "error:5"},
        {"try { throw(5) } catch (e) : e > 10 { 1 } catch { 2 }", "int:2"},
        {"var r = \"\"; try { try { throw(1) } finally { r += \"f\" } } catch (e) { r += \"c\" } r", "string:fc"},
        {"def f() { try { return 1 } finally { print(\"x\") } } f()", "int:1"},
        {"throw(42)", "error:42"},
        {"throw(\"plain text\")", "error:plain text"},
    });
}

// Reading a number from text never fails: leading blanks are skipped, reading stops at the first
// character that does not belong, and text without a number gives 0. Values out of range stop at
// the nearest int, unlike arithmetic, where 2147483647 + 1 wraps.
TEST(ScriptLanguage_StandardFunctions, ConvertAndPrint)
{
    // Text from a double is rounded: 0.1 + 0.2 is slightly more than 0.3 in binary but prints as
    // 0.3, and 1.0 prints as 1. The last three names are not bound at all, so they fail in lookup
    // as a misspelt name would, before their argument matters.
    RunTable({
        {"to_string(3.5)", "string:3.5"},
        {"to_string(1.0)", "string:1"},
        {"to_string(0.1 + 0.2)", "string:0.3"},
        {"to_string(true)", "string:true"},
        {"to_string('c')", "string:c"},
        {"to_int(\"42\")", "int:42"},
        {"to_int(\" 7x\")", "int:7"},
        {"to_int(\"-3\")", "int:-3"},
        {"to_int(\"abc\")", "int:0"},
        {"to_int(\"\")", "int:0"},
        {"to_int(\"99999999999\")", "int:2147483647"},
        {"to_int(\"-99999999999\")", "int:-2147483648"},
        {"to_unsigned_int(\"-1\")", "unsigned_int:4294967295"},
        {"to_double(\"x\")", "double:0"},
        {"to_char(\" A\")", "char:A"},
        {"to_double(\"1.5\")", "double:1.5"},
        {"to_int(3.9)", "int:3"},
        {"to_unsigned_int(\"7\")", "unsigned_int:7"},
        {"int(2.5)", "int:2"},
        {"double(2)", "double:2"},
        {"max(4, 10)", "int:10"},
        {"min(4, 10)", "int:4"},
        {"even(4)", "bool:true"},
        {"odd(4)", "bool:false"},
        {"type_name(1u)", "string:unsigned_int"},
        {"is_type(\"a\", \"string\")", "bool:true"},
        {"eval(\"4 + 5\")", "int:9"},
        {"load_module(\"x\")", "error:Can not find object: load_module"},
        {"eval_file(\"/etc/passwd\")", "error:Can not find object: eval_file"},
        {"use(\"x.chai\")", "error:Can not find object: use"},
    });
}
