// Bindings load their library from the driver folder per call: a missing library or export,
// and an export that throws, give 0 for that call only.
#include <gtest/gtest.h>

#include <filesystem>

#include "kwxlm/bindings.h"
#include "lm_root.h"
#include "qvj/status.h"

namespace {

TEST(BindingsTest, LibraryLoadedPerCallFromTheDriverFolder) {
    lmtest::LmRoot root;
    Corvix::QVGeneralStatus status{};
    EXPECT_EQ(kwxlm::BindGetStatusGeneral(&status, "state=4"), 0);  // no library yet
    BYTE keyOut[16];
    DWORD plain = 0;
    EXPECT_EQ(kwxlm::BindGetAuthenticationKey(u"Card", keyOut, &plain, 1), 0);

    std::filesystem::copy_file(FAKE_QVJ, root.DriverFolder() / "CorvixQVJ.dll");
    EXPECT_EQ(kwxlm::BindGetStatusGeneral(&status, "state=4"), 1);
    EXPECT_EQ(static_cast<int>(status.printer_state), 4);
    EXPECT_EQ(kwxlm::BindGetStatusGeneral(&status, "throw"), 0);
    EXPECT_EQ(kwxlm::BindGetStatusGeneral(&status, "state=1"), 1);  // the next call is afresh
    EXPECT_EQ(static_cast<int>(status.printer_state), 1);
    // An export the library lacks.
    Corvix::QVJobStatus job{};
    EXPECT_EQ(kwxlm::BindGetJobStatus(&job, u"<get_job_status/>"), 0);
}

}  // namespace
