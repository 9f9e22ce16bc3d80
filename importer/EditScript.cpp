/*
 * Runs an operator's edit script over one data set on an engine kept per thread. A run lends the
 * data set and meta record to the engine, binds the AE titles and the modality as variables,
 * evaluates the text as one block, and a scope object then puts the engine back to its state after
 * registration. The engine is shared by all runs of a thread, so that reset must also happen when
 * a script throws.
 */
#include "importer/EditScript.h"

#include <boost/thread/thread.hpp>

#include <cstring>

namespace brelam::kova
{

namespace
{

// The engine of one thread, with the state it had right after registration: every run ends back there.
struct ThreadEngine
{
    ThreadEngine()
    {
        RegisterEditScriptFunctions(engine);
        // interruption_point throws once an interruption of the thread is requested, which is how
        // a script that never ends can be stopped.
        engine.SetInterruptCheck([] { boost::this_thread::interruption_point(); });
        clean = engine.SaveState();
    }
    script::ScriptEngine engine;
    script::ScriptState clean;
};

ThreadEngine& ThisThreadEngine()
{
    // Built on a thread's first call and destroyed when that thread ends, so the reference must
    // not be handed to another thread.
    thread_local ThreadEngine threadEngine;
    return threadEngine;
}

// Stops at the first NUL or at size, whichever comes first, so a title that fills its field
// without a terminator is still read whole.
std::string Bounded(const char* field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Restores the engine however the script ends, and drops the lent objects so no binding outlives them.
class RunScope
{
public:
    explicit RunScope(ThreadEngine& threadEngine) : m_threadEngine(threadEngine) {}
    ~RunScope()
    {
        m_threadEngine.engine.RestoreState(m_threadEngine.clean);
        m_threadEngine.engine.SetVariable("dicom", script::Value());
        m_threadEngine.engine.SetVariable("meta", script::Value());
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    ThreadEngine& m_threadEngine;
};

} // namespace

script::ScriptEngine& EditScriptEngine()
{
    return ThisThreadEngine().engine;
}

script::Value EvalEditScript(const DcAssocInfo& assoc, const std::shared_ptr<DcDirMetaInfo>& meta,
                             const std::shared_ptr<DcElemList>& dataSet, const std::string& scriptText)
{
    ThreadEngine& threadEngine = ThisThreadEngine();
    script::ScriptEngine& engine = threadEngine.engine;
    // Stands before the first SetVariable, so a throw while the variables are being bound also
    // resets the engine.
    RunScope scope(threadEngine);

    std::string calling;
    std::string called;
    std::string privateCalling;
    std::string privateCalled;
    // The association's titles win, then the two private elements, then the meta record's source
    // title. The private pair is read into strings of its own: if only the first element exists,
    // its text is not used and the meta record is asked instead.
    if (assoc.flag)
    {
        calling = Bounded(assoc.callingAeTitle, sizeof assoc.callingAeTitle);
        called = Bounded(assoc.calledAeTitle, sizeof assoc.calledAeTitle);
    }
    else if (dataSet && ReadElementText(*dataSet, DcMakeTag(0x2111, 0x0200), 16, privateCalling) &&
             ReadElementText(*dataSet, DcMakeTag(0x2111, 0x0300), 16, privateCalled))
    {
        calling = privateCalling;
        called = privateCalled;
    }
    else if (meta)
    {
        calling = Bounded(meta->srcAeTitle, sizeof meta->srcAeTitle);
    }
    std::string modality;
    if (dataSet)
        ReadElementText(*dataSet, DcMakeTag(0x0008, 0x0060), 16, modality);

    engine.SetVariable("dicom", script::MakeObject(engine, dataSet));
    engine.SetVariable("meta", script::MakeObject(engine, meta));
    engine.SetVariable("srcAeTitle", script::Value::Str(calling));
    engine.SetVariable("callingAeTitle", script::Value::Str(calling));
    engine.SetVariable("dstAeTitle", script::Value::Str(called));
    engine.SetVariable("calledAeTitle", script::Value::Str(called));
    engine.SetVariable("modality", script::Value::Str(modality));

    // A byte order mark from a Windows editor goes; the line end keeps a comment on the script's last line
    // from swallowing the closing brace.
    const std::size_t bom = scriptText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return engine.Eval("{" + scriptText.substr(bom) + "\n}", "__EVAL__");
}

void RunEditScript(const DcAssocInfo& assoc, const std::shared_ptr<DcDirMetaInfo>& meta,
                   const std::shared_ptr<DcElemList>& dataSet, const std::string& scriptText)
{
    EvalEditScript(assoc, meta, dataSet, scriptText);
}

} // namespace brelam::kova
