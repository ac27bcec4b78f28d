// The main of every GoogleTest program of the suite: GoogleTest's own, except that a run
// whose cases were all skipped (GTEST_SKIP: something the case needs is not there) ends
// with 77, which CTest reports as a skip. CTest runs one case per process, so a case that
// fails stays a failure whatever its output holds.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return 77;
    return result;
}
