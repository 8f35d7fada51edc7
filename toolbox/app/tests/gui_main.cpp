// Window tests run with Qt on the main thread, as the toolbox does.
#include <gtest/gtest.h>

#include "ui/forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return corvix::ui::RunFormsProgram(argc, argv, [] { return RUN_ALL_TESTS(); });
}
