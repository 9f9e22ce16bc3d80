#pragma once
// The one exception a script run raises to its caller: a syntax error, an unknown name, a call that fits
// no function, a fault inside a host function, or a value the script threw. It carries the reason and the
// position (evaluation name, line, column); what() gives both:
//   Error: "Can not find object: foo" in '__EVAL__' at (3, 5)

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace brelam::kova::script
{

class Value;

class ScriptError : public std::runtime_error
{
public:
    ScriptError(const std::string& reason, const std::string& evalName, std::uint32_t line, std::uint32_t column);

    const std::string& Reason() const { return m_reason; }
    const std::string& EvalName() const { return m_evalName; }
    std::uint32_t Line() const { return m_line; }
    std::uint32_t Column() const { return m_column; }

    // The value a script threw, when the error came from throw(); null otherwise.
    const std::shared_ptr<const Value>& ThrownValue() const { return m_thrown; }
    void SetThrownValue(std::shared_ptr<const Value> value) { m_thrown = std::move(value); }

    static std::string Format(const std::string& reason, const std::string& evalName, std::uint32_t line,
                              std::uint32_t column);

private:
    std::string m_reason;
    std::string m_evalName;
    std::uint32_t m_line;
    std::uint32_t m_column;
    std::shared_ptr<const Value> m_thrown;
};

} // namespace brelam::kova::script
