#pragma once
// The vendor-format inputs of the import tests, written once per test program by
// tests/fixtures/importer/make_vendor_fixtures.py (pydicom and python's zipfile), and small helpers to read what
// our code produced with pydicom.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/KovaLog.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace vendortest
{

// The folder of fixtures, made on first use and kept until the program ends.
inline const std::filesystem::path& Fixtures()
{
    static testsupport::TempDir folder;
    static bool made = [&]
    {
        const std::string command = "/usr/bin/python3 '" VANTOR_SOURCE_DIR
                                    "/tests/fixtures/importer/make_vendor_fixtures.py' '" +
                                    folder.path().string() + "'";
        return std::system(command.c_str()) == 0;
    }();
    EXPECT_TRUE(made) << "make_vendor_fixtures.py failed";
    // The log lines (also on standard output) say why an object failed.
    static bool logged = []
    {
        brelam::kova::InitLog((folder.path() / "log" / "import-test").c_str());
        return true;
    }();
    (void)logged;
    return folder.path();
}

// Everything this test program logged so far.
inline std::string LogText()
{
    return testsupport::ReadFile(Fixtures() / "log" / "import-test.log");
}

inline std::string Fixture(const std::string& relative)
{
    return (Fixtures() / relative).string();
}

inline std::string PydicomSample(const std::string& name)
{
    return "/usr/lib/python3/dist-packages/pydicom/data/test_files/" + name;
}

// Runs a python program with pydicom over the file: its standard output, or "FAILED" when it ended badly.
inline std::string Pydicom(const std::string& program, const std::string& path)
{
    const std::string command = "/usr/bin/python3 -c 'import sys, pydicom\n" + program + "' '" + path + "' 2>&1";
    int status = -1;
    const std::string out = testsupport::CommandOutput(command, &status);
    return status == 0 ? out : "FAILED: " + out;
}

} // namespace vendortest
