#include "importer/PairedPixelPaths.h"

#include <sys/stat.h>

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

std::string PartnerByRule(const std::string& path, const boost::regex& rule, const char* replacement)
{
    if (!boost::regex_match(path, rule))
        return {};
    std::string partner = boost::regex_replace(path, rule, replacement, boost::format_all);
    return IsRegularFile(partner) ? partner : std::string();
}

} // namespace

std::string GetJpeg2000LosslessPartner(const std::string& path)
{
    static const boost::regex rule(R"((.*/)(.*)?(\.DICOMHEADER)(\.bin))");
    return PartnerByRule(path, rule, R"(\1\2.JPEG2000LOSSLESS\4)");
}

std::string GetRstJp2Partner(const std::string& path)
{
    static const boost::regex rule(R"((.*)(DICOM)(.*)\.dcm)");
    return PartnerByRule(path, rule, R"(\1\3.rst.jp2)");
}

std::string GetJp2Partner(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string partner = path.substr(0, dot) + ".jp2";
    return IsRegularFile(partner) ? partner : std::string();
}

} // namespace brelam::kova
