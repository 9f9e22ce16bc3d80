// Runs a typical 20-line edit script (edit.chai beside this file) over 10,000 small data sets the way the
// import thread does per object (save state, bind variables, evaluate the script in a block, restore), and
// prints microseconds per object and a digest of the edited data. bench/script-edit/run compares it with the
// same edits written in Python.
//   bench_script_edit <edit.chai> [objects]

#include "platform/script/ScriptEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace brelam::kova::script;

namespace
{

// A small stand-in for a data set: element texts by (group << 16 | element).
struct DataSet
{
    std::map<std::uint32_t, std::string> elements;
};

std::uint32_t Tag(int group, int element)
{
    return static_cast<std::uint32_t>(group) << 16 | static_cast<std::uint32_t>(element);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

void AddFunctions(ScriptEngine& engine)
{
    engine.AddTypeName(typeid(DataSet), "DcElemList");
    engine.Add("getTag", [](DataSet& d, int g, int e) {
        auto found = d.elements.find(Tag(g, e));
        return found == d.elements.end() ? std::string() : found->second;
    });
    engine.Add("setTag", [](DataSet& d, int g, int e, const std::string& v) { d.elements[Tag(g, e)] = v; });
    engine.Add("setTag",
               [](DataSet& d, int g, int e, std::uint32_t v) { d.elements[Tag(g, e)] = std::to_string(v); });
    engine.Add("delTag", [](DataSet& d, int g, int e) { d.elements.erase(Tag(g, e)); });
    engine.Add("trim_left", [](const std::string& s, std::uint64_t n) { return n < s.size() ? s.substr(n) : ""; });
    engine.Add("starts_with", StartsWithNoCase);
    engine.Add("split", [](const std::string& s, const std::string& delimiters) {
        std::vector<std::string> parts(1);
        for (char c : s)
        {
            if (delimiters.find(c) != std::string::npos)
                parts.emplace_back();
            else
                parts.back() += c;
        }
        return parts;
    });
    engine.Add("replace", [](std::string s, const std::string& from, const std::string& to) {
        for (std::size_t at = 0; !from.empty() && (at = s.find(from, at)) != std::string::npos; at += to.size())
            s.replace(at, from.size(), to);
        return s;
    });
}

std::vector<std::shared_ptr<DataSet>> MakeObjects(int count)
{
    std::vector<std::shared_ptr<DataSet>> objects;
    for (int i = 0; i < count; ++i)
    {
        auto d = std::make_shared<DataSet>();
        d->elements[Tag(0x0008, 0x0020)] = std::to_string(2000 + i % 25) + "0315";
        d->elements[Tag(0x0008, 0x0060)] = i % 3 ? "CT" : "MR";
        d->elements[Tag(0x0008, 0x0080)] = "Old Name";
        d->elements[Tag(0x0008, 0x1030)] = "HEAD ROUTINE " + std::to_string(i % 7);
        d->elements[Tag(0x0010, 0x0010)] = "DOE^JOHN^" + std::to_string(i % 11) + "^DR";
        d->elements[Tag(0x0010, 0x0020)] = (i % 2 ? "P" : "Q") + std::to_string(100000 + i);
        d->elements[Tag(0x0010, 0x0030)] = std::to_string(1940 + i % 50) + "0101";
        d->elements[Tag(0x0010, 0x0040)] = i % 2 ? "M" : "F";
        d->elements[Tag(0x0010, 0x1000)] = "OTHER" + std::to_string(i);
        d->elements[Tag(0x0020, 0x000D)] = "1.2.3." + std::to_string(i);
        d->elements[Tag(0x0020, 0x000E)] = "1.2.3." + std::to_string(i) + ".1";
        d->elements[Tag(0x0008, 0x0018)] = "1.2.3." + std::to_string(i) + ".1.1";
        objects.push_back(std::move(d));
    }
    return objects;
}

// FNV-1a over every element of every object, so two implementations of the edits can be compared.
std::uint64_t Digest(const std::vector<std::shared_ptr<DataSet>>& objects)
{
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const std::string& s) {
        for (unsigned char c : s)
            hash = (hash ^ c) * 1099511628211ull;
        hash = (hash ^ 0xFF) * 1099511628211ull;
    };
    for (const auto& d : objects)
        for (const auto& [tag, value] : d->elements)
        {
            char tagText[16];
            std::snprintf(tagText, sizeof tagText, "%08X", tag);
            mix(tagText);
            mix(value);
        }
    return hash;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: bench_script_edit <edit.chai> [objects]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::stringstream text;
    text << file.rdbuf();
    const std::string script = "{" + text.str() + "}";
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;

    ScriptEngine engine;
    AddFunctions(engine);
    const ScriptState clean = engine.SaveState();
    std::vector<double> perObject;
    std::uint64_t digest = 0;
    for (int round = 0; round < 5; ++round)
    {
        auto objects = MakeObjects(count);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& object : objects)
        {
            engine.SetVariable("dicom", MakeObject(engine, object));
            engine.SetVariable("srcAeTitle", Value::Str(object->elements[Tag(0x0008, 0x0060)] + "_SCANNER"));
            engine.SetVariable("modality", Value::Str(object->elements[Tag(0x0008, 0x0060)]));
            engine.Eval(script, "__EVAL__");
            engine.RestoreState(clean);
        }
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        perObject.push_back(elapsed.count() / count);
        digest = Digest(objects);
    }
    std::sort(perObject.begin(), perObject.end());
    std::printf("%016llx %.3f\n", static_cast<unsigned long long>(digest), perObject[perObject.size() / 2]);
    return 0;
}
