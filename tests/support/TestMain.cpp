#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A peer that closes first must give the test an error result, not kill the binary.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
