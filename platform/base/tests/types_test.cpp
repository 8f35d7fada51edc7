#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "base/winerror.h"
#include "base/wintypes.h"

TEST(WinTypes, WidthsMatchWindows) {
    static_assert(sizeof(WCHAR) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
    static_assert(sizeof(BOOL) == 4 && sizeof(HANDLE) == 8 && sizeof(ULONG_PTR) == 8);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
}

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_MORE_DATA);
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST(LastError, ErrnoBecomesTheWindowsErrorOfTheSameCause) {
    const struct {
        int e;
        DWORD win;
    } cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND},    {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},     {EROFS, ERROR_ACCESS_DENIED},
        {ENOSPC, ERROR_DISK_FULL},         {EDQUOT, ERROR_DISK_FULL},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EIO, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvix::ErrnoToWin32Error(c.e), c.win) << "errno " << c.e;
}
