// The FeliCa library stand-in: the smart card panel's sequence against the fake FeliCa card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/codepage.h"
#include "base/module.h"
#include "base/paths.h"
#include "felica/felica.h"
#include "scard_fake/fake_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace corvix::scard::fake;

// Drives felica.dll as a client would, through entry points looked up by name, against simulated
// readers. The fixture loads the library, fills one reader with a contact card and another with a
// FeliCa card, and gives that card keys derived by the library itself. Initialize runs the whole
// sequence from the control library path to mutual authentication, and the tests change one input
// at a time to see where it fails. Teardown disposes of the library and checks that no card or
// context was left open.
template <typename F>
F Bind(HMODULE lib, const char* name) {
    // The function type comes from the header's declaration and is not checked against the
    // library. A missing name gives a null pointer that must not be called.
    return reinterpret_cast<F>(GetProcAddress(lib, name));
}

class FelicaTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = std::getenv("CORVIX_BIN_DIR");
        // LoadLibraryW takes a Windows path here, hence the conversion and the backslash.
        const std::u16string path = corvix::ToWindowsPath(bin_) + u"\\felica.dll";
        lib_ = LoadLibraryW(path.c_str());
        ASSERT_NE(lib_, nullptr);
        fake_.AddReader("ACS ACR38U 0", ReaderKind::Acr38);
        fake_.AddReader("SCM Microsystems Inc. SDI010 Contactless Reader 0", ReaderKind::Pcsc);
        // The first reader holds a card that is not FeliCa, so open_reader_writer_auto has to pass
        // over it and go on to the second reader.
        fake_.Insert("ACS ACR38U 0", MakeCard(CardKind::Sle4442));
        card_ = MakeCard(CardKind::FeliCa);
        // These two codes must match the ones Initialize puts in its authentication input.
        card_.areaCode = 0x1234;
        card_.serviceCode = 0x5678;
        // A recognisable first byte for the block read test.
        card_.memory[0] = 42;
        std::uint8_t k1[8], k2[8];
        // Works only once the library is loaded. The card gets the keys that kSystem yields, so
        // authentication succeeds for that system key and fails for another.
        ASSERT_TRUE(Keys(kSystem, k1, k2));
        std::memcpy(card_.felicaKey1.data(), k1, 8);
        std::memcpy(card_.felicaKey2.data(), k2, 8);
        // Inserted last, when codes, memory and keys are all in place.
        fake_.Insert(kReader, card_);
    }
    void TearDown() override {
        // Has to run before FreeLibrary, since it closes the card and context that the counts
        // below look at. It also works after a test whose setup failed partway.
        Bind<decltype(&dispose_library)>(lib_, "dispose_library")();
        FreeLibrary(lib_);
        EXPECT_EQ(fake_.OpenCards(), 0);
        EXPECT_EQ(fake_.OpenContexts(), 0);
    }
    // Zero areas and one service is the only combination make_access_keys accepts. Only the system
    // key varies between tests.
    bool Keys(const std::uint8_t* system, std::uint8_t* k1, std::uint8_t* k2) {
        return Bind<decltype(&make_access_keys)>(lib_, "make_access_keys")(system, kArea, 0, 1,
                                                                           kService, k1, k2);
    }
    // Gives the ANSI Windows form that the library's NativePath turns back into a local path.
    std::string Ansi(const fs::path& p) { return corvix::Utf16ToAnsi(corvix::ToWindowsPath(p)); }
    // Steps 2 to 6 of the panel's initialisation; false at the first step that fails.
    bool Initialize(const fs::path& rw, const fs::path& plugins, const std::uint8_t* system) {
        // The || chain keeps the order: each call runs only if the one before it succeeded, so a
        // false result stops the sequence at that step.
        if (!Bind<decltype(&set_reader_writer_control_library)>(
                lib_, "set_reader_writer_control_library")(Ansi(rw).c_str()) ||
            !Bind<decltype(&initialize_library)>(lib_, "initialize_library")() ||
            !Bind<decltype(&rw_set_plugins_home_directory)>(
                lib_, "rw_set_plugins_home_directory")(Ansi(plugins).c_str()))
            return false;
        structure_reader_writer_mode_list modes{};
        // One port and two speeds stay within the library's limits of 16 and 4.
        modes.port_count = 1;
        std::strcpy(modes.port_names[0], "COM3");
        modes.speed_count = 2;
        modes.speeds[0] = 57600;
        modes.speeds[1] = 115200;
        std::memset(modes.list_b, 0xFF, sizeof(modes.list_b));
        std::uint8_t open = 0;
        std::uint8_t a[8], b[8], c[8];
        // Evaluated left to right, so open is read only after reader_writer_is_open has filled it
        // in.
        if (!Bind<decltype(&set_reader_writer_mode_list)>(lib_,
                                                          "set_reader_writer_mode_list")(&modes) ||
            !Bind<decltype(&open_reader_writer_auto)>(lib_, "open_reader_writer_auto")() ||
            !Bind<decltype(&reader_writer_is_open)>(lib_, "reader_writer_is_open")(&open) ||
            !open || !Bind<decltype(&rw_attention)>(lib_, "rw_attention")(a, b, c))
            return false;
        structure_mutual_authentication_input auth{};
        // A different system key still produces keys here; the mismatch shows up later, when the
        // library compares the card's MAC.
        if (!Keys(system, auth.key1, auth.key2))
            return false;
        structure_polling polling{0xFFFF, 0};
        auth.area_count = 1;
        auth.area_codes[0] = 0x1234;
        auth.service_count = 1;
        auth.service_codes[0] = 0x5678;
        structure_card_information info{};
        structure_identification id{};
        if (!Bind<decltype(&polling_and_mutual_authentication)>(
                lib_, "polling_and_mutual_authentication")(&polling, &auth, &info, &id))
            return false;
        // Confirms that the library reached the card placed in kReader, by comparing the reported
        // IDm with that card's uid.
        return std::memcmp(info.idm, card_.uid.data(), 8) == 0;
    }

    // Must equal the name given to AddReader, as it is used to insert, inspect and remove the
    // FeliCa card.
    static constexpr char kReader[] = "SCM Microsystems Inc. SDI010 Contactless Reader 0";
    static constexpr std::uint8_t kSystem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static constexpr std::uint8_t kArea[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    static constexpr std::uint8_t kService[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    fs::path bin_;
    HMODULE lib_ = nullptr;
    FakeReaders fake_;
    Card card_;
};

TEST_F(FelicaTest, EveryEntryPointThePanelBindsIsThere) {
    // Checked by name alone, so a lost export is reported here with its name rather than as a null
    // call elsewhere.
    for (const char* name :
         {"set_reader_writer_control_library", "initialize_library",
          "rw_set_plugins_home_directory", "set_reader_writer_mode_list", "open_reader_writer_auto",
          "reader_writer_is_open", "rw_attention", "make_access_keys",
          "polling_and_mutual_authentication", "polling_and_get_card_information", "read_block",
          "write_block", "dispose_library"})
        EXPECT_NE(GetProcAddress(lib_, name), nullptr) << name;
}

TEST_F(FelicaTest, CardKeysAuthenticateAndBlocksReadAndWrite) {
    ASSERT_TRUE(Initialize(bin_ / "rw.dll", bin_ / "plugins", kSystem));
    // The second byte of the block list is the block number: 0x00 is the first block, and 0x10
    // further down is block 16.
    structure_block_input in{1, {0x80, 0x00}};
    structure_block_output out{};
    ASSERT_TRUE(Bind<decltype(&read_block)>(lib_, "read_block")(&in, &out));
    EXPECT_EQ(out.block_count, 1);
    EXPECT_EQ(out.status_flag1, 0);
    // The value that SetUp stored in the card's first byte.
    EXPECT_EQ(out.block_data[0], 42);
    structure_block_write_input w{1, {0x80, 0x00}, {}};
    for (int i = 0; i < 16; ++i)
        w.block_data[i] = static_cast<std::uint8_t>(100 + i);
    structure_block_status status{};
    ASSERT_TRUE(Bind<decltype(&write_block)>(lib_, "write_block")(&w, &status));
    // Byte 15 was sent as 100 + 15 = 115. Checking the last byte on the card itself shows that the
    // block arrived to its end.
    EXPECT_EQ(fake_.CardIn(kReader).memory[15], 115);
    // Block 16 is beyond the card's memory.
    structure_block_input beyond{1, {0x80, 0x10}};
    EXPECT_FALSE(Bind<decltype(&read_block)>(lib_, "read_block")(&beyond, &out));
    // Set by read_block when the card refuses the command, so the request got past the library's
    // own checks.
    EXPECT_EQ(out.status_flag1, 0xFF);
}

TEST_F(FelicaTest, WrongKeysOrMissingFilesFail) {
    const std::uint8_t otherSystem[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    // The reader opens and the card answers; only the MAC comparison fails.
    EXPECT_FALSE(Initialize(bin_ / "rw.dll", bin_ / "plugins", otherSystem));
    structure_block_input in{1, {0x80, 0x00}};
    structure_block_output out{};
    // The reader is still open at this point, so the refusal comes from the missing
    // authentication.
    EXPECT_FALSE(Bind<decltype(&read_block)>(lib_, "read_block")(&in, &out));
    // Fails at the first call, because the file does not exist; the next line gets as far as the
    // plugins directory.
    EXPECT_FALSE(Initialize(bin_ / "nothere" / "rw.dll", bin_ / "plugins", kSystem));
    EXPECT_FALSE(Initialize(bin_ / "rw.dll", bin_ / "no-plugins", kSystem));
    // Without a FeliCa card the reader cannot be opened.
    fake_.Remove(kReader);
    // Only the contact card remains, and it does not give an 8-byte IDm.
    EXPECT_FALSE(Initialize(bin_ / "rw.dll", bin_ / "plugins", kSystem));
    // make_access_keys takes no areas and one service.
    std::uint8_t k1[8], k2[8];
    // The keys are valid and only the area count of 1 differs from a call that succeeds.
    EXPECT_FALSE(Bind<decltype(&make_access_keys)>(lib_, "make_access_keys")(kSystem, kArea, 1, 1,
                                                                             kService, k1, k2));
}

}  // namespace
