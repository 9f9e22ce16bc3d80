#pragma once
// The parser of the edit-script language: text in, syntax tree out, or a ScriptError with the position.
// Nesting is bounded (depth and stack bytes), so hostile input cannot overflow the stack.

#include "platform/script/ScriptAst.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace brelam::kova::script
{

struct ParseLimits
{
    unsigned maxDepth = 200;              // levels of the tree and nested expressions, blocks and strings
    std::size_t maxStackBytes = 1u << 20; // stack the parser may use below its entry
};

std::shared_ptr<const Program> ParseScript(std::string_view text, const std::string& evalName,
                                           const ParseLimits& limits = ParseLimits());

// Used by the parser and the evaluator to bound recursion by the stack actually used.
class StackProbe
{
public:
    StackProbe() : m_base(static_cast<const char*>(__builtin_frame_address(0))) {}
    std::size_t Used() const
    {
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        return here < m_base ? static_cast<std::size_t>(m_base - here) : 0;
    }

private:
    const char* m_base;
};

} // namespace brelam::kova::script
