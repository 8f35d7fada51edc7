// The toolbox password records of a queue.
#include <cstring>

#include "scripted_queue.h"

namespace bridgetest {
namespace {

// Writes password records through the exports, looks at the raw bytes they leave in the queue's
// CORVIX_SETTING values, and reads them back through the exports. Record fetches the stored bytes
// and Get the decoded text with its enabled flag. The damaged and earlier records are put in place
// directly with SetValue, past the exports, so that only the reading side meets them.
class PasswordsTest : public ScriptedQueue {
protected:
    std::vector<BYTE> Record(const WCHAR* value) {
        std::vector<BYTE> v;
        Value(u"CORVIX_SETTING", value, &v);
        return v;
    }
    std::u16string Get(std::int32_t* enabled, std::uint32_t capacity = 64) {
        // Fills the buffer with a marker and adds four units beyond the stated capacity. A marker
        // still in the first place means the export wrote no text at all, which differs from
        // writing an empty one.
        std::vector<WCHAR> buf(capacity + 4, u'\x7777');
        EXPECT_TRUE(BRIDGE_FN(QVWGetDriverPassword)(name_.c_str(), buf.data(), capacity, enabled));
        for (std::uint32_t i = capacity; i < capacity + 4; ++i)
            EXPECT_EQ(buf[i], u'\x7777') << "written past the capacity";
        return buf[0] == u'\x7777' ? u"<untouched>" : corvix::FromWide(buf.data(), capacity);
    }
};

TEST_F(PasswordsTest, RoundTripProtectedAndTheOtherValueKept) {
    ASSERT_TRUE(BRIDGE_FN(QVWSetAdvPassword)(name_.c_str(), u"advanced", 0, 1));
    const auto advanced = Record(u"advanced password");
    ASSERT_FALSE(advanced.empty());

    std::int32_t enabled = -1;
    EXPECT_EQ(Get(&enabled), u"<untouched>");  // no record: not enabled, buffer kept
    EXPECT_EQ(enabled, 0);

    ASSERT_TRUE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), u"S3cret\u00e9", 99, 1));
    const auto record = Record(u"driver password");
    ASSERT_GT(record.size(), 8u);
    std::int32_t header[2];
    std::memcpy(header, record.data(), 8);
    EXPECT_EQ(header[0], 1);
    // The header is two 32-bit numbers, the enabled flag and the count of bytes that follow it, so
    // a record of 8 + n bytes must hold n here.
    EXPECT_EQ(static_cast<std::size_t>(header[1]), record.size() - 8);
    // The text is not stored as it is.
    const std::string plain = "S3cret\xe9";
    EXPECT_EQ(std::search(record.begin(), record.end(), plain.begin(), plain.end()), record.end());
    EXPECT_EQ(Get(&enabled), u"S3cret\u00e9");
    EXPECT_EQ(enabled, 1);
    // A capacity of 4 includes the terminator, which leaves room for three characters of the
    // seven.
    EXPECT_EQ(Get(&enabled, 4), u"S3c");
    EXPECT_EQ(Record(u"advanced password"), advanced);

    // Disabled: {0, 0}, read back as 0 and an empty text.
    ASSERT_TRUE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), u"ignored", 0, 0));
    // Disabling drops the given text: both header numbers are 0 and no bytes follow them.
    EXPECT_EQ(Record(u"driver password"), std::vector<BYTE>(8, 0));
    EXPECT_EQ(Get(&enabled), u"");
    EXPECT_EQ(enabled, 0);
}

TEST_F(PasswordsTest, RefusedPasswordsLeaveTheRecord) {
    ASSERT_TRUE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), u"first", 0, 1));
    const auto before = Record(u"driver password");
    // 32 characters is the longest password accepted; 33 is refused, as are an empty text and a
    // null pointer.
    const std::u16string thirtyTwo(32, u'p'), thirtyThree(33, u'p');
    EXPECT_FALSE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), u"", 0, 1));
    EXPECT_FALSE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), nullptr, 0, 1));
    EXPECT_FALSE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), thirtyThree.c_str(), 0, 1));
    EXPECT_EQ(Record(u"driver password"), before);
    ASSERT_TRUE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), thirtyTwo.c_str(), 0, 1));
    std::int32_t enabled = 0;
    EXPECT_EQ(Get(&enabled), thirtyTwo);
    EXPECT_FALSE(BRIDGE_FN(QVWSetDriverPassword)(u"No Such Queue", u"x", 0, 1));
}

TEST_F(PasswordsTest, EarlierFormAndDamagedRecords) {
    // {1, 3, "abc"} in the 40-byte form of earlier versions.
    std::vector<BYTE> earlier(40, 0);
    const std::int32_t header[2] = {1, 3};
    std::memcpy(earlier.data(), header, 8);
    std::memcpy(earlier.data() + 8, "abc", 3);
    SetValue(u"CORVIX_SETTING", u"driver password", REG_BINARY, earlier.data(), 40);
    std::int32_t enabled = 0;
    EXPECT_EQ(Get(&enabled), u"abc");
    EXPECT_EQ(enabled, 1);
    ASSERT_TRUE(BRIDGE_FN(QVWSetDriverPassword)(name_.c_str(), u"abc", 0, 1));
    // Setting the same password again replaces the earlier layout, so the size is no longer 8 + 32
    // bytes.
    EXPECT_NE(Record(u"driver password").size(), 40u);
    EXPECT_EQ(Get(&enabled), u"abc");

    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"earlier form, length 33",
         [] {
             // The 40 bytes have room for 32 characters after the header, so a length of 33 would
             // reach one past the end.
             std::vector<BYTE> v(40, 'x');
             const std::int32_t h[2] = {1, 33};
             std::memcpy(v.data(), h, 8);
             return v;
         }()},
        {"length not the rest",
         [] {
             // Here 12 bytes follow the header while it claims 40.
             std::vector<BYTE> v(20, 'x');
             const std::int32_t h[2] = {1, 40};
             std::memcpy(v.data(), h, 8);
             return v;
         }()},
        {"short header", std::vector<BYTE>(5, 1)},
        {"a blob that does not unprotect",
         [this] {
             // The lambda runs while the table is being built, so it copies the valid record of
             // "abc" set above, before the loop overwrites it.
             auto v = Record(u"driver password");
             v[v.size() - 1] ^= 0x55;
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SetValue(u"CORVIX_SETTING", u"driver password", REG_BINARY, c.bytes.data(),
                 static_cast<DWORD>(c.bytes.size()));
        // The -1 makes a 0 afterwards proof that the export wrote the flag. Get also expects the
        // call to succeed, so a damaged record reads as disabled, not as an error.
        enabled = -1;
        EXPECT_EQ(Get(&enabled), u"") << c.what;
        EXPECT_EQ(enabled, 0) << c.what;
    }
}

}  // namespace
}  // namespace bridgetest
