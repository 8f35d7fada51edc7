#include <gtest/gtest.h>

#include <string>

#include "base/formatmsg.h"
#include "base/localmem.h"
#include "base/winerror.h"

namespace {

TEST(FormatMessage, SystemTextsIntoBuffersOfEverySize) {
    constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const std::u16string denied = u"Access is denied.\r\n";
    struct {
        DWORD flags, id, size;
        DWORD written, error;
    } const cases[] = {
        {kSystem, 5, 64, DWORD(denied.size()), 0},
        {kSystem, 5, DWORD(denied.size() + 1), DWORD(denied.size()), 0},
        {kSystem, 5, DWORD(denied.size()), 0, ERROR_INSUFFICIENT_BUFFER},
        {kSystem, 4242, 64, 0, ERROR_MR_MID_NOT_FOUND},
        {FORMAT_MESSAGE_FROM_STRING, 5, 64, 0, ERROR_INVALID_PARAMETER},
        {kSystem | FORMAT_MESSAGE_FROM_HMODULE, 5, 64, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        WCHAR buf[80];
        std::fill(std::begin(buf), std::end(buf), u'#');
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(c.flags, nullptr, c.id, 0, buf, c.size, nullptr), c.written)
            << c.id << " size " << c.size;
        if (c.written) {
            EXPECT_EQ(std::u16string(buf), denied);
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.id << " size " << c.size;
            EXPECT_EQ(buf[0], u'#');  // nothing written
        }
    }
    // A text of its own, however small the size given.
    LPWSTR text = nullptr;
    EXPECT_EQ(FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 87, 0,
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr),
              29u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"The parameter is incorrect.\r\n");
    LocalFree(text);
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, nullptr, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
