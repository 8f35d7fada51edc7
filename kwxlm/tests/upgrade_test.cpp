// The printer errors that end a download at each of its steps.
#include <gtest/gtest.h>

#include "kwxlm/protocol.h"
#include "kwxlm/upgrade.h"

namespace {

TEST(DownloadErrors, FatalOnlyAtTheirStep) {
    struct {
        DWORD code;
        bool start, write, end;
    } rows[] = {
        {3018, true, false, false},  {3022, true, false, false},  {16003, true, false, false},
        {13008, true, false, false}, {6009, true, true, true},    {6014, true, true, true},
        {6008, false, false, false}, {6015, false, false, false}, {3013, false, true, true},
        {3017, false, true, true},   {7, false, false, true},     {13003, false, false, true},
        {5000, false, false, false}, {0, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(IsFatalError(r.code, kStartAction), r.start);
        EXPECT_EQ(IsFatalError(r.code, kWriteData), r.write);
        EXPECT_EQ(IsFatalError(r.code, kEndAction), r.end);
        EXPECT_FALSE(IsFatalError(r.code, kCancelAction));
    }
}

}  // namespace
