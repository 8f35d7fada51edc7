// Files on the root: dispositions, reads and writes, the file pointer, and share modes between
// handles of one process and of two processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fileapi.h"
#include "base/winerror.h"
#include "test_root.h"

namespace {

HANDLE Open(DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS) {
    return CreateFileW(u"C:\\data\\f.bin", access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class FileApiTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root_.path() / "drive_c/data"); }
    TestRoot root_;
};

TEST_F(FileApiTest, DispositionsReadWriteAndPointer) {
    HANDLE h = Open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat((root_.path() / "drive_c/data/f.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner-only without a descriptor
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdefgh", 8, &n, nullptr));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(GetFileSize(h, nullptr), 8u);
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abcd");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);  // end of file
    CloseHandle(h);

    EXPECT_EQ(Open(GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    h = Open(GENERIC_WRITE, 0, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    h = Open(GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
    EXPECT_EQ(
        CreateFileW(u"C:\\data\\missing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(DeleteFileW(u"C:\\data\\f.bin"));
}

struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

TEST_F(FileApiTest, ShareModesBetweenHandles) {
    const ShareCase cases[] = {
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        // The second open must share what the first one holds.
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {0, 0, GENERIC_READ, FILE_SHARE_READ, true},
    };
    for (const auto& c : cases) {
        HANDLE a = Open(c.firstAccess ? c.firstAccess : GENERIC_READ, c.firstShare);
        if (c.firstAccess == 0) {
            CloseHandle(a);
            a = Open(0, c.firstShare);
        }
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = Open(c.secondAccess, c.secondShare);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens)
            << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
            << c.secondShare;
        if (b == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else
            CloseHandle(b);
        CloseHandle(a);
    }
    // Closing the holder frees the file.
    HANDLE again = Open(GENERIC_WRITE, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(FileApiTest, ShareModesHoldAcrossProcesses) {
    HANDLE a = Open(GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    pid_t child = fork();
    if (child == 0) {
        HANDLE w = Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        const bool writeRefused =
            w == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
        HANDLE r = Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        _exit(writeRefused && r != INVALID_HANDLE_VALUE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseHandle(a);
}

}  // namespace
