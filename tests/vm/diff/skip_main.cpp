// main() of the differential tests: a test that could not run (GTEST_SKIP,
// e.g. the fixed region is taken or a library is missing) makes the binary
// exit with the skip code CTest knows, and under CI=true fail outright, so
// a skipped comparison is never counted as passed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef QVMDIFF_SKIP_CODE
#error "QVMDIFF_SKIP_CODE comes from tests/outcome.py through CMake"
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    const ::testing::UnitTest& u = *::testing::UnitTest::GetInstance();
    if (rc != 0 || u.skipped_test_count() == 0) return rc;
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0) {
        printf("FAIL: %d test(s) skipped under CI=true\n", u.skipped_test_count());
        return 1;
    }
    return QVMDIFF_SKIP_CODE;
}
