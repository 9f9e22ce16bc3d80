#include "importer/PairedPixelPaths.h"

#include <sys/stat.h>

#include <utility>

#include <boost/regex.hpp>

namespace brelam::kova
{

namespace
{

bool IsRegularFile(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder part of the path (up to and including its last "/") and the file name.
std::pair<std::string, std::string> SplitName(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The rules look at the file name only: a folder named like the pattern must not send the partner elsewhere.
std::string PartnerByRule(const std::string& path, const boost::regex& rule, const char* replacement)
{
    const auto [folder, name] = SplitName(path);
    if (!boost::regex_match(name, rule))
        return {};
    std::string partner = folder + boost::regex_replace(name, rule, replacement, boost::format_all);
    return IsRegularFile(partner) ? partner : std::string();
}

} // namespace

std::string GetJpeg2000LosslessPartner(const std::string& path)
{
    static const boost::regex rule(R"((.*)(\.DICOMHEADER)(\.bin))");
    return PartnerByRule(path, rule, R"(\1.JPEG2000LOSSLESS\3)");
}

std::string GetRstJp2Partner(const std::string& path)
{
    static const boost::regex rule(R"((.*)(DICOM)(.*)\.dcm)");
    return PartnerByRule(path, rule, R"(\1\3.rst.jp2)");
}

std::string GetJp2Partner(const std::string& path)
{
    const auto [folder, name] = SplitName(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string partner = folder + name.substr(0, dot) + ".jp2";
    return IsRegularFile(partner) ? partner : std::string();
}

} // namespace brelam::kova
