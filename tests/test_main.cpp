// The tests' main: GoogleTest's own, except that a run that selects no test fails. This
// GoogleTest passes a --gtest_filter that matches nothing, which would let a selector that names
// no test look like a passing run.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) return status;
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::printf("No test matches --gtest_filter=%s\n", GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return status;
}
