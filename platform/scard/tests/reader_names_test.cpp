// pcsc-lite's reader names in the forms the system knows.
#include <gtest/gtest.h>

#include "scard/reader_names.h"

namespace {

// Covers respelling, counting and stripping. The two SDI010 interfaces both end in 0 because their
// names differ, although pcsc-lite numbered them 00 and 01. "Odd reader" has no suffix to strip
// and still gets an index.
TEST(ReaderNames, PcscFormsBecomeWindowsForms) {
    struct Row {
        std::vector<std::string> pcsc;
        std::vector<std::string> windows;
    } rows[] = {
        {{"ACS ACR 38U-CCID 00 00"}, {"ACS ACR38U-CCID 0"}},
        {{"ACS ACR38U 00 00", "ACS ACR38U 01 00"}, {"ACS ACR38U 0", "ACS ACR38U 1"}},
        {{"SCM Microsystems Inc. SDI010 Smart Card Reader [Vendor Interface] (21120706304712) 00 "
          "00",
          "SCM Microsystems Inc. SDI010 Contactless Reader [Vendor Interface] (21120706304712) 00 "
          "01"},
         {"SCM Microsystems Inc. SDI010 Smart Card Reader 0",
          "SCM Microsystems Inc. SDI010 Contactless Reader 0"}},
        {{"Virtual PCD 00 00", "Virtual PCD 00 01"}, {"Virtual PCD 0", "Virtual PCD 1"}},
        {{"Odd reader"}, {"Odd reader 0"}},
    };
    // The first input name is printed on failure to tell which row broke.
    for (const auto& row : rows)
        EXPECT_EQ(corvix::scard::WindowsReaderNames(row.pcsc), row.windows) << row.pcsc[0];
}

}  // namespace
