// Machine-scope data protection: a round trip, and every way a blob or key can be wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "access/dpapi.h"
#include "access_root.h"
#include "base/localmem.h"
#include "base/winerror.h"

using namespace corvix::access;

namespace {

class Protect : public AccessRoot {
protected:
    // Returns the blob, or an empty string when protection fails, so callers test empty() for
    // failure. The const_casts are there because DATA_BLOB holds a non-const pointer.
    std::string ProtectText(const std::string& text, const std::string& entropy = "") {
        DATA_BLOB in{DWORD(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
        DATA_BLOB ent{DWORD(entropy.size()),
                      reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, u"Toolbox password", entropy.empty() ? nullptr : &ent, nullptr,
                              nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                              &out))
            return {};
        // Copied by length, as a blob is binary and may hold zero bytes; the API's buffer is then
        // released with LocalFree.
        std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return blob;
    }
    // The plain text, or nullopt with the error in `error_`.
    std::optional<std::string> Unprotect(std::string blob, const std::string& entropy = "",
                                         std::u16string* description = nullptr) {
        // blob is a by-value parameter, so data() gives a writable pointer without touching the
        // caller's string.
        DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
        DATA_BLOB ent{DWORD(entropy.size()),
                      reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
        DATA_BLOB out{};
        LPWSTR desc = nullptr;
        // Cleared so that the code stored below comes from this call and not from an earlier one.
        SetLastError(0);
        if (!CryptUnprotectData(&in, &desc, entropy.empty() ? nullptr : &ent, nullptr, nullptr, 0,
                                &out)) {
            error_ = GetLastError();
            // A refused blob must leave both outputs null: no partial text gets out and there is
            // nothing to free.
            EXPECT_EQ(out.pbData, nullptr);
            EXPECT_EQ(desc, nullptr);
            return std::nullopt;
        }
        std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
        // Copied into the caller's string before desc is freed below.
        if (description)
            *description = desc;
        LocalFree(out.pbData);
        LocalFree(desc);
        return text;
    }
    // Set by a failing Unprotect and left alone by a successful one, so it describes the latest
    // failure and has to be checked right after the call in question.
    DWORD error_ = 0;
};

TEST_F(Protect, RoundTripAndTheKeyFileIsMadeOnce) {
    const std::string blob = ProtectText("s3cret", "salt");
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(blob.find("s3cret"), std::string::npos);
    struct stat st {};
    // lstat reports on the path itself, so a symbolic link would not pass for the key file.
    ASSERT_EQ(lstat(MachineKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // every local account reads it, only its owner writes
    std::u16string description;
    EXPECT_EQ(Unprotect(blob, "salt", &description), "s3cret");
    EXPECT_EQ(description, u"Toolbox password");
    // Two protections of one text differ (a new nonce each), and the key stays the same.
    const std::string again = ProtectText("s3cret", "salt");
    EXPECT_NE(again, blob);
    EXPECT_EQ(Unprotect(again, "salt"), "s3cret");
    // An empty text must come back as an optional holding "", which is distinct from the nullopt
    // of a failure.
    EXPECT_EQ(Unprotect(ProtectText(""), ""), "");
}

TEST_F(Protect, ChangedBlobsOtherEntropyAndOtherKeysFail) {
    const std::string blob = ProtectText("s3cret", "salt");
    ASSERT_FALSE(blob.empty());
    // Flips the lowest bit of one byte at a time across the whole blob, so a part of it that went
    // unchecked would show up with its index.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string flipped = blob;
        flipped[i] ^= 0x01;
        EXPECT_FALSE(Unprotect(flipped, "salt")) << "byte " << i;
    }
    EXPECT_FALSE(Unprotect(blob.substr(0, blob.size() - 1), "salt"));
    EXPECT_FALSE(Unprotect(blob.substr(0, 10), "salt"));
    // Speaks for the ten-byte blob just above, as error_ holds the latest failure.
    EXPECT_EQ(error_, ERROR_INVALID_DATA);
    EXPECT_FALSE(Unprotect(blob, "pepper"));
    // Leaving the entropy out must fail just as a wrong one does.
    EXPECT_FALSE(Unprotect(blob));
    EXPECT_EQ(error_, ERROR_INVALID_DATA);
    // Another root's key.
    unlink(MachineKeyPath().c_str());
    // With the key file gone, protecting again makes a new key. The old blob is intact and its
    // entropy right, so the failure that follows comes from the key alone.
    ASSERT_FALSE(ProtectText("other").empty());
    EXPECT_FALSE(Unprotect(blob, "salt"));
    EXPECT_EQ(error_, ERROR_INVALID_DATA);
}

// Changes the key file's mode, group and kind in turn while the blob stays the same, so each
// result follows from the state of the file.
TEST_F(Protect, AKeyFileOthersCanWriteOrALinkIsRefused) {
    const std::string blob = ProtectText("s3cret");
    ASSERT_FALSE(blob.empty());
    const std::string key = MachineKeyPath();
    chmod(key.c_str(), 0666);
    EXPECT_FALSE(Unprotect(blob));
    EXPECT_EQ(error_, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(ProtectText("x").empty());
    chmod(key.c_str(), 0664);  // a group that is not the administrators' may write it
    // The mode stays 0664 for both chown calls; bob's group is refused and the administrators'
    // group accepted, so the decision rests on which group may write.
    chown(key.c_str(), 0, kBobGid);
    EXPECT_FALSE(Unprotect(blob));
    chown(key.c_str(), 0, kAdminsGid);
    EXPECT_EQ(Unprotect(blob), "s3cret");
    // Back to the plain mode, so that the refusal below is due to the link and not to the
    // permissions.
    chmod(key.c_str(), 0644);
    const std::string moved = key + ".real";
    rename(key.c_str(), moved.c_str());
    // The link leads to the same key that has just worked, yet it must be refused.
    symlink(moved.c_str(), key.c_str());
    EXPECT_FALSE(Unprotect(blob));
    EXPECT_EQ(error_, ERROR_ACCESS_DENIED);
    // Removes the link, not the renamed file. The error is then ERROR_FILE_NOT_FOUND, so
    // unprotecting does not make a missing key.
    unlink(key.c_str());
    EXPECT_FALSE(Unprotect(blob));
    EXPECT_EQ(error_, ERROR_FILE_NOT_FOUND);
}

TEST_F(Protect, EveryLocalAccountUnprotectsButOnlyAdministratorsMakeTheKey) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run children as other accounts";
    // Runs body in a child under uid: 0 for true, 1 for false, 100 when the switch of account
    // failed, 200 when the child did not exit normally. What body changes in memory stays in the
    // child.
    auto as = [&](uid_t uid, const std::function<bool()>& body) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(uid) != 0 || setuid(uid) != 0)
                _exit(100);
            _exit(body() ? 0 : 1);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 200;
    };
    // Without a key file an ordinary account cannot make one.
    EXPECT_EQ(
        as(kBob,
           [&] { return ProtectText("x").empty() && GetLastError() == ERROR_FILE_NOT_FOUND; }),
        0);
    // Protecting as root makes the key file that bob's children need; before this line his own
    // attempt failed for lack of it.
    const std::string blob = ProtectText("shared secret");
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(as(kBob, [&] { return Unprotect(blob) == "shared secret"; }), 0);
    // bob may protect as well, since with the key in place reading it is enough.
    EXPECT_EQ(as(kBob, [&] { return !ProtectText("from bob").empty(); }), 0);
    // The key file is the administrators' alone to write.
    EXPECT_EQ(as(kBob, [&] { return open(MachineKeyPath().c_str(), O_WRONLY) < 0; }), 0);
}

}  // namespace
