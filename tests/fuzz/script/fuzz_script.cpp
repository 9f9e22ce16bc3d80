// Fuzzes the edit-script parser and evaluator: any text must end in a result or a ScriptError, within
// bounded steps, data and nesting, and two runs of the same text on fresh engines must agree.

#include "platform/script/ScriptEngine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace brelam::kova::script;

namespace
{

std::string Outcome(const std::string& text)
{
    ScriptEngine engine;
    ScriptLimits limits;
    limits.maxSteps = 20000;
    limits.maxDataSize = 1 << 16;
    limits.maxTotalData = 16 << 20;
    limits.maxCallDepth = 64;
    limits.maxStackBytes = 256 * 1024;
    limits.parse.maxDepth = 100;
    limits.parse.maxStackBytes = 256 * 1024;
    engine.SetLimits(limits);
    engine.SetOutput([](const std::string&) {});
    engine.Add("host", [](const std::string& s, unsigned n) { return s.substr(0, n % 8); });
    engine.Add("host", [](int a, int b) { return a ^ b; });
    engine.SetVariable("bound", Value::Str("value"));
    ScriptState clean = engine.SaveState();
    std::string outcome;
    try
    {
        Value value = engine.Eval(text);
        outcome = value.TypeName() + ":" + (value.IsUndef() ? std::string() : engine.ToText(value));
    }
    catch (const ScriptError& e)
    {
        outcome = std::string("error:") + e.what();
    }
    engine.RestoreState(clean);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string first = Outcome(text);
    std::string second = Outcome(text);
    if (first != second)
        std::abort();
    return 0;
}
