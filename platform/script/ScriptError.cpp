/*
 * Builds the exception so that what() gives the full message while its parts stay readable one by
 * one; Format is static because the base class needs the text before the members exist.
 */
#include "platform/script/ScriptError.h"

namespace brelam::kova::script
{

ScriptError::ScriptError(const std::string& reason, const std::string& evalName, std::uint32_t line,
                         std::uint32_t column)
    : std::runtime_error(Format(reason, evalName, line, column)), m_reason(reason), m_evalName(evalName), m_line(line),
      m_column(column)
{
}

std::string ScriptError::Format(const std::string& reason, const std::string& evalName, std::uint32_t line,
                                std::uint32_t column)
{
    return "Error: \"" + reason + "\" in '" + evalName + "' at (" + std::to_string(line) + ", " +
           std::to_string(column) + ")";
}

} // namespace brelam::kova::script
