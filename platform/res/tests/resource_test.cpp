/*
 * Checks the resource functions against real modules, and the resource compiler by running it on
 * faulty folders. The fixture tests use a small module whose expected bytes come from the source
 * folder, while the CorvixRes tests load the popup library and check that the templates, controls
 * and strings listed here exist. The bitmap decoder and the CORVIX_ROOT variable are shared by the
 * whole process, so the tests that set them also clear them before they end.
 */
#include "res/resource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/module.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"

namespace fs = std::filesystem;

namespace {

// The build supplies host paths, but LoadLibraryW is given a Windows path, hence the conversion.
HMODULE Load(const char* path) {
    const std::u16string win = corvix::ToWindowsPath(fs::path(path));
    return LoadLibraryW(win.c_str());
}

// Loads the test module afresh for each test. The fatal assertion in SetUp keeps a test body from
// running with a null handle, which the resource functions would take as the running program.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = Load(RES_TEST_MODULE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { FreeLibrary(module_); }
    HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, LoadStringCopiesCutsAndTerminates) {
    struct Case {
        UINT id;
        int capacity;
        std::u16string want;
    } cases[] = {
        {1, 16, u"One"},     {2, 64, u"Tab\there\nand a line"},
        {7, 16, u"Grüße €"}, {40000, 9, u"A longer"},  // cut to capacity - 1
        {40000, 1, u""},     {1, 4, u"One"},           // exactly fits with its NUL
    };
    for (const auto& c : cases) {
        // One cell more than the largest capacity, 64, so that buffer[capacity] exists in every
        // case and its '#' shows any write past the end.
        WCHAR buffer[65];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        const int n = LoadStringW(module_, c.id, buffer, c.capacity);
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.id << "/" << c.capacity;
        EXPECT_EQ(std::u16string(buffer), c.want) << c.id;
        EXPECT_EQ(buffer[c.capacity], u'#') << "wrote past the buffer for " << c.id;
    }
}

TEST_F(ResourceTest, LoadStringMissingAndReadOnlyPointer) {
    // Starts non-empty, so that the zero found afterwards proves a failed load still writes a
    // terminator.
    WCHAR buffer[8] = {u'x', 0};
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module_, 3, buffer, 8), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

    // With capacity 0 the buffer argument is really the address of this pointer, and the result is
    // the string's length.
    const WCHAR* text = nullptr;
    EXPECT_EQ(LoadStringW(module_, 7, reinterpret_cast<LPWSTR>(&text), 0), 7);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 7), u"Grüße €");

    char narrow[16];
    EXPECT_EQ(LoadStringA(module_, 7, narrow, sizeof narrow), 7);
    // The literal is split because "e" is a hex digit and would otherwise be read as part of the
    // \xDF escape.
    EXPECT_STREQ(narrow,
                 "Gr\xFC\xDF"
                 "e \x80");  // Windows-1252
}

TEST_F(ResourceTest, FindResourceByTypeAndName) {
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        std::string file;  // expected bytes, from the source folder
        std::size_t skip;  // bytes of the file not kept
    } cases[] = {
        {MAKEINTRESOURCEW(7), RT_DIALOG, "dialog/7.ui", 0},
        {u"#7", RT_DIALOG, "dialog/7.ui", 0},
        {MAKEINTRESOURCEW(5), RT_GROUP_ICON, "icon/5.png", 0},
        {MAKEINTRESOURCEW(1082), u"GIF1", "GIF1/1082.gif", 0},
        {MAKEINTRESOURCEW(1082), u"gif1", "GIF1/1082.gif", 0},
        {MAKEINTRESOURCEW(3), RT_BITMAP, "bitmap/3.bmp", 14},  // a packed DIB
    };
    // CORVIX_SOURCE_DIR must be set in the environment of the test run.
    const fs::path src =
        fs::path(std::getenv("CORVIX_SOURCE_DIR")) / "platform/res/tests/resources";
    for (const auto& c : cases) {
        HRSRC r = FindResourceW(module_, c.name, c.type);
        ASSERT_NE(r, nullptr) << c.file;
        std::ifstream in(src / c.file, std::ios::binary);
        std::string want((std::istreambuf_iterator<char>(in)), {});
        // For the bitmap this drops the 14-byte file header, so both the size and the bytes are
        // compared with the packed DIB.
        want.erase(0, c.skip);
        // Fatal on a mismatch, because the memcmp below reads want.size() bytes from the resource.
        ASSERT_EQ(SizeofResource(module_, r), want.size()) << c.file;
        const void* data = LockResource(LoadResource(module_, r));
        EXPECT_EQ(std::memcmp(data, want.data(), want.size()), 0) << c.file;
    }
}

TEST_F(ResourceTest, MissingResourcesSayWhy) {
    SetLastError(0);
    // Dialogs exist but none has id 8, so the name is at fault; the next lookup uses a type
    // without entries. "#70000" does not fit in 16 bits and is refused before any table is
    // searched.
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(8), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(7), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceW(module_, u"#70000", RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The test program has no resources of its own.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_DIALOG), nullptr);
    WCHAR buffer[4];
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 1, buffer, 4), 0);
    // No decoder installed yet: the bitmap is found but not turned into a bitmap.
    SetLastError(0);
    EXPECT_EQ(LoadBitmapW(module_, MAKEINTRESOURCEW(3)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// Reads the width at offset 4 of the 40-byte info header, which is right only if the file header
// was removed. Adding 0x1000 keeps the result apart from a null failure: width 2 gives 0x1002.
HBITMAP FakeDecoder(const void* dib, std::size_t size) {
    // Hands back the DIB's width to show what the decoder was given.
    if (size < 40)
        return nullptr;
    std::int32_t width;
    std::memcpy(&width, static_cast<const BYTE*>(dib) + 4, 4);
    return reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x1000 + width));
}

TEST_F(ResourceTest, LoadBitmapHandsThePackedDibToTheDecoder) {
    corvix::SetBitmapDecoder(&FakeDecoder);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(LoadBitmapW(module_, MAKEINTRESOURCEW(3))), 0x1002u);
    // No bitmap has id 4, so the lookup fails before the decoder is called.
    EXPECT_EQ(LoadBitmapW(module_, MAKEINTRESOURCEW(4)), nullptr);
    // Other tests expect no decoder, and the setting outlives this test.
    corvix::SetBitmapDecoder(nullptr);
}

// The popup code loads the library by its full path in the spooler's driver folder.
TEST(CorvixRes, LoadsFromTheDriverFolder) {
    std::string tmpl = (fs::temp_directory_path() / "corvix-res-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
    const fs::path root = mkdtemp(tmpl.data());
    // Set before the driver folder is first asked for, since the library is to be copied below the
    // temporary root.
    setenv("CORVIX_ROOT", root.c_str(), 1);
    fs::create_directories(corvix::SpoolerDriverFolder());
    fs::copy_file(CORVIX_RES_MODULE, corvix::SpoolerDriverFolder() / "CorvixRes.dll");
    // The copy went to SpoolerDriverFolder(), while this path is spelled out from the system
    // directory; the load shows that both lead to the same file.
    HMODULE res = LoadLibraryW(
        (corvix::SystemDirectory() + u"\\spool\\drivers\\x64\\3\\CorvixRes.dll").c_str());
    ASSERT_NE(res, nullptr);
    WCHAR text[256];
    EXPECT_GT(LoadStringW(res, 678, text, 256), 0);
    FreeLibrary(res);
    unsetenv("CORVIX_ROOT");
    fs::remove_all(root);
}

// The popups' resource library: every template and control the popup code addresses, and the
// formats that take the error code.
TEST(CorvixRes, HoldsThePopupTemplatesIconAndStrings) {
    HMODULE res = Load(CORVIX_RES_MODULE);
    ASSERT_NE(res, nullptr);
    struct Template {
        WORD id;
        std::vector<const char*> controls;
    };
    // The quotes are part of the search text, so that "id1" is not found inside a longer id such
    // as "id1137".
    const std::vector<const char*> error = {"\"id1\"", "\"id4235\"", "\"id4263\""};
    const std::vector<const char*> oem = {"\"id1\"",    "\"id4235\"", "\"id4263\"",
                                          "\"id4312\"", "\"id4232\"", "\"id4314\""};
    const std::vector<const char*> phrase = {"\"id1\"", "\"id2\"", "\"id4297\"", "\"id4299\""};
    std::vector<Template> templates;
    for (WORD id : {1068, 1087, 1101, 1102, 1103, 1118, 1119, 1120, 1137})
        templates.push_back({id, error});
    templates.push_back({1070, {"\"id1\"", "\"id4263\""}});
    for (WORD id : {1128, 1129, 1130, 1131, 1132, 1133, 1135})
        templates.push_back({id, oem});
    for (WORD id : {1122, 1123, 1125, 1126})
        templates.push_back({id, phrase});
    templates.push_back(
        {1136, {"\"id1\"", "\"id2\"", "\"id4313\"", "\"id4297\"", "\"id4316\"", "\"id4317\""}});
    for (const auto& t : templates) {
        const auto bytes = corvix::FindResourceBytes(res, MAKEINTRESOURCEW(t.id), RT_DIALOG);
        ASSERT_NE(bytes.data, nullptr) << t.id;
        // Built with an explicit size, since resource data carry no promise of a closing NUL.
        const std::string ui(reinterpret_cast<const char*>(bytes.data), bytes.size);
        for (const char* c : t.controls)
            EXPECT_NE(ui.find(c), std::string::npos) << t.id << " lacks " << c;
    }
    EXPECT_NE(FindResourceW(res, MAKEINTRESOURCEW(1061), RT_GROUP_ICON), nullptr);

    std::set<UINT> ids = {124, 164, 165, 179, 263, 264, 665, 666, 667, 668, 335, 677, 678, 457,
                          458, 459, 471, 472, 473, 474, 475, 476, 334, 489, 183, 186, 220, 380};
    // Ids 759 and 761 are not required, which leaves 88 of the 90 in this range.
    for (UINT id = 691; id <= 780; ++id)
        if (id != 759 && id != 761)
            ids.insert(id);
    // The catalogue's title, text and choice ids.
    for (UINT id :
         {67,   68,   219, 2,   346, 361, 241, 242, 222, 365, 364, 377, 802, 800, 801, 1137,
          1139, 1103, 216, 193, 188, 208, 205, 201, 197, 13,  117, 118, 580, 597, 592})
        ids.insert(id);
    for (UINT id = 432; id <= 447; ++id)
        ids.insert(id);
    for (UINT id = 508; id <= 531; ++id)
        ids.insert(id);
    for (UINT id : ids) {
        WCHAR buffer[2048];
        // LoadStringW returns 0 for a missing string and for an empty one, so both fail here.
        EXPECT_GT(LoadStringW(res, id, buffer, 2048), 0) << "string " << id;
        // Only the format strings may hold a placeholder, and at most one integer one.
        const std::u16string text(buffer);
        const std::size_t percent = text.find(u'%');
        const bool format =
            id == 165 || id == 179 || id == 666 || id == 668 || id == 186 || id == 352 || id == 354;
        // A format string must hold exactly one percent sign, the one in %d. Elsewhere even a
        // doubled %% is refused.
        if (format) {
            EXPECT_EQ(text.substr(percent, 2), u"%d") << id;
            EXPECT_EQ(text.find(u'%', percent + 1), std::u16string::npos) << id;
        } else {
            EXPECT_EQ(percent, std::u16string::npos) << id;
        }
    }
    FreeLibrary(res);
}

}  // namespace

namespace {

// Faulty resource folders stop the build with a message instead of making a broken table.
TEST(ResourceCompiler, RefusesBadFolders) {
    // Each case breaks one rule: a missing tab, a repeated id, ids outside 1 to 65535, a cut-off
    // UTF-8 sequence, an unknown escape, a file name that is no number, or content that does not
    // fit its type.
    struct Case {
        const char* file;
        std::string content;
    } cases[] = {
        {"strings.txt", "12 no tab\n"},   {"strings.txt", "1\tone\n1\ttwice\n"},
        {"strings.txt", "0\tzero\n"},     {"strings.txt", "70000\ttoo big\n"},
        {"strings.txt", "5\tbad \xC3\n"}, {"strings.txt", "5\tbad \\q escape\n"},
        {"dialog/x1.ui", "<ui/>"},        {"bitmap/2.bmp", "not a bitmap"},
        {"icon/2.png", "not a png"},
    };
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path base = fs::temp_directory_path() / ("rescomp-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        // Cleared for each case, so that a bad file left by the previous one cannot cause the
        // failure expected here.
        fs::remove_all(base);
        fs::create_directories((base / c.file).parent_path());
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the compiler starts.
        std::ofstream(base / c.file, std::ios::binary) << c.content;
        const std::string cmd = std::string(RES_COMPILER) + " " + base.string() + " " +
                                (base / "out.cpp").string() + " 2>/dev/null";
        EXPECT_NE(std::system(cmd.c_str()), 0) << c.file << ": " << c.content;
        // A non-zero exit is not enough: a leftover output file could still be picked up by a
        // build.
        EXPECT_FALSE(fs::exists(base / "out.cpp")) << c.file;
    }
    fs::remove_all(base);
}

}  // namespace
