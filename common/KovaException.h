#pragma once
// The one exception type of the system, and the catch ladder every thread entry, command and request uses.
//
//   try { ... KOVA_THROW("no such study"); }
//   catch (...) { LogCurrentException(); }   // "ERROR: Exception: [...]"

#include <exception>
#include <string>

#include <boost/exception/all.hpp>
#include <boost/format.hpp>
#include <boost/throw_exception.hpp>

namespace brelam::kova
{

struct kovaexception_t : virtual boost::exception, virtual std::exception
{
    explicit kovaexception_t(const std::string& message) : m_message(message) {}
    explicit kovaexception_t(const boost::format& message) : m_message(message.str()) {}
    kovaexception_t(const kovaexception_t&) = default;
    ~kovaexception_t() noexcept override = default;

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Runs the catch ladder on the exception in flight: kovaexception_t, boost::exception, std::exception,
// anything else. Call it only inside a catch block.
void LogCurrentException();

// The text the ladder logs for the exception in flight (without the "ERROR: Exception: " frame).
std::string CurrentExceptionText();
// Only the words of the exception in flight, without where it was thrown; empty for one without words.
std::string CurrentExceptionWords();

} // namespace brelam::kova

// Throws kovaexception_t with the throwing function's signature, file and line attached.
#define KOVA_THROW(message) BOOST_THROW_EXCEPTION(::brelam::kova::kovaexception_t(message))
