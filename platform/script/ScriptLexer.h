#pragma once
// Splits a script text into tokens. Strings keep their interpolated parts ("${expr}") apart so the parser
// can parse each part as an expression.

#include "platform/script/ScriptAst.h"

#include <string>
#include <string_view>
#include <vector>

namespace brelam::kova::script
{

enum class Tok : std::uint8_t
{
    End,
    Ident,
    Number,
    String,
    Char,
    Punct,
    Backtick,
};

struct StringPart
{
    bool isExpression = false;
    std::string text;
    SourcePos pos; // where the part's text starts
};

struct Token
{
    Tok type = Tok::End;
    std::string text; // identifier, punctuator, backtick operator, char value
    Number number;
    std::vector<StringPart> parts;
    SourcePos pos;
    bool newlineBefore = false;
};

// Throws ScriptError on a malformed token. base is the position of text's first character.
std::vector<Token> Tokenize(std::string_view text, const std::string& evalName, SourcePos base = SourcePos());

} // namespace brelam::kova::script
