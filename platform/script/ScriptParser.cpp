/*
 * Turns script text into a tree of Node objects by recursive descent. ParseScript tokenizes the
 * text, runs a Parser over the tokens and measures the finished tree before handing it out.
 * Statement methods call expression methods, which nest from assignment through ternary, binary
 * and unary down to postfix and primary; lambdas lead back from expressions to blocks. All of them
 * share one token position, a nesting count and a flag that tells whether line ends matter, the
 * last two changed through scope guards. Errors leave as ScriptError with a position, so a caller
 * gets a whole tree or none.
 */
#include "platform/script/ScriptParser.h"

#include "platform/script/ScriptError.h"
#include "platform/script/ScriptLexer.h"

#include <string>
#include <utility>
#include <vector>

namespace brelam::kova::script
{

namespace
{

// One row of the binary operator table. CurrentBinary compares the whole token text, so the order
// of rows does not matter: a "<<" token cannot match the "<" row.
struct BinaryLevel
{
    const char* text;
    Op op;
    // Runs from 1 to 10. ParseTernary starts ParseBinary at 1, so a row with precedence 0 would
    // never be accepted as an operator.
    int precedence;
};

// C++'s precedence, which the language keeps: higher binds tighter.
const BinaryLevel kBinary[] = {
    {"||", Op::LogicalOr, 1}, {"&&", Op::LogicalAnd, 2}, {"|", Op::BitOr, 3}, {"^", Op::BitXor, 4},
    {"&", Op::BitAnd, 5},     {"==", Op::Eq, 6},         {"!=", Op::Ne, 6},   {"<", Op::Lt, 7},
    {"<=", Op::Le, 7},        {">", Op::Gt, 7},          {">=", Op::Ge, 7},   {"<<", Op::Shl, 8},
    {">>", Op::Shr, 8},       {"+", Op::Add, 9},         {"-", Op::Sub, 9},   {"*", Op::Mul, 10},
    {"/", Op::Div, 10},       {"%", Op::Mod, 10},
};

struct AssignOp
{
    const char* text;
    Op op;
};

// Op::None marks the plain store; the compound forms carry the operator to apply first, so "+="
// gives an Assign node with Op::Add. ParseExpression looks tokens up here only after the whole
// left side has been parsed.
const AssignOp kAssign[] = {
    {"=", Op::None}, {":=", Op::RefAssign}, {"+=", Op::Add},  {"-=", Op::Sub},    {"*=", Op::Mul},   {"/=", Op::Div},
    {"%=", Op::Mod}, {"<<=", Op::Shl},      {">>=", Op::Shr}, {"&=", Op::BitAnd}, {"|=", Op::BitOr}, {"^=", Op::BitXor},
};

// ExpectIdentifier refuses these words, so none can name a variable, parameter, function or
// method: "x.default" is an error. The word "this" is absent on purpose of lookup: it parses as a
// plain Identifier with the same symbol that ParseDef gives the owner parameter.
const char* const kReserved[] = {"def",      "fun",   "while", "for",     "if",     "else", "return",  "break",
                                 "continue", "try",   "catch", "finally", "var",    "auto", "global",  "GLOBAL",
                                 "true",     "false", "class", "attr",    "switch", "case", "default", "do"};

bool IsReserved(const std::string& word)
{
    for (const char* r : kReserved)
        if (word == r)
            return true;
    return false;
}

// Shared by the guard that counts levels while parsing and by the later tree check, so both limits
// read the same to the script's author.
std::string TooDeep(const ParseLimits& limits)
{
    return "Script nested too deeply: more than " + std::to_string(limits.maxDepth) +
           " levels of blocks, operators or calls";
}

// Chains of operators, calls and indexes grow to the left while the parser loops, so its own nesting does not
// see them; evaluating and freeing a tree recurse as deep as the tree is, so the tree itself is measured.
void CheckTreeDepth(const Node& root, const ParseLimits& limits, const std::string& evalName)
{
    // An explicit stack on the heap replaces recursion, so measuring a very deep tree does not
    // itself use up the call stack. The root counts as depth 0: for "a + b + c" the block is 0,
    // the outer "+" 1, the inner "+" 2 and "a" 3.
    std::vector<std::pair<const Node*, unsigned>> pending{{&root, 0}};
    while (!pending.empty())
    {
        // Copied out, not bound by reference, because the pop and the later emplace_back would
        // leave a reference into the vector dangling.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // A node exactly at the limit passes. The error carries the position of the first node
        // found beyond it, which need not be the first in the text, as the last subtree pushed is
        // visited first.
        if (depth > limits.maxDepth)
            throw ScriptError(TooDeep(limits), evalName, node->pos.line, node->pos.column);
        // The init-capture copies depth because C++17 does not let a lambda capture a structured
        // binding directly.
        ForEachSubtree(*node,
                       [&, depth = depth](const NodePtr& subtree) { pending.emplace_back(subtree.get(), depth + 1); });
    }
}

// Walks one token list once, front to back, with lookahead but no backtracking. A Parser serves
// for one parse: after an error its position and nesting count are left where they stood.
class Parser
{
public:
    // The tokens are owned, but the name, limits and probe are kept as references and must outlive
    // the parser. The starting depth is 0 for a whole script and the outer parser's current count
    // for an expression inside a string.
    Parser(std::vector<Token> tokens, const std::string& evalName, const ParseLimits& limits, unsigned depth,
           const StackProbe& probe)
        : m_tokens(std::move(tokens)), m_name(evalName), m_limits(limits), m_depth(depth), m_probe(probe)
    {
    }

    // Returns only at the end token. A stray "}" at the top level does not end the list; it
    // reaches ParsePrimary and fails there as unexpected.
    NodePtr ParseStatements()
    {
        auto block = MakeNode(NodeKind::Block, Cur().pos);
        block->flag = true; // the top level runs in the caller's scope
        ParseStatementList(*block, /*untilBrace=*/false);
        return block;
    }

    // For the code inside an interpolated string. The check for the end token rejects leftovers
    // such as the "b" in "a b", which would otherwise be dropped silently.
    NodePtr ParseSingleExpression()
    {
        NodePtr expression = ParseExpression();
        if (Cur().type != Tok::End)
            Fail("Unexpected text after in-string expression", Cur().pos);
        return expression;
    }

private:
    // -- tokens --

    const Token& Cur() const { return m_tokens[m_pos]; }
    // Looking past the end yields the last token, so lookahead needs no bounds check by its
    // callers. The list must hold at least one token, and the last must be Tok::End.
    const Token& Ahead(std::size_t n) const
    {
        std::size_t i = m_pos + n;
        return i < m_tokens.size() ? m_tokens[i] : m_tokens.back();
    }
    // Stays on the last token once it is reached. The end token can therefore be seen any number
    // of times, and Cur() keeps a valid index.
    void Advance()
    {
        if (m_pos + 1 < m_tokens.size())
            ++m_pos;
    }
    // The type is tested as well as the text, so a string or character token whose text is ";" is
    // not taken for punctuation.
    bool IsPunct(const char* text) const { return Cur().type == Tok::Punct && Cur().text == text; }
    bool IsWord(const char* text) const { return Cur().type == Tok::Ident && Cur().text == text; }
    bool AcceptPunct(const char* text)
    {
        if (!IsPunct(text))
            return false;
        Advance();
        return true;
    }
    bool AcceptWord(const char* text)
    {
        if (!IsWord(text))
            return false;
        Advance();
        return true;
    }
    // The error points at the token found in place of the missing one, which may be on a later
    // line than the gap itself.
    void ExpectPunct(const char* text, const char* context)
    {
        if (!AcceptPunct(text))
            Fail(std::string("Missing '") + text + "' " + context, Cur().pos);
    }
    Sym ExpectIdentifier(const char* context)
    {
        if (Cur().type != Tok::Ident || IsReserved(Cur().text))
            Fail(std::string("Expected a name ") + context, Cur().pos);
        Sym sym = Intern(Cur().text);
        Advance();
        return sym;
    }

    // Being noreturn lets callers such as ParsePrimary end in Fail without a return value after
    // it.
    [[noreturn]] void Fail(const std::string& reason, SourcePos pos) const
    {
        throw ScriptError(reason, m_name, pos.line, pos.column);
    }

    NodePtr MakeNode(NodeKind kind, SourcePos pos) const
    {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->pos = pos;
        return node;
    }

    // Bounds recursion: every nested statement, block and expression passes here.
    struct DepthGuard
    {
        // Levels are counted per guarded call, not per visible bracket. A bare "x" statement
        // reaches 3 (statement, expression, unary); "(x)" reaches 5, because the parentheses add
        // one more expression and one more unary. Changing where guards sit therefore changes
        // which scripts fit within maxDepth.
        explicit DepthGuard(Parser& parser) : m_parser(parser)
        {
            // When this throws, the destructor does not run and the count stays raised. That does
            // no harm because nothing in the parser catches the error and carries on.
            if (++m_parser.m_depth > m_parser.m_limits.maxDepth)
                m_parser.Fail(TooDeep(m_parser.m_limits), m_parser.Cur().pos);
            // A second bound beside the level count, since levels differ in how much stack they
            // use. The shift by 10 turns bytes into KiB for the message: 65536 gives 64.
            if (m_parser.m_probe.Used() > m_parser.m_limits.maxStackBytes)
                m_parser.Fail("Script nested too deeply: its parse passed " +
                                  std::to_string(m_parser.m_limits.maxStackBytes >> 10) + " KiB of stack",
                              m_parser.Cur().pos);
        }
        ~DepthGuard() { --m_parser.m_depth; }
        Parser& m_parser;
    };

    // Within parentheses and brackets a line end is only blank space; outside, it ends a statement.
    struct GroupGuard
    {
        // Sets the value instead of adding to it, so a block can switch line ends back on inside
        // parentheses. In "f(fun(x) { a" with "b })" on the next line, the call sets 1, the
        // lambda's block sets 0 so that "a" and "b" are two statements, and leaving the block
        // restores 1.
        GroupGuard(Parser& parser, int value) : m_parser(parser), m_saved(parser.m_groupDepth)
        {
            m_parser.m_groupDepth = value;
        }
        ~GroupGuard() { m_parser.m_groupDepth = m_saved; }
        Parser& m_parser;
        int m_saved;
    };
    // Asked before a token may continue an expression. With "a" on one line and "-b" on the next,
    // the result is two statements; with parentheses around both it is one subtraction. An
    // operator left at the end of a line still continues, because the operand after it is read
    // without this test.
    bool LineEndsHere() const { return m_groupDepth == 0 && Cur().newlineBefore; }

    // -- statements --

    void ParseStatementList(Node& block, bool untilBrace)
    {
        for (;;)
        {
            // Empty statements are skipped here and nowhere else among bodies, so "while (x);" is
            // an error: ParseBody asks for a statement and finds ";".
            while (AcceptPunct(";"))
            {
            }
            if (Cur().type == Tok::End)
            {
                if (untilBrace)
                    Fail("Missing '}' at end of block", Cur().pos);
                return;
            }
            if (untilBrace && IsPunct("}"))
                return;
            block.kids.push_back(ParseStatement());
        }
    }

    // Consumes only a semicolon. A "}" or "else" is left in place because the enclosing block or
    // ParseIf still has to see it, which is what allows "if (x) a else b" on one line.
    void EndOfStatement()
    {
        if (AcceptPunct(";") || Cur().type == Tok::End || IsPunct("}") || Cur().newlineBefore || IsWord("else"))
            return;
        Fail("Unexpected '" + Describe(Cur()) + "', expected the end of the statement", Cur().pos);
    }

    static std::string Describe(const Token& token)
    {
        switch (token.type)
        {
        case Tok::End:
            return "end of script";
        case Tok::String:
            return "string";
        case Tok::Number:
            return "number";
        default:
            return token.text;
        }
    }

    // Picks the statement form from its first word; anything else, including var, auto, global and
    // fun, is parsed as an expression. Forms that end in a block return without EndOfStatement, so
    // another statement may follow their "}" on the same line.
    NodePtr ParseStatement()
    {
        DepthGuard guard(*this);
        GroupGuard group(*this, 0);
        // This reference, and word below, stay valid after Advance because the token list is never
        // changed once the parser is built.
        const Token& token = Cur();
        if (IsPunct("{"))
            return ParseBlock();
        if (token.type == Tok::Ident)
        {
            const std::string& word = token.text;
            if (word == "def")
                return ParseDef();
            if (word == "if")
                return ParseIf();
            if (word == "while")
                return ParseWhile();
            if (word == "do")
                return ParseDoWhile();
            if (word == "for")
                return ParseFor();
            if (word == "switch")
                return ParseSwitch();
            if (word == "try")
                return ParseTry();
            if (word == "class" || word == "attr")
                Fail("'" + word + "' is not supported", token.pos);
            if (word == "break" || word == "continue")
            {
                auto node = MakeNode(word == "break" ? NodeKind::Break : NodeKind::Continue, token.pos);
                Advance();
                EndOfStatement();
                return node;
            }
            if (word == "return")
            {
                auto node = MakeNode(NodeKind::Return, token.pos);
                Advance();
                // A value must begin on the same line as "return". With "return" on one line and
                // "x" on the next, the node gets no kids and "x" becomes a statement of its own.
                if (!(IsPunct(";") || IsPunct("}") || Cur().type == Tok::End || Cur().newlineBefore))
                    node->kids.push_back(ParseExpression());
                EndOfStatement();
                return node;
            }
        }
        NodePtr expression = ParseExpression();
        EndOfStatement();
        return expression;
    }

    // Line ends count again inside the braces, even when the block belongs to a lambda written
    // within an argument list.
    NodePtr ParseBlock()
    {
        DepthGuard guard(*this);
        GroupGuard group(*this, 0);
        auto block = MakeNode(NodeKind::Block, Cur().pos);
        ExpectPunct("{", "at start of block");
        ParseStatementList(*block, /*untilBrace=*/true);
        ExpectPunct("}", "at end of block");
        return block;
    }

    // A body: a block, or (leniently) one statement.
    NodePtr ParseBody()
    {
        if (IsPunct("{"))
            return ParseBlock();
        auto block = MakeNode(NodeKind::Block, Cur().pos);
        block->kids.push_back(ParseStatement());
        return block;
    }

    // Reads a parenthesised expression in which line ends are ignored. The guard ends with this
    // method, so the body that follows sees the caller's setting again. ParseSwitch uses it for
    // case values too, which makes their parentheses compulsory.
    NodePtr ParseCondition(const char* keyword)
    {
        GroupGuard group(*this, 1);
        ExpectPunct("(", (std::string("after '") + keyword + "'").c_str());
        NodePtr condition = ParseExpression();
        ExpectPunct(")", (std::string("after ") + keyword + " condition").c_str());
        return condition;
    }

    // Kids are the condition, the body and, if there is one, the else part, which is either a
    // Block or another If. Looking for "else" ignores line ends, so it may start the next line.
    NodePtr ParseIf()
    {
        auto node = MakeNode(NodeKind::If, Cur().pos);
        Advance();
        node->kids.push_back(ParseCondition("if"));
        node->kids.push_back(ParseBody());
        if (IsWord("else"))
        {
            Advance();
            if (IsWord("if"))
            {
                // An "else if" calls ParseIf directly and bypasses ParseStatement, so without this
                // guard a long chain would recurse uncounted.
                DepthGuard guard(*this);
                node->kids.push_back(ParseIf());
            }
            else
            {
                node->kids.push_back(ParseBody());
            }
        }
        return node;
    }

    NodePtr ParseWhile()
    {
        auto node = MakeNode(NodeKind::While, Cur().pos);
        Advance();
        node->kids.push_back(ParseCondition("while"));
        node->kids.push_back(ParseBody());
        return node;
    }

    // Kids are the body first and then the condition, the reverse of ParseWhile. The body must be
    // in braces here.
    NodePtr ParseDoWhile()
    {
        auto node = MakeNode(NodeKind::DoWhile, Cur().pos);
        Advance();
        node->kids.push_back(ParseBlock());
        if (!AcceptWord("while"))
            Fail("Missing 'while' after 'do' block", Cur().pos);
        node->kids.push_back(ParseCondition("while"));
        EndOfStatement();
        return node;
    }

    NodePtr ParseFor()
    {
        SourcePos pos = Cur().pos;
        Advance();
        GroupGuard group(*this, 1);
        ExpectPunct("(", "after 'for'");

        // Ranged form: for (x : c), for (var x : c), for (auto x : c)
        std::size_t nameAt = (IsWord("var") || IsWord("auto")) ? 1 : 0;
        // Decides between the two forms before consuming anything. For "(var x : c" nameAt is 1
        // and tokens 1 and 2 are "x" and ":", so it is ranged; for "(var i = 0;" token 2 is "=",
        // so it is not.
        if (Ahead(nameAt).type == Tok::Ident && Ahead(nameAt + 1).type == Tok::Punct && Ahead(nameAt + 1).text == ":")
        {
            auto node = MakeNode(NodeKind::ForRange, pos);
            if (nameAt)
                Advance();
            node->sym = ExpectIdentifier("in ranged for");
            ExpectPunct(":", "in ranged for");
            node->kids.push_back(ParseExpression());
            ExpectPunct(")", "after ranged for");
            // The header's setting is still in force until the method returns, so it is switched
            // off for the body.
            GroupGuard body(*this, 0);
            node->kids.push_back(ParseBody());
            return node;
        }

        auto node = MakeNode(NodeKind::For, pos);
        // A left-out part becomes a Noop, so a For node has exactly four kids at fixed places:
        // initialiser, condition, loop expression, body. "for (;;)" yields three Noops and the
        // body.
        node->kids.push_back(IsPunct(";") ? MakeNode(NodeKind::Noop, Cur().pos) : ParseExpression());
        ExpectPunct(";", "after for initialiser");
        node->kids.push_back(IsPunct(";") ? MakeNode(NodeKind::Noop, Cur().pos) : ParseExpression());
        ExpectPunct(";", "after for condition");
        node->kids.push_back(IsPunct(")") ? MakeNode(NodeKind::Noop, Cur().pos) : ParseExpression());
        ExpectPunct(")", "after for loop expression");
        GroupGuard body(*this, 0);
        node->kids.push_back(ParseBody());
        return node;
    }

    // A switch with two cases and a default has 1 + 2 * 3 = 7 kids, in source order. Each case
    // needs a braced block, and only semicolons may stand between them.
    NodePtr ParseSwitch()
    {
        auto node = MakeNode(NodeKind::Switch, Cur().pos);
        Advance();
        node->kids.push_back(ParseCondition("switch"));
        ExpectPunct("{", "at start of switch");
        // kids after the subject: pairs of (case value or Noop for default, block)
        for (;;)
        {
            while (AcceptPunct(";"))
            {
            }
            if (AcceptPunct("}"))
                break;
            if (IsWord("case"))
            {
                Advance();
                node->kids.push_back(ParseCondition("case"));
            }
            else if (IsWord("default"))
            {
                node->kids.push_back(MakeNode(NodeKind::Noop, Cur().pos));
                Advance();
            }
            else
            {
                Fail("Expected 'case' or 'default' in switch", Cur().pos);
            }
            node->kids.push_back(ParseBlock());
        }
        return node;
    }

    // Kid 0 is the tried block, and kid 1 exists only when there is a finally; catch clauses are
    // kept apart in catches, in source order. A bare "catch {" leaves both type and variable
    // unset.
    NodePtr ParseTry()
    {
        auto node = MakeNode(NodeKind::Try, Cur().pos);
        Advance();
        node->kids.push_back(ParseBlock());
        while (IsWord("catch"))
        {
            Advance();
            CatchClause clause;
            if (IsPunct("("))
            {
                GroupGuard group(*this, 1);
                Advance();
                // Whether the first name is a type or the variable is known only after looking at
                // the next token: "(e)" names a variable, "(T e)" a type and then a variable.
                Sym first = ExpectIdentifier("in catch");
                if (Cur().type == Tok::Ident)
                {
                    clause.type = first;
                    clause.variable = ExpectIdentifier("in catch");
                }
                else
                {
                    clause.variable = first;
                }
                ExpectPunct(")", "after catch variable");
            }
            // The guard expression needs no closing mark: "{" is not an operator, so the
            // expression stops before the block.
            if (AcceptPunct(":"))
                clause.guard = ParseExpression();
            clause.body = ParseBlock();
            node->catches.push_back(std::move(clause));
        }
        if (AcceptWord("finally"))
            node->kids.push_back(ParseBlock());
        // One kid means that no finally block was added. The error points back at "try" instead of
        // at the token after the block.
        if (node->catches.empty() && node->kids.size() == 1)
            Fail("'try' without 'catch' or 'finally'", node->pos);
        return node;
    }

    // Appends to def.params without clearing it, so the owner parameter that ParseDef puts in
    // first stays first. A comma must be followed by another name: "(a,)" is an error.
    void ParseParams(FunctionDef& def)
    {
        GroupGuard group(*this, 1);
        ExpectPunct("(", "before parameter list");
        if (!AcceptPunct(")"))
        {
            for (;;)
            {
                Param param;
                Sym first = ExpectIdentifier("in parameter list");
                if (Cur().type == Tok::Ident)
                {
                    param.type = first;
                    param.name = ExpectIdentifier("in parameter list");
                }
                else
                {
                    param.name = first;
                }
                def.params.push_back(param);
                if (AcceptPunct(")"))
                    break;
                ExpectPunct(",", "in parameter list");
            }
        }
    }

    NodePtr ParseDef()
    {
        auto node = MakeNode(NodeKind::Def, Cur().pos);
        Advance();
        auto def = std::make_unique<FunctionDef>();
        // This name is provisional: if "::" follows, it turns out to be the owner type. "def
        // T::f(x)" ends up as function "f" with parameters "this" of type T and "x".
        def->name = ExpectIdentifier("after 'def'");
        if (AcceptPunct("::"))
        {
            // def Type::name(...): the first parameter is 'this' of that type
            Sym ownerType = def->name;
            def->name = ExpectIdentifier("after '::'");
            def->params.push_back(Param{Intern("this"), ownerType});
        }
        ParseParams(*def);
        if (AcceptPunct(":"))
            def->guard = ParseExpression();
        def->body = ParseBlock();
        node->function = std::move(def);
        return node;
    }

    // -- expressions --

    NodePtr ParseExpression()
    {
        DepthGuard guard(*this);
        NodePtr left = ParseTernary();
        if (Cur().type == Tok::Punct && !LineEndsHere())
        {
            for (const AssignOp& a : kAssign)
            {
                if (Cur().text == a.text)
                {
                    auto node = MakeNode(NodeKind::Assign, Cur().pos);
                    node->op = a.op;
                    Advance();
                    node->kids.push_back(std::move(left));
                    node->kids.push_back(ParseExpression());
                    return node;
                }
            }
        }
        return left;
    }

    // The false branch is parsed as a ternary, so "a ? b : c ? d : e" groups to the right, while
    // in "a ? b : c = d" the assignment takes the whole ternary as its left side.
    NodePtr ParseTernary()
    {
        NodePtr condition = ParseBinary(1);
        if (!IsPunct("?") || LineEndsHere())
            return condition;
        auto node = MakeNode(NodeKind::Ternary, Cur().pos);
        Advance();
        node->kids.push_back(std::move(condition));
        {
            // Line ends are ignored between "?" and ":", so the ":" may begin a new line. The
            // guard is dropped before the false branch, whose end must again be found by line.
            GroupGuard group(*this, 1);
            node->kids.push_back(ParseExpression());
            ExpectPunct(":", "in ternary expression");
        }
        // The false branch recurses without passing through ParseExpression, so it has to be
        // counted here.
        DepthGuard guard(*this);
        node->kids.push_back(ParseTernary());
        return node;
    }

    // Returns null for anything that is not a binary operator on this line, which is how
    // ParseBinary learns that the operand chain is over.
    const BinaryLevel* CurrentBinary() const
    {
        if (Cur().type != Tok::Punct || LineEndsHere())
            return nullptr;
        for (const BinaryLevel& level : kBinary)
            if (Cur().text == level.text)
                return &level;
        return nullptr;
    }

    // Precedence climbing. In "1 + 2 * 3" the "+" has 9, so the right side is parsed with a
    // minimum of 10; "*" has 10 and is taken there, giving 1 + (2 * 3). In "a - b - c" the second
    // "-" has 9, below 10, so it returns to this loop and the result is (a - b) - c.
    NodePtr ParseBinary(int minPrecedence)
    {
        NodePtr left = ParseUnary();
        for (;;)
        {
            const BinaryLevel* level = CurrentBinary();
            if (!level || level->precedence < minPrecedence)
                return left;
            SourcePos pos = Cur().pos;
            Advance();
            NodePtr right;
            {
                // Scoped to the right operand, so the level is released before the loop goes on. A
                // long "a + b + c" chain thus does not raise the count, and its growing left side
                // is left to CheckTreeDepth.
                DepthGuard guard(*this);
                right = ParseBinary(level->precedence + 1);
            }
            NodeKind kind = level->op == Op::LogicalAnd  ? NodeKind::LogicalAnd
                            : level->op == Op::LogicalOr ? NodeKind::LogicalOr
                                                         : NodeKind::Binary;
            auto node = MakeNode(kind, pos);
            node->op = level->op;
            node->kids.push_back(std::move(left));
            node->kids.push_back(std::move(right));
            left = std::move(node);
        }
    }

    // Prefix operators bind tighter than binary ones and looser than postfix: "-a.b" negates the
    // result of "a.b", and "-a * b" multiplies the negated "a". Repeated prefixes nest through the
    // recursive call.
    NodePtr ParseUnary()
    {
        DepthGuard guard(*this);
        if (Cur().type == Tok::Punct)
        {
            Op op = Op::None;
            const std::string& t = Cur().text;
            if (t == "-")
                op = Op::Negate;
            else if (t == "+")
                op = Op::Plus;
            else if (t == "!")
                op = Op::Not;
            else if (t == "~")
                op = Op::Complement;
            else if (t == "++")
                op = Op::PreInc;
            else if (t == "--")
                op = Op::PreDec;
            if (op != Op::None)
            {
                auto node = MakeNode(NodeKind::Unary, Cur().pos);
                node->op = op;
                Advance();
                node->kids.push_back(ParseUnary());
                return node;
            }
        }
        return ParsePostfix();
    }

    // Adds arguments after the kids already present, so the callee or receiver must be pushed
    // before this is called. Empty parentheses add nothing.
    void ParseArguments(Node& call)
    {
        GroupGuard group(*this, 1);
        ExpectPunct("(", "before arguments");
        if (AcceptPunct(")"))
            return;
        for (;;)
        {
            call.kids.push_back(ParseExpression());
            if (AcceptPunct(")"))
                return;
            ExpectPunct(",", "between arguments");
        }
    }

    // Loops over calls, indexes and member access, wrapping the node so far as kid 0 of the next
    // one. A "(" or "[" must be on the same line to continue, otherwise a statement starting with
    // a parenthesis or vector would be read as part of the line before.
    NodePtr ParsePostfix()
    {
        NodePtr node = ParsePrimary();
        for (;;)
        {
            if (IsPunct("(") && !LineEndsHere())
            {
                // The position must be read before node is moved from on the next line.
                auto call = MakeNode(NodeKind::Call, node->pos); // errors point at the callee
                call->kids.push_back(std::move(node));
                ParseArguments(*call);
                node = std::move(call);
            }
            else if (IsPunct("[") && !LineEndsHere())
            {
                auto index = MakeNode(NodeKind::Index, Cur().pos);
                GroupGuard group(*this, 1);
                Advance();
                index->kids.push_back(std::move(node));
                index->kids.push_back(ParseExpression());
                ExpectPunct("]", "after index");
                node = std::move(index);
            }
            else if (IsPunct("."))
            {
                auto call = MakeNode(NodeKind::MethodCall, Cur().pos);
                Advance();
                call->sym = ExpectIdentifier("after '.'");
                call->kids.push_back(std::move(node));
                // Parentheses are optional, and "v.size" and "v.size()" give the same node: one
                // kid, the receiver.
                if (IsPunct("(") && !LineEndsHere())
                    ParseArguments(*call);
                node = std::move(call);
            }
            else
            {
                return node;
            }
        }
    }

    NodePtr Literal(Value value, SourcePos pos) const
    {
        auto node = MakeNode(NodeKind::Literal, pos);
        node->constant = Ref::MakeConst(std::move(value));
        return node;
    }

    NodePtr ParseString()
    {
        const Token& token = Cur();
        SourcePos pos = token.pos;
        // A copy, because the token list is left untouched while the text of the parts is moved
        // out below.
        std::vector<StringPart> parts = token.parts;
        Advance();
        // Plain text becomes a simple Literal. A string made of one expression still goes through
        // Interpolation, with a single kid.
        if (parts.size() == 1 && !parts[0].isExpression)
            return Literal(Value::Str(parts[0].text), pos);
        auto node = MakeNode(NodeKind::Interpolation, pos);
        for (StringPart& part : parts)
        {
            if (!part.isExpression)
            {
                node->kids.push_back(Literal(Value::Str(std::move(part.text)), part.pos));
                continue;
            }
            DepthGuard guard(*this);
            // The inner parser gets the current depth and the same stack probe, so strings nested
            // within expressions within strings count against one shared limit instead of starting
            // afresh. Passing part.pos to Tokenize lets its positions refer to the enclosing
            // script.
            Parser inner(Tokenize(part.text, m_name, part.pos), m_name, m_limits, m_depth, m_probe);
            node->kids.push_back(inner.ParseSingleExpression());
        }
        return node;
    }

    // Tells vector, map and range apart by what follows the first element: ".." for a range, ":"
    // for a map, anything else for a vector. The two empty forms, "[]" and "[:]", are settled
    // before that because they have no first element.
    NodePtr ParseBracketLiteral()
    {
        SourcePos pos = Cur().pos;
        GroupGuard group(*this, 1);
        Advance(); // [
        if (AcceptPunct("]"))
            return MakeNode(NodeKind::VectorLiteral, pos);
        if (IsPunct(":") && Ahead(1).type == Tok::Punct && Ahead(1).text == "]")
        {
            Advance();
            Advance();
            return MakeNode(NodeKind::MapLiteral, pos);
        }
        NodePtr first = ParseExpression();
        if (AcceptPunct(".."))
        {
            auto node = MakeNode(NodeKind::RangeLiteral, pos);
            node->kids.push_back(std::move(first));
            node->kids.push_back(ParseExpression());
            ExpectPunct("]", "at end of range");
            return node;
        }
        if (IsPunct(":"))
        {
            auto node = MakeNode(NodeKind::MapLiteral, pos);
            node->kids.push_back(std::move(first));
            Advance();
            // Keys and values lie flat and alternate, so "[1:2, 3:4]" gives four kids in the order
            // 1, 2, 3, 4.
            node->kids.push_back(ParseExpression());
            while (AcceptPunct(","))
            {
                node->kids.push_back(ParseExpression());
                ExpectPunct(":", "in map literal");
                node->kids.push_back(ParseExpression());
            }
            ExpectPunct("]", "at end of map literal");
            return node;
        }
        auto node = MakeNode(NodeKind::VectorLiteral, pos);
        node->kids.push_back(std::move(first));
        while (AcceptPunct(","))
            node->kids.push_back(ParseExpression());
        ExpectPunct("]", "at end of vector literal");
        return node;
    }

    // [captures](params) { body }: the C++ form of a lambda (a vector literal is never called).
    bool AtBracketLambda() const
    {
        std::size_t i = 1;
        while (Ahead(i).type == Tok::Ident || (Ahead(i).type == Tok::Punct && Ahead(i).text == ","))
            ++i;
        return Ahead(i).type == Tok::Punct && Ahead(i).text == "]" && Ahead(i + 1).type == Tok::Punct &&
               Ahead(i + 1).text == "(" && !Ahead(i + 1).newlineBefore;
    }

    // Serves both spellings, "fun(x) {...}" and "[a](x) {...}", as well as "fun[a](x) {...}".
    NodePtr ParseLambda()
    {
        auto node = MakeNode(NodeKind::Lambda, Cur().pos);
        if (IsWord("fun"))
            Advance();
        auto def = std::make_unique<FunctionDef>();
        def->name = Intern("__lambda__");
        if (IsPunct("["))
        {
            GroupGuard group(*this, 1);
            Advance();
            // Set even for "[]", so an empty capture list can be told from none at all, where
            // captures is empty too.
            def->hasCaptureList = true;
            if (!AcceptPunct("]"))
            {
                for (;;)
                {
                    def->captures.push_back(ExpectIdentifier("in capture list"));
                    if (AcceptPunct("]"))
                        break;
                    ExpectPunct(",", "in capture list");
                }
            }
        }
        ParseParams(*def);
        def->body = ParseBlock();
        node->function = std::move(def);
        return node;
    }

    // Builds only the declaration; a following "=" or ":=" is picked up by ParseExpression, which
    // wraps this node. The flag records a "&" before the name.
    NodePtr ParseDeclaration()
    {
        const Token& keyword = Cur();
        bool global = keyword.text == "global" || keyword.text == "GLOBAL";
        auto node = MakeNode(global ? NodeKind::GlobalDecl : NodeKind::VarDecl, keyword.pos);
        Advance();
        if (AcceptPunct("&"))
            node->flag = true;
        node->sym = ExpectIdentifier("in declaration");
        return node;
    }

    // Bottom of the expression grammar: consumes one operand or throws. Reserved words that begin
    // no expression, such as a stray "else" or "case", are refused here.
    NodePtr ParsePrimary()
    {
        const Token& token = Cur();
        switch (token.type)
        {
        case Tok::Number:
        {
            NodePtr node = Literal(Value::Num(token.number), token.pos);
            Advance();
            return node;
        }
        case Tok::String:
            return ParseString();
        case Tok::Char:
        {
            NodePtr node = Literal(Value::Of(token.text[0]), token.pos);
            Advance();
            return node;
        }
        case Tok::Backtick:
        {
            auto node = MakeNode(NodeKind::OperatorRef, token.pos);
            node->sym = Intern(token.text);
            Advance();
            return node;
        }
        case Tok::Ident:
        {
            const std::string& word = token.text;
            if (word == "true" || word == "false")
            {
                NodePtr node = Literal(Value::Bool(word == "true"), token.pos);
                Advance();
                return node;
            }
            if (word == "var" || word == "auto" || word == "global" || word == "GLOBAL")
                return ParseDeclaration();
            if (word == "fun")
                return ParseLambda();
            if (IsReserved(word))
                Fail("Unexpected keyword '" + word + "'", token.pos);
            auto node = MakeNode(NodeKind::Identifier, token.pos);
            node->sym = Intern(word);
            Advance();
            return node;
        }
        case Tok::Punct:
            // Parentheses leave no node of their own; they only shape the tree and turn off line
            // ends up to the closing one.
            if (token.text == "(")
            {
                GroupGuard group(*this, 1);
                Advance();
                NodePtr inner = ParseExpression();
                ExpectPunct(")", "after parenthesised expression");
                return inner;
            }
            if (token.text == "[")
                return AtBracketLambda() ? ParseLambda() : ParseBracketLiteral();
            break;
        case Tok::End:
            Fail("Unexpected end of script", token.pos);
        }
        Fail("Unexpected '" + Describe(token) + "'", token.pos);
    }

    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
    // Also handed to inner parsers, so every error from a script carries the same name.
    const std::string& m_name;
    const ParseLimits& m_limits;
    // Current nesting level, changed only by DepthGuard.
    unsigned m_depth;
    const StackProbe& m_probe;
    // Either 0, where line ends close a statement, or 1 within brackets. GroupGuard is its only
    // writer.
    int m_groupDepth = 0;
};

} // namespace

std::shared_ptr<const Program> ParseScript(std::string_view text, const std::string& evalName,
                                           const ParseLimits& limits)
{
    // Created before any parsing so that the stack used by the parser and its inner parsers is
    // measured from one starting point.
    StackProbe probe;
    auto program = std::make_shared<Program>();
    program->name = evalName;
    // The parser keeps a reference to program->name, so the name must be set first and the program
    // must live as long as the parser.
    Parser parser(Tokenize(text, evalName), program->name, limits, 0, probe);
    program->root = parser.ParseStatements();
    // Runs before the program is returned, because left-growing chains pass the parser's own count
    // unnoticed. On failure the exception leaves here and the caller receives no program.
    CheckTreeDepth(*program->root, limits, program->name);
    return program;
}

} // namespace brelam::kova::script
