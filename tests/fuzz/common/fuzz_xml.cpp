// Reads XML text into the object model, writes it (plain and indented), reads that again and checks that
// the model came through unchanged.
//
// What writing legitimately changes, and the comparison allows for:
// - attributes that share a name are written once, with the last value, at the place of the first (a prefixed
//   attribute keeps its prefix, so only a document that repeats a name gives two of one name);
// - a CDATA flag with an empty value writes nothing, so the flag is compared only with a value;
// - a CDATA section cannot carry a carriage return: XML reads it back as a line feed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/XmlTree.h"

namespace
{

using xmlcc::ElementPtr;

std::string LineEndsNormalised(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r')
        {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        else
            out += text[i];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> WrittenAttributes(const xmlcc::Element& element)
{
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& attribute : element.getAttributes())
    {
        bool replaced = false;
        for (auto& [name, value] : written)
            if (name == attribute->getName())
            {
                value = attribute->getValue();
                replaced = true;
            }
        if (!replaced)
            written.emplace_back(attribute->getName(), attribute->getValue());
    }
    return written;
}

bool SameTree(const ElementPtr& read, const ElementPtr& reread)
{
    if (!read || !reread || read->getName() != reread->getName())
        return false;
    const std::string expected = read->getCDATA() ? LineEndsNormalised(read->getValue()) : read->getValue();
    if (expected != reread->getValue())
        return false;
    if (!read->getValue().empty() && read->getCDATA() != reread->getCDATA())
        return false;
    if (WrittenAttributes(*read) != WrittenAttributes(*reread))
        return false;
    const auto children = read->getChildren();
    const auto rereadChildren = reread->getChildren();
    if (children.size() != rereadChildren.size())
        return false;
    for (auto a = children.begin(), b = rereadChildren.begin(); a != children.end(); ++a, ++b)
        if (!SameTree(*a, *b))
            return false;
    return true;
}

void Fail(const char* what, const std::string& written)
{
    std::fprintf(stderr, "fuzz_xml: %s\n--- written ---\n%s\n", what, written.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    xmlcc::XMLTree first;
    if (!first.parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const ElementPtr root = first.getRoot();
    if (!root)
        Fail("a parsed document has no root", "");

    for (const bool format : {false, true})
    {
        const std::string written = root->toXmlString(format);
        if (written.empty())
            Fail("a parsed tree cannot be written", "");
        xmlcc::XMLTree second;
        if (!second.parse(written))
            Fail("what we wrote does not read back", written);
        if (!SameTree(root, second.getRoot()))
            Fail("the tree changed on its way through text", written);
    }
    return 0;
}
