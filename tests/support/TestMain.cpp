#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    tovlin::test::installJuceEnvironment();
    return RUN_ALL_TESTS();
}
