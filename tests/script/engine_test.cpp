// The engine as a host uses it: host functions and their overloads, bound variables, errors with positions,
// interruption, limits on hostile scripts, state save and restore, one engine per thread.

#include "platform/script/ScriptEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace brelam::kova::script;

namespace
{

// Drives a ScriptEngine the way a host program does: registers functions and variables, evaluates
// script text, and checks the value, error or data count that comes back. A shared Record plays
// the host object, so that a test can read in C++ what a script wrote through the registered
// functions. The tests that stop a script install a check that throws a local Interrupted type;
// since it is no ScriptError, the catch clause reached tells how the run ended. Limits are set on
// an engine before its Eval, and the table tests turn every ending into one outcome text to
// compare.
struct Record
{
    std::map<int, std::string> texts;
    std::map<int, unsigned> numbers;
};

// A host type with two overloads told apart by argument type, as an element setter has.
void AddRecordFunctions(ScriptEngine& engine)
{
    // The name given here is the one dispatch errors print for a Record argument; the overload
    // test looks for "(Record, int, bool)".
    engine.AddTypeName(typeid(Record), "Record");
    engine.Add("setTag", [](Record& r, int tag, const std::string& text) { r.texts[tag] = text; });
    engine.Add("setTag", [](Record& r, int tag, unsigned number) { r.numbers[tag] = number; });
    // The count comes first because operator[] on a map would insert an empty text for a tag that
    // is only being read.
    engine.Add("getTag", [](Record& r, int tag) { return r.texts.count(tag) ? r.texts[tag] : std::string(); });
    // std::string::substr throws when the start lies past the end, so the size is tested first: 2
    // on "ABCDEF" gives "CDEF", 10 gives an empty string.
    engine.Add("trim_left", [](const std::string& s, std::uint64_t n) { return n < s.size() ? s.substr(n) : ""; });
    // The body has no return statement, so without the explicit type the lambda would be deduced
    // as returning void.
    engine.Add("fail", [](const std::string& why) -> int { throw std::runtime_error(why); });
}

} // namespace

TEST(ScriptEngine_Host, OverloadsPickedByArgumentType)
{
    ScriptEngine engine;
    AddRecordFunctions(engine);
    auto record = std::make_shared<Record>();
    // The test keeps its own shared_ptr to the record, so the checks below see the script's
    // changes directly, without asking the engine.
    engine.SetVariable("rec", MakeObject(engine, record));
    // No overload takes an int as third argument, so 512 has to convert to unsigned, while "text"
    // and 7u match exactly. The calls also mix the function form with the method form, which must
    // reach the same overloads.
    engine.Eval("setTag(rec, 1, \"text\"); rec.setTag(2, 512); setTag(rec, 3, 7u)");
    EXPECT_EQ(record->texts[1], "text");
    EXPECT_EQ(record->numbers[2], 512u);
    EXPECT_EQ(record->numbers[3], 7u);
    EXPECT_EQ(engine.Eval("getTag(rec, 1) + \"!\"").AsString(), "text!");
    // an int argument converts to the unsigned 64-bit parameter
    EXPECT_EQ(engine.Eval("trim_left(\"ABCDEF\", 2)").AsString(), "CDEF");
    EXPECT_EQ(engine.Eval("trim_left(\"ABCDEF\", 10)").AsString(), "");
    try
    {
        engine.Eval("setTag(rec, 1, true)");
        FAIL() << "a bool fits no overload";
    }
    catch (const ScriptError& e)
    {
        EXPECT_NE(e.Reason().find("setTag"), std::string::npos);
        // The reason lists first the argument types of the failed call and then the signatures
        // that were on offer, so a script writer can see which argument is wrong.
        EXPECT_NE(e.Reason().find("(Record, int, bool)"), std::string::npos) << e.Reason();
        EXPECT_NE(e.Reason().find("it takes (Record, int, string), (Record, int, unsigned_int)"), std::string::npos)
            << e.Reason();
    }
}

TEST(ScriptEngine_Host, HostExceptionBecomesScriptErrorWithPosition)
{
    ScriptEngine engine;
    AddRecordFunctions(engine);
    try
    {
        // Lines and columns count from 1. The call stands on the second line after two spaces,
        // hence the position (2, 3) below, and "edit" is the name the error gives for this text.
        engine.Eval("var a = 1;\n  fail(\"broken\")", "edit");
        FAIL();
    }
    catch (const ScriptError& e)
    {
        EXPECT_EQ(e.Reason(), "broken");
        EXPECT_EQ(e.EvalName(), "edit");
        EXPECT_EQ(e.Line(), 2u);
        EXPECT_EQ(e.Column(), 3u);
        EXPECT_STREQ(e.what(), "Error: \"broken\" in 'edit' at (2, 3)");
    }
    // Inside the script the same host exception is an ordinary error: e.what() gives its bare
    // text, without the position that the host's what() adds.
    EXPECT_EQ(engine.Eval("try { fail(\"x\") } catch (e) { \"caught \" + e.what() }").AsString(), "caught x");
}

TEST(ScriptEngine_Errors, EveryFaultIsAStdExceptionWithPosition)
{
    ScriptEngine engine;
    // These fail at different stages: the first cannot be parsed, the others fail on a name, an
    // operator's operand types, a thrown value or an index. All are one-line texts, so the line is
    // 1 throughout.
    const char* scripts[] = {"var x = ;", "nosuch(1)", "\"a\" * 2", "throw(3)", "throw([1, 2])", "[1][3]"};
    for (const char* script : scripts)
    {
        try
        {
            engine.Eval(script);
            ADD_FAILURE() << script;
        }
        catch (const std::exception& e)
        {
            // Caught as std::exception, as a host with a general handler would, then narrowed. The
            // ASSERT has to end the test on null, because the next line dereferences the pointer.
            const auto* error = dynamic_cast<const ScriptError*>(&e);
            ASSERT_NE(error, nullptr) << script;
            EXPECT_EQ(error->Line(), 1u) << script;
            EXPECT_NE(std::string(e.what()).find("at (1, "), std::string::npos) << e.what();
        }
    }
    try
    {
        engine.Eval("throw(3)");
    }
    catch (const ScriptError& e)
    {
        // The thrown script value travels with the error, so a host can read the 3 as a number and
        // not just as text. It is tested before it is dereferenced.
        ASSERT_TRUE(e.ThrownValue());
        EXPECT_EQ(e.ThrownValue()->AsNumber().i, 3);
    }
}

TEST(ScriptEngine_Errors, AnUnknownCharacterIsNamedWholeOrAsItsFirstByte)
{
    // The message is shown in a window as UTF-8: a byte that begins no valid character would spoil all of it.
    const std::pair<std::string, std::string> cases[] = {
        {"\xC3\xBC", "'\xC3\xBC'"},                 // a whole character
        {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"}, // beyond the basic plane
        {"\xC3", "'\\xC3'"},                        // cut short
        {"\xF8\x80\x80\x80", "'\\xF8'"},            // no lead byte
        {"\xE0\x80\x80", "'\\xE0'"},                // overlong
        {"\xED\xA0\x80", "'\\xED'"},                // a surrogate
        {"\xF4\x90\x80\x80", "'\\xF4'"},            // beyond U+10FFFF
        {"\x01", "'\\x01'"},
        {"\x7F", "'\\x7F'"},
    };
    for (const auto& [character, named] : cases)
    {
        ScriptEngine engine;
        try
        {
            // The semicolon matters for the character cut short: after the byte C3 comes ';',
            // which is no continuation byte, so the message must name C3 alone and not swallow the
            // next character.
            engine.Eval("var x = " + character + ";");
            ADD_FAILURE() << named;
        }
        catch (const ScriptError& e)
        {
            EXPECT_NE(e.Reason().find("Unexpected character " + named), std::string::npos) << e.Reason();
        }
    }
}

TEST(ScriptEngine_Variables, SetVariableAssignsOrCreates)
{
    ScriptEngine engine;
    engine.SetVariable("modality", Value::Str("CT"));
    EXPECT_EQ(engine.Eval("modality + \"1\"").AsString(), "CT1");
    // The second call with the same name replaces the value, and the Eval after it must see "MR"
    // and not the earlier "CT".
    engine.SetVariable("modality", Value::Str("MR"));
    EXPECT_EQ(engine.Eval("modality").AsString(), "MR");
    // a block of the script sees the engine's top scope
    EXPECT_EQ(engine.Eval("{ var m = modality; m }").AsString(), "MR");
    // a function does not see top-scope variables, only globals
    EXPECT_THROW(engine.Eval("def f() { modality } f()"), ScriptError);
    EXPECT_EQ(engine.GetVariable("modality").AsString(), "MR");
}

TEST(ScriptEngine_State, RestoreForgetsDefinitionsAndGlobals)
{
    ScriptEngine engine;
    // Taken before any script has run, and restored twice below, so a saved state has to survive
    // being used.
    ScriptState clean = engine.SaveState();
    engine.Eval("{ def helper(x) { x * 2 } global counter = 1; var local = 5 }");
    // The function and the global outlive both their block and their Eval, which is why a host
    // needs the restore between objects: 1 * 2 gives 2.
    EXPECT_EQ(engine.Eval("helper(counter)").AsNumber().i, 2);
    engine.RestoreState(clean);
    EXPECT_THROW(engine.Eval("helper(1)"), ScriptError);
    EXPECT_THROW(engine.Eval("counter"), ScriptError);
    EXPECT_THROW(engine.Eval("local"), ScriptError);
    // the same script runs again on the next object without a redefinition fault
    engine.Eval("{ def helper(x) { x * 3 } global counter = 2 }");
    // Only the new definitions together give 2 * 3 = 6; the old function would give 4 and the old
    // counter 3.
    EXPECT_EQ(engine.Eval("helper(counter)").AsNumber().i, 6);
    engine.RestoreState(clean);
}

TEST(ScriptEngine_State, RestoreFreesSelfReferencingLambdas)
{
    ScriptEngine engine;
    ScriptState clean = engine.SaveState();
    for (int i = 0; i < 3000; ++i)
    {
        // f is declared first so that the capture list can name it. The capture shares the
        // variable, so once the lambda is assigned to f it holds itself, and dropping the scope
        // alone would not free it.
        engine.Eval("{ var f; f = fun[f](n) { if (n > 0) { f(n - 1) } else { 0 } }; f(3) }");
        engine.RestoreState(clean); // would hit the live-function cap (and leak) without the cycle break
    }
}

TEST(ScriptEngine_Parse, SameTextParsedOnce)
{
    ScriptEngine engine;
    auto first = engine.Parse("1 + 2");
    auto second = engine.Parse("1 + 2");
    // Comparing the pointers, not the results, shows that the second Parse handed back the stored
    // tree.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(engine.Run(first).AsNumber().i, 3);
}

TEST(ScriptEngine_Interrupt, HostCheckEndsLoopingScriptPastCatchBlocks)
{
    struct Interrupted
    {
    };
    ScriptEngine engine;
    std::atomic<bool> stop{false};
    // The exception type is unknown to the script language. The script's catch block must not
    // swallow it, and it must reach the host with its own type.
    engine.SetInterruptCheck(
        [&]
        {
            // Runs on the evaluating thread while the other thread sets the flag, so the flag has
            // to be atomic.
            if (stop)
                throw Interrupted();
        });
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop = true;
        });
    bool interrupted = false;
    try
    {
        engine.Eval("while (true) { try { var i = 1; } catch (e) { } finally { } }");
    }
    catch (const Interrupted&)
    {
        interrupted = true;
    }
    // Joined before the flag is cleared, so that a late store cannot land after the reset and end
    // the next Eval.
    stopper.join();
    EXPECT_TRUE(interrupted);
    // the engine is usable afterwards
    stop = false;
    EXPECT_EQ(engine.Eval("1 + 1").AsNumber().i, 2);
}

TEST(ScriptEngine_Interrupt, NoFinallyBlockRunsAfterAStop)
{
    // The host raises its interruption once, as boost's interruption point does; a step limit far beyond the stop
    // ends a script that goes on running after it.
    struct Interrupted
    {
    };
    struct Case
    {
        const char* script;
        const char* outcome;
    };
    const Case cases[] = {
        {"try { while (true) { } } finally { while (true) { } }", "interrupted"},
        {"try { try { while (true) { } } finally { while (true) { } } } finally { while (true) { } }", "interrupted"},
        {"try { while (true) { } } catch (e) { while (true) { } } finally { while (true) { } }", "interrupted"},
        {"def f() { try { while (true) { } } finally { f() } } f()", "interrupted"},
        {"def f() { try { f() } finally { f() } } f()", "nested too deeply"},
    };
    for (const Case& c : cases)
    {
        ScriptEngine engine;
        ScriptLimits limits;
        // Far above what a stopped script needs. If a finally block did run after the stop, its
        // endless loop would end here, and the outcome would name the step limit instead.
        limits.maxSteps = 200000;
        engine.SetLimits(limits);
        int ticks = 0;
        engine.SetInterruptCheck(
            [&]
            {
                // Equality makes the check throw just once, at the 1000th call. Later calls return
                // normally, so nothing but the engine itself keeps a finally block from running
                // on. The last script should hit the depth limit before this tick; if each level's
                // finally called f again after that error, the calls would multiply.
                if (++ticks == 1000)
                    throw Interrupted();
            });
        std::string outcome;
        try
        {
            engine.Eval(c.script);
            outcome = "finished";
        }
        catch (const Interrupted&)
        {
            outcome = "interrupted";
        }
        catch (const ScriptError& e)
        {
            outcome = e.Reason();
        }
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.script << " gave " << outcome;
    }
}

TEST(ScriptEngine_Limits, HostileScriptsEndWithErrors)
{
    // One engine serves all the cases, so each error must leave it usable. The step count must
    // also start anew with each Eval: the first two scripts use up all 10000 steps, yet the third
    // has to fail on depth.
    ScriptEngine engine;
    ScriptLimits limits;
    limits.maxSteps = 10000;
    limits.maxDataSize = 100000;
    engine.SetLimits(limits);
    struct Hostile
    {
        const char* script;
        const char* reason;
    };
    // Kept in named strings because the table stores only pointers from c_str(), which must stay
    // valid until the loop is done.
    std::string deepParens = std::string(5000, '(') + "1" + std::string(5000, ')');
    std::string deepBlocks = std::string(5000, '{') + std::string(5000, '}');
    std::string deepUnary = std::string(100000, '-') + "1";
    // Doubling "xx" passes the data limit after 16 rounds, at 131072 characters, long before the
    // steps run out. The vector that holds itself twice grows in size and depth together, so its
    // reason is just "too", which fits either limit.
    const Hostile cases[] = {
        {"while (true) { }", "step limit"},
        {"try { while (true) { } } catch (e) { }", "step limit"},
        {"def f(n) { f(n + 1) } f(0)", "nested too deeply"},
        {"var s = \"xx\"; while (true) { s = s + s }", "too large"},
        {"var v = []; while (true) { v = [v, v] }", "too"},
        {deepParens.c_str(), "nested too deeply"},
        {deepBlocks.c_str(), "nested too deeply"},
        {deepUnary.c_str(), "nested too deeply"},
        {"[1..100000000]", "too large"},
    };
    for (const Hostile& h : cases)
    {
        try
        {
            engine.Eval(h.script);
            ADD_FAILURE() << std::string(h.script).substr(0, 60);
        }
        catch (const ScriptError& e)
        {
            EXPECT_NE(e.Reason().find(h.reason), std::string::npos)
                << std::string(h.script).substr(0, 60) << " gave " << e.Reason();
        }
    }
}

TEST(ScriptEngine_Limits, TreesUpToTheDepthLimitRunAndDeeperOnesAreRefusedInEitherDirection)
{
    // A chain of n terms is n levels deep below the top: left-deep for operators, calls, indexes and methods;
    // right-deep for assignments, unary operators and parentheses, which the parser's own nesting bounds first.
    auto chain = [](int n, const std::string& first, const std::string& next)
    {
        std::string text = first;
        for (int i = 1; i < n; ++i)
            text += next;
        return text;
    };
    // Wraps the inner text n times. With 60 times "1 + (" around a 1 the script adds 61 ones,
    // hence the result 61 in the table.
    auto nested = [](int n, const std::string& open, const std::string& inner, const std::string& close)
    {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < n; ++i)
            text += close;
        return text;
    };
    // The function returns itself, so its result can be called again and a chain of calls of any
    // length has a meaning.
    const std::string self = "def me(x) { me } ";
    const std::string tooDeep = "Script nested too deeply: more than 200 levels of blocks, operators or calls";
    struct Case
    {
        std::string script;
        std::string outcome;
    };
    // The method chain of 100 terms appends two calls 99 times, 198 levels, just under the limit
    // of 200. In the last case neither the tree nor the 190 nested calls pass 200, but together
    // they make about 190 * 150 = 28500 levels, which only the bound on stack use can stop.
    const Case cases[] = {
        {chain(200, "1", " + 1"), "200"},
        {chain(201, "1", " + 1"), tooDeep},
        {chain(200, "2", " * 1"), "2"},
        {chain(201, "2", " * 1"), tooDeep},
        {chain(200, "true", " && true"), "true"},
        {chain(201, "true", " && true"), tooDeep},
        {chain(200, "false", " || false"), "false"},
        {chain(201, "1", " == 1"), tooDeep},
        {chain(201, "1", " < 2"), tooDeep},
        {self + chain(200, "me", "(1)") + "; 1", "1"},
        {self + chain(201, "me", "(1)"), tooDeep},
        {chain(201, "[[1]]", "[0]"), tooDeep},
        {chain(100, "\"x\"", ".size().to_string()"), "1"},
        {chain(201, "\"x\"", ".to_string()"), tooDeep},
        {"var a = 0; " + chain(150, "a", " = a") + " = 7; a", "7"},
        {chain(201, "var a", " = a") + " = 7", tooDeep},
        {nested(150, "- ", "1", ""), "1"},
        {nested(60, "1 + (", "1", ")"), "61"},
        {nested(5000, "1 + (", "1", ")"), tooDeep},
        // within the tree limit, calls add up; the run's stack bound ends them
        {"def f(n) { if (n > 0) { " + chain(150, "f(n - 1)", " + 0") + " } else { 0 } } f(190)",
         "Script nested too deeply: its run passed 1024 KiB of stack"},
    };
    for (const Case& c : cases)
    {
        ScriptEngine engine;
        std::string outcome;
        try
        {
            outcome = engine.ToText(engine.Eval(c.script));
        }
        catch (const ScriptError& e)
        {
            outcome = e.Reason();
        }
        EXPECT_EQ(outcome, c.outcome) << c.script.substr(0, 80);
    }
}

TEST(ScriptEngine_Limits, AllTheDataOfARunStaysWithinItsBudget)
{
    // Each value within the per-value limit, together far beyond the budget; a step limit ends what goes on past it.
    const std::string grow = "var s = \"x\"; while (s.size() < 16384) { s += s } ";
    const std::string growLong = "var s = \"x\"; while (s.size() < 262144) { s += s } ";
    struct Case
    {
        std::string script;
        const char* outcome;
        // Enough for the scripts that store large texts. Those that go through 262144 characters
        // one by one need more and set their own limit, or the step limit would end them before
        // the budget does.
        std::uint64_t steps = 30000;
    };
    // In the case with catch and finally the script must not be able to turn the budget error into
    // a result: "caught" or "f" as the outcome would fail the test.
    const Case cases[] = {
        {grow + "var v = []; while (true) { v.push_back(s) }", "budget"},
        {grow + "var v = []; while (true) { v.push_back([s, s + \"y\"]) }", "budget"},
        {grow + "var m = Map(); var i = 0; while (true) { m[to_string(i) + s] = 1; ++i }", "budget"},
        {grow + "global g = []; def keep(x) { g.push_back(x) } while (true) { keep(s) }", "budget"},
        {growLong + "map(s, fun(c) { c })", "budget", 1000000},
        {growLong + "var v = []; for (c : s) { v.push_back(c) }", "budget", 1000000},
        {growLong + "var t = \"\"; try { map(s, `+`) } catch (e) { t = \"caught\" } finally { t = \"f\" }", "budget",
         1000000},
        // what goes away gives its room back
        {"var i = 0; while (i < 300) { " + grow + " ++i } \"done\"", "done"},
        {"var v = []; var i = 0; while (i < 300) { " + grow + " v.push_back(s); v.pop_back(); ++i } \"done\"", "done"},
    };
    // The meter belongs to the thread, which other tests may have used, so the end is compared
    // with this reading and not with zero.
    const std::int64_t before = DataMeter::OfThisThread().used;
    for (const Case& c : cases)
    {
        ScriptEngine engine;
        ScriptLimits limits;
        limits.maxSteps = c.steps;
        // 4194304 bytes, room for 256 texts of 16384. The scripts that end with "done" make 300 of
        // them, so they can finish only if each dropped text gives its room back.
        limits.maxTotalData = 4u << 20;
        engine.SetLimits(limits);
        std::string outcome;
        try
        {
            outcome = engine.ToText(engine.Eval(c.script));
        }
        catch (const ScriptError& e)
        {
            outcome = e.Reason();
        }
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.script << " gave " << outcome;
    }
    EXPECT_EQ(DataMeter::OfThisThread().used, before); // every byte counted is given back
}

TEST(ScriptEngine_Interrupt, LongHostCallsRunTheCheck)
{
    // arm() sets the stop while the arguments of the long call are made: only a check inside the call sees it.
    struct Interrupted
    {
    };
    // arm() returns an empty string, so the long call still works on the whole of s. The loop that
    // builds s runs unarmed and passes its checks.
    const char* const calls[] = {"map(s + arm(), `+`)", "sum(s + arm())", "for_each(s + arm(), `-`)"};
    for (const char* call : calls)
    {
        ScriptEngine engine;
        bool armed = false;
        engine.Add("arm",
                   [&armed]
                   {
                       armed = true;
                       return std::string();
                   });
        engine.SetInterruptCheck(
            [&armed]
            {
                if (armed)
                    throw Interrupted();
            });
        std::string outcome = "finished";
        try
        {
            engine.Eval(std::string("var s = \"x\"; while (s.size() < 65536) { s += s } ") + call);
        }
        catch (const Interrupted&)
        {
            outcome = "interrupted";
        }
        EXPECT_EQ(outcome, "interrupted") << call;
    }
}

TEST(ScriptEngine_Threads, EnginesOnTwoThreadsDoNotShareBindings)
{
    auto work = [](const std::string& name, std::string& result)
    {
        ScriptEngine engine;
        engine.SetVariable("who", Value::Str(name));
        std::string last;
        // Both threads use the names who, v and tag, and each round defines tag again, so a
        // binding shared between the engines would show up as the other thread's text.
        for (int i = 0; i < 2000; ++i)
            last = engine.Eval("{ var v = who; def tag(x) { x + \"!\" } tag(v) }").AsString();
        result = last;
    };
    std::string a, b;
    // std::thread copies its arguments, and std::ref is what lets the lambda write to a and b.
    // Each string has one writer and is read only after both joins.
    std::thread ta(work, "import", std::ref(a));
    std::thread tb(work, "dialog", std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(a, "import!");
    EXPECT_EQ(b, "dialog!");
}

TEST(ScriptEngine_Output, PrintGoesToTheHostSink)
{
    ScriptEngine engine;
    std::string out;
    engine.SetOutput([&](const std::string& text) { out += text; });
    engine.Eval("print(\"a\"); puts(1); puts(2.5); print([1, 2])");
    // print ends its text with a newline and puts does not, so 1 and 2.5 run together with the
    // vector that follows.
    EXPECT_EQ(out, "a\n12.5[1, 2]\n");
}
