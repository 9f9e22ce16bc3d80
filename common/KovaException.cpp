#include "common/KovaException.h"

#include "common/KovaLog.h"

namespace brelam::kova
{

std::string CurrentExceptionText()
{
    try
    {
        throw;
    }
    catch (const kovaexception_t& e)
    {
        std::string text = boost::diagnostic_information(e);
        return text.empty() ? std::string(e.what()) : text;
    }
    catch (const boost::exception& e)
    {
        return boost::diagnostic_information(e);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return {};
    }
}

void LogCurrentException()
{
    try
    {
        throw;
    }
    catch (const kovaexception_t&)
    {
        LogMessage("ERROR: Exception: [%s]\n", CurrentExceptionText().c_str());
    }
    catch (const boost::exception&)
    {
        LogMessage("ERROR: Exception: [%s]", CurrentExceptionText().c_str());
    }
    catch (const std::exception&)
    {
        LogMessage("ERROR: Exception: [%s]", CurrentExceptionText().c_str());
    }
    catch (...)
    {
        LogMessage("ERROR: Unhandled Exception");
    }
}

} // namespace brelam::kova
