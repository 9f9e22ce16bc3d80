// Reads ".kova" container files with the independent container reader, for the end-to-end tests' look at the
// containers Vantor keeps in its cache.
//
//   kova_container_check FILE...
//
// For each file, a line "FILE count N" and then one line per entry: its SOP instance UID. Exit 0 when every file
// is a whole container (its count equal to its entries, no byte out of place); 1 after "FILE: problem" otherwise.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/peers/ContainerReader.h"

int main(int argc, char** argv)
{
    int result = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        testpeers::ContainerView view;
        std::string problem;
        if (!in.good() && !in.eof())
            problem = "cannot be read";
        else if (!testpeers::ParseContainer(bytes, view, problem) && problem.empty())
            problem = "not a container";
        if (!problem.empty())
        {
            std::cout << argv[i] << ": " << problem << "\n";
            result = 1;
            continue;
        }
        std::cout << argv[i] << " count " << view.count << "\n";
        for (const auto& entry : view.entries)
            std::cout << entry.sopInstanceUid << "\n";
    }
    return result;
}
