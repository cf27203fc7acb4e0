/*
 * Initializes Google Mock and Google Test from the command line, then runs every test.
 */
#include <gmock/gmock.h>

#include "common/log.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
