#pragma once
// The operator's edit script, run over one data set: the script functions (element access, text and date
// helpers) registered in the edit-script engine, the variables bound for each run, and the state restore that
// keeps one object's definitions away from the next.
//
//   auto meta = std::shared_ptr<DcDirMetaInfo>(&metaRecord, [](DcDirMetaInfo*) {});   // lent, not owned
//   auto data = std::shared_ptr<DcElemList>(&list, [](DcElemList*) {});
//   RunEditScript(assoc, meta, data, "setTag(dicom, 0x0008, 0x0080, \"Main Hospital\");");
//
// Each thread runs its scripts on an engine of its own (the import thread and the dialog's test never see
// each other's variables or definitions). A script that loops stops at boost thread interruption; every
// script fault leaves as a std::exception (script::ScriptError) and the object keeps the changes made
// before the fault.

#include "platform/dicomkit/DcAssocInfo.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/script/ScriptEngine.h"

#include <memory>
#include <string>

namespace brelam::kova
{

// Runs the script over the data set and drops its result.
void RunEditScript(const DcAssocInfo& assoc, const std::shared_ptr<DcDirMetaInfo>& meta,
                   const std::shared_ptr<DcElemList>& dataSet, const std::string& scriptText);

// Runs the script over the data set; the value of its last statement.
script::Value EvalEditScript(const DcAssocInfo& assoc, const std::shared_ptr<DcDirMetaInfo>& meta,
                             const std::shared_ptr<DcElemList>& dataSet, const std::string& scriptText);

// Registers the script functions and the StrVector type in an engine (once per engine).
void RegisterEditScriptFunctions(script::ScriptEngine& engine);

// The calling thread's edit-script engine, functions registered.
script::ScriptEngine& EditScriptEngine();

// An element's first value as UTF-8 text, read in the data set's character set and cut to maxChars characters (a
// longer value is cut, not read as empty: a script that writes back what it read must not wipe a long text); false
// when the element is absent.
bool ReadElementText(const DcElemList& dataSet, DcTag tag, std::size_t maxChars, std::string& text);

// Whole days from date b to date a (YYYYMMDD integers), a - b, as the script function computes them.
int DifferenceInDays(int a, int b);

} // namespace brelam::kova
