// Interned names and operator texts, shared by the parser and the evaluator.

#include "platform/script/ScriptAst.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace brelam::kova::script
{

// ---- interned names -------------------------------------------------------------------------------------

namespace
{

// Both directions of the name-to-id mapping, guarded by one mutex. An id is the index of its name
// in names, so entries may only be appended, never removed or reordered.
struct SymbolTable
{
    std::mutex mutex;
    std::unordered_map<std::string, Sym> ids;
    // A deque leaves existing elements in place when it grows at the end; SymName relies on this
    // when it returns a reference that outlives the lock.
    std::deque<std::string> names{std::string()}; // id 0 is "no name"
};

SymbolTable& Symbols()
{
    static SymbolTable* table = new SymbolTable(); // lives to the end of the process, used by static engines
    return *table;
}

} // namespace

Sym Intern(std::string_view name)
{
    SymbolTable& table = Symbols();
    // Lookup and insertion share one lock, so two threads interning the same new name get the same
    // id.
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.ids.find(std::string(name));
    if (found != table.ids.end())
        return found->second;
    // The id is the size before the append. In a new table the first name gets 1 and the second 2;
    // asking for the first again returns 1.
    Sym id = static_cast<Sym>(table.names.size());
    table.names.emplace_back(name);
    table.ids.emplace(std::string(name), id);
    return id;
}

const std::string& SymName(Sym sym)
{
    SymbolTable& table = Symbols();
    std::lock_guard<std::mutex> lock(table.mutex);
    // An id outside the table yields the same text as id 0.
    return sym < table.names.size() ? table.names[sym] : table.names[0];
}

// The texts are literals, so the pointers stay valid for good. Sub and Negate share "-", and Add
// and Plus share "+", so a text alone does not identify its Op.
const char* OpText(Op op)
{
    switch (op)
    {
    case Op::Add:
        return "+";
    case Op::Sub:
        return "-";
    case Op::Mul:
        return "*";
    case Op::Div:
        return "/";
    case Op::Mod:
        return "%";
    case Op::Shl:
        return "<<";
    case Op::Shr:
        return ">>";
    case Op::BitAnd:
        return "&";
    case Op::BitOr:
        return "|";
    case Op::BitXor:
        return "^";
    case Op::Eq:
        return "==";
    case Op::Ne:
        return "!=";
    case Op::Lt:
        return "<";
    case Op::Le:
        return "<=";
    case Op::Gt:
        return ">";
    case Op::Ge:
        return ">=";
    case Op::LogicalAnd:
        return "&&";
    case Op::LogicalOr:
        return "||";
    case Op::Not:
        return "!";
    case Op::Complement:
        return "~";
    case Op::Negate:
        return "-";
    case Op::Plus:
        return "+";
    case Op::PreInc:
        return "++";
    case Op::PreDec:
        return "--";
    case Op::Assign:
        return "=";
    case Op::RefAssign:
        return ":=";
    case Op::None:
        break;
    }
    return "";
}

} // namespace brelam::kova::script
