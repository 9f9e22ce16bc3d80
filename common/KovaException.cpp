#include "common/KovaException.h"

#include "common/KovaLog.h"

namespace brelam::kova
{

namespace
{

// "readImageRAW" out of "void brelam::kova::readImageRAW(std::vector<signed char>&, ...)".
std::string FunctionName(const char* signature)
{
    std::string name(signature);
    const std::size_t open = name.find('(');
    if (open != std::string::npos)
        name.erase(open);
    const std::size_t space = name.rfind(' ');
    if (space != std::string::npos)
        name.erase(0, space + 1);
    const std::size_t scope = name.rfind("::");
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    return name;
}

// "dicom/RawImage.cpp" out of "../../dicom/RawImage.cpp".
std::string SourcePath(const char* file)
{
    std::string path(file);
    while (path.rfind("../", 0) == 0 || path.rfind("./", 0) == 0)
        path.erase(0, path.find('/') + 1);
    return path;
}

// One line a site can read: what failed first, where it was thrown after it.
std::string Describe(const boost::exception& e, const std::string& what)
{
    std::string text = what.empty() ? std::string("unexpected failure") : what;
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    if (file && *file)
    {
        text += " (at " + SourcePath(*file);
        if (line)
            text += ":" + std::to_string(*line);
        if (function && *function)
            text += ", in " + FunctionName(*function);
        text += ")";
    }
    return text;
}

} // namespace

namespace
{

// The in-flight exception's text: its words, and where it was thrown when it carries that and position is set.
std::string InFlightText(bool position)
{
    try
    {
        throw;
    }
    catch (const boost::exception& e)
    {
        const auto* standard = dynamic_cast<const std::exception*>(&e);
        const std::string words = standard ? standard->what() : "";
        return position ? Describe(e, words) : words;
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

} // namespace

std::string CurrentExceptionText()
{
    return InFlightText(true);
}

std::string CurrentExceptionWords()
{
    return InFlightText(false);
}

void LogCurrentException()
{
    // The words go to the thread's error capture as they are: a failure line needs no source position, and
    // words that end in "(at ...)" themselves keep it.
    NoteErrorWords(CurrentExceptionWords());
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
