// Qt on the main thread, the tests on a second one.
#include <gtest/gtest.h>

#include "ui/uihost.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return corvix::ui::RunGuiProgram(argc, argv, [] { return RUN_ALL_TESTS(); });
}
