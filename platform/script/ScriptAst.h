#pragma once
// The syntax tree of a parsed script. A tree is immutable once parsed, so one parse of a script text
// serves every evaluation of it (the engine caches trees by text).

#include "platform/script/ScriptValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brelam::kova::script
{

// Names are interned once, process-wide; the tree and the engine compare numbers, not strings.
using Sym = std::uint32_t;
Sym Intern(std::string_view name);
const std::string& SymName(Sym sym);

struct SourcePos
{
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

enum class NodeKind : std::uint8_t
{
    // expressions
    Literal,
    Interpolation,
    Identifier,
    VarDecl,
    GlobalDecl,
    Assign,
    Binary,
    LogicalAnd,
    LogicalOr,
    Ternary,
    Unary,
    Call,
    MethodCall,
    Index,
    VectorLiteral,
    MapLiteral,
    RangeLiteral,
    Lambda,
    OperatorRef,
    // statements
    Block,
    If,
    While,
    DoWhile,
    For,
    ForRange,
    Break,
    Continue,
    Return,
    Def,
    Try,
    Switch,
    Noop,
};

enum class Op : std::uint8_t
{
    None,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Shl,
    Shr,
    BitAnd,
    BitOr,
    BitXor,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    LogicalAnd,
    LogicalOr,
    Not,
    Complement,
    Negate,
    Plus,
    PreInc,
    PreDec,
    Assign,
    RefAssign,
};

const char* OpText(Op op);

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Param
{
    Sym name = 0;
    Sym type = 0; // 0: untyped
};

struct FunctionDef
{
    Sym name = 0;
    std::vector<Param> params;
    NodePtr guard;
    NodePtr body;
    bool hasCaptureList = false;
    std::vector<Sym> captures;
};

struct CatchClause
{
    Sym variable = 0;
    Sym type = 0;
    NodePtr guard;
    NodePtr body;
};

struct Node
{
    Node() = default;
    // Frees the subtrees with a stack of its own: a chain of 300,000 operators is 300,000 levels deep.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    NodeKind kind = NodeKind::Noop;
    Op op = Op::None;  // operators; for Assign the compound operator (None for plain '=')
    bool flag = false; // VarDecl: by reference; Block: runs in the enclosing scope
    SourcePos pos;
    Sym sym = 0;  // names of identifiers, declarations, methods, ranged-for variables
    Ref constant; // Literal: the value, held in a constant slot
    std::vector<NodePtr> kids;
    std::unique_ptr<FunctionDef> function; // Def, Lambda
    std::vector<CatchClause> catches;      // Try (kids[0] body, kids[1] finally when present)
};

// Calls visit with each slot of a node that holds a subtree: operands, a function's guard and body, catch clauses.
template <typename NodeT, typename Visit> void ForEachSubtree(NodeT& node, Visit&& visit)
{
    for (auto& kid : node.kids)
        if (kid)
            visit(kid);
    if (node.function)
    {
        if (node.function->guard)
            visit(node.function->guard);
        if (node.function->body)
            visit(node.function->body);
    }
    for (auto& clause : node.catches)
    {
        if (clause.guard)
            visit(clause.guard);
        if (clause.body)
            visit(clause.body);
    }
}

// A parsed script: the statements of its top level.
struct Program
{
    std::string name;
    NodePtr root; // a Block without its own scope
};

} // namespace brelam::kova::script
