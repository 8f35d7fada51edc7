// The DEVMODE exports against hand-built DEVMODE images of the queue, settings files through
// the real settings library, and the printer lookups.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/wstr.h"
#include "scripted_queue.h"

namespace bridgetest {
namespace {

namespace fs = std::filesystem;

// Tests put a hand-made DEVMODE into the queue with Store, call a bridge export by queue name,
// then compare the bytes that Stored reads back. Image and Dm give two views of one buffer: raw
// offsets for checking layout, and named fields for filling it.
class QueueSettingsTest : public ScriptedQueue {
protected:
    // A DEVMODE image of the driver's size, with its public header filled.
    static std::vector<BYTE> Image(WORD extra = corvix::printer::kDevModeDriverExtra) {
        // The vector starts as zeros, so a field a test does not set reads as 0. The default size
        // is 220 + 8167 = 8387 bytes, and Image(0) gives just the 220 public bytes.
        std::vector<BYTE> dm(220 + extra, 0);
        auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
        d->dmSpecVersion = 0x400;
        d->dmDriverVersion = 0x200;
        // dmSize and dmDriverExtra must add up to the vector's length, because Stored computes how
        // much to copy from these two fields.
        d->dmSize = 220;
        d->dmDriverExtra = extra;
        return dm;
    }
    // The reference points into the vector's storage, so it ends when the vector is resized or
    // destroyed. The image must have the full driver size, as the private fields of a 220-byte one
    // would lie past its end.
    static _tagCorvixDevMode& Dm(std::vector<BYTE>& image) {
        return *reinterpret_cast<_tagCorvixDevMode*>(image.data());
    }
    // Reads the queue's level 2 data, swaps in the new DEVMODE and writes the whole structure
    // back, which keeps the other settings as they were. A failed ASSERT leaves this helper but
    // not the calling test.
    void Store(std::vector<BYTE> image) {
        DWORD need = 0;
        // This call is expected to fail: with no buffer it just reports the size needed.
        GetPrinterW(printer_, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        ASSERT_TRUE(GetPrinterW(printer_, 2, buf.data(), need, &need));
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        // The pointer leads out of buf into the by-value parameter, which lives until SetPrinterW
        // has returned.
        info->pDevMode = reinterpret_cast<DEVMODEW*>(image.data());
        ASSERT_TRUE(SetPrinterW(printer_, 2, buf.data(), 0)) << GetLastError();
    }
    // Gives a copy of the queue's DEVMODE, public and private part together, or an empty vector
    // when the queue cannot be read or has none. The copy is needed because pDevMode points into
    // the local buffer.
    std::vector<BYTE> Stored() {
        DWORD need = 0;
        GetPrinterW(printer_, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        if (!GetPrinterW(printer_, 2, buf.data(), need, &need))
            return {};
        auto* dm = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode;
        if (dm == nullptr)
            return {};
        const BYTE* b = reinterpret_cast<const BYTE*>(dm);
        return std::vector<BYTE>(b, b + dm->dmSize + dm->dmDriverExtra);
    }
};

TEST_F(QueueSettingsTest, LogSettingsKeepTheOtherBitsAndTheFields) {
    auto image = Image();
    Dm(image).LogBits = 0x00000006;
    Store(image);
    auto save = BRIDGE_FN(QVWSaveLog);
    ASSERT_TRUE(save(name_.c_str(), 3, 2, u"C:\\logs\\cards.log", u";", u"%d %t"));
    auto after = Stored();
    // An ASSERT, since the fixed offsets below would read outside a shorter vector.
    ASSERT_EQ(after.size(), 8387u);
    std::uint32_t bits = 0;
    // Offset 226 is not a multiple of 4, so the value is copied out instead of read through a
    // pointer.
    std::memcpy(&bits, after.data() + 226, 4);
    // The arguments 3 and 2 count by their lowest bit: bit 0 goes on, bit 1 goes off, and bit 2,
    // which the call does not own, stays. So binary 110 becomes 101.
    EXPECT_EQ(bits, 0x00000005u);
    EXPECT_EQ(corvix::FromWide(Dm(after).LogFileName, 260), u"C:\\logs\\cards.log");
    EXPECT_EQ(corvix::FromWide(Dm(after).Seperator, 2), u";");
    EXPECT_EQ(corvix::FromWide(Dm(after).LogFormat, 128), u"%d %t");

    // Texts over their fields are refused and nothing changes.
    const std::u16string format127(127, u'f'), format128(128, u'f'), name260(260, u'n');
    // The terminator needs room too: 128 characters do not fit the 128-character field, nor 260
    // the file name's 260, nor two the separator's 2. A null text is refused as well.
    EXPECT_FALSE(save(name_.c_str(), 0, 0, u"x.log", u";", format128.c_str()));
    EXPECT_FALSE(save(name_.c_str(), 0, 0, name260.c_str(), u";", u"%d"));
    EXPECT_FALSE(save(name_.c_str(), 0, 0, u"x.log", u";;", u"%d"));
    EXPECT_FALSE(save(name_.c_str(), 0, 0, nullptr, u";", u"%d"));
    // Comparing the whole image also catches a call that wrote some fields before it refused a
    // later one.
    EXPECT_EQ(Stored(), after);
    // With its terminator the 127-character format fills the field exactly.
    ASSERT_TRUE(save(name_.c_str(), 1, 0, u"x.log", u",", format127.c_str()));

    // Read back into the caller's buffers, each followed by guards.
    bool enabled = false, daily = true;
    // The caller's format buffer holds 124 characters, fewer than the 128 of the stored field, so
    // reading back has to shorten the text.
    WCHAR file[260 + 4], sep[2 + 4], format[124 + 4];
    std::fill(std::begin(file), std::end(file), u'\x7777');
    std::fill(std::begin(sep), std::end(sep), u'\x7777');
    std::fill(std::begin(format), std::end(format), u'\x7777');
    ASSERT_TRUE(BRIDGE_FN(QVWGetLog)(name_.c_str(), &enabled, &daily, file, sep, format));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(daily);
    EXPECT_EQ(std::u16string(file), u"x.log");
    EXPECT_EQ(std::u16string(sep), u",");
    // The 127 stored characters are cut to 123, which leaves the 124th place for the terminator.
    EXPECT_EQ(std::u16string(format), std::u16string(123, u'f'));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(file[260 + i], u'\x7777');
        EXPECT_EQ(sep[2 + i], u'\x7777');
        EXPECT_EQ(format[124 + i], u'\x7777');
    }
}

TEST_F(QueueSettingsTest, ImageControlAndEraseFlag) {
    auto image = Image();
    // The same byte 0xF6 goes into two fields to show their signs: Brightness is signed and reads
    // as -10, SharpeningFilter is unsigned and reads as 246.
    Dm(image).Brightness = static_cast<std::int8_t>(0xF6);
    Dm(image).SharpeningFilter = 0xF6;
    Dm(image).MonoIPOptions = 2;
    Dm(image).dmPublic.dmICMMethod = 3;
    Dm(image).StretchMode = 4;
    Dm(image).OverrideStretchMode = 9;
    Store(image);
    auto control = BRIDGE_FN(QVWGetImageControl);
    _ImageControl ic{};
    std::int32_t icm = 0, stretch = 0;
    bool override = false;
    // The fourth argument picks the direction: true fills the caller's variables from the queue,
    // false writes them to it. The stored 9 comes back as true, since a nonzero override counts as
    // set.
    ASSERT_TRUE(control(name_.c_str(), &ic, &icm, true, &override, &stretch));
    EXPECT_EQ(ic.Brightness, -10);
    EXPECT_EQ(ic.SharpeningFilter, 246);
    EXPECT_EQ(ic.MonoIPOptions, 2);
    EXPECT_EQ(icm, 3);
    EXPECT_EQ(stretch, 4);
    EXPECT_TRUE(override);

    // The members are wider than the bytes they are stored in, so 0x1FF and the negative numbers
    // show how values are narrowed: -3 becomes 0xFD and -9 becomes 0xF7.
    ic = {1, 0x1FF, -3, 5, 6, 7, 8, -9, 1};
    icm = 2;
    stretch = 1;
    override = false;
    ASSERT_TRUE(control(name_.c_str(), &ic, &icm, false, &override, &stretch));
    auto after = Stored();
    EXPECT_EQ(after[233], 0xFF);  // the low byte of 0x1FF
    EXPECT_EQ(after[234], 0xFD);
    EXPECT_EQ(after[239], 0xF7);
    EXPECT_EQ(Dm(after).OverrideStretchMode, 0);
    EXPECT_EQ(Dm(after).dmPublic.dmICMMethod, 2u);

    auto setErase = BRIDGE_FN(QVWSetLastPrintErase);
    auto getErase = BRIDGE_FN(QVWGetLastPrintErase);
    // Starts at -1 so that the 0 expected next must have been written by the call.
    std::int32_t erase = -1;
    ASSERT_TRUE(getErase(name_.c_str(), &erase));
    EXPECT_EQ(erase, 0);
    ASSERT_TRUE(setErase(name_.c_str(), 5));
    ASSERT_TRUE(getErase(name_.c_str(), &erase));
    EXPECT_EQ(erase, 1);
    // The flag is one bit, so 5 goes in and 1 comes out. Comparing the full byte shows that no
    // neighbouring bit was set.
    EXPECT_EQ(Stored()[223], 0x40);
}

TEST_F(QueueSettingsTest, MagneticSettingsKeepTheQueuesEncodingType) {
    auto image = Image();
    Dm(image).MagData.MagEncodeType = 2;
    Dm(image).JobBits = 0x20 | 0x01;  // EIN by barcode, read enabled
    Store(image);
    auto mag = BRIDGE_FN(QVWMagData);
    bool ein = false, polling = false;
    _MagData m{};
    ASSERT_TRUE(mag(name_.c_str(), &ein, &polling, &m, true, false));
    EXPECT_TRUE(ein);
    EXPECT_FALSE(polling);
    EXPECT_EQ(m.MagEncodeType, 2);
    // The caller asks for type 5 while the queue has 2. The write has to ignore the 5 and put the
    // queue's 2 back into the caller's structure.
    m.MagEncodeType = 5;
    m.MagEncodeCoercivity = 2;
    polling = true;
    ASSERT_TRUE(mag(name_.c_str(), &ein, &polling, &m, false, true));
    EXPECT_EQ(m.MagEncodeType, 2);  // the caller learns the queue's type
    auto after = Stored();
    EXPECT_EQ(after[261], 2);
    EXPECT_EQ(after[260], 2);
    // The byte goes from 0x21 to 0x91: 0x20 is cleared, 0x10 and 0x80 are set, and the 0x01 that
    // was there before remains.
    EXPECT_EQ(after[224], 0x10 | 0x80 | 0x01);
    // This field follows the last argument, which was true in the writing call.
    EXPECT_EQ(Dm(after).CustomTrackLayout, 1);
}

TEST_F(QueueSettingsTest, ADevModeSmallerThanTheDriversIsNeverTouched) {
    Store(Image(0));  // the public 220 bytes only
    const auto before = Stored();
    // Makes sure the spooler kept the short DEVMODE as it was given, without padding it to the
    // driver's size.
    ASSERT_EQ(before.size(), 220u);
    bool b1 = false, b2 = false;
    _MagData m{};
    _ImageControl ic{};
    std::int32_t i1 = 0, i2 = 0;
    WCHAR t1[260], t2[2], t3[124];
    EXPECT_FALSE(BRIDGE_FN(QVWSaveLog)(name_.c_str(), 1, 1, u"a", u",", u"b"));
    EXPECT_FALSE(BRIDGE_FN(QVWGetLog)(name_.c_str(), &b1, &b2, t1, t2, t3));
    EXPECT_FALSE(BRIDGE_FN(QVWSetLastPrintErase)(name_.c_str(), 1));
    EXPECT_FALSE(BRIDGE_FN(QVWGetLastPrintErase)(name_.c_str(), &i1));
    // False as the fifth argument asks for a write, as it does for QVWGetImageControl below, so a
    // missing size check would also show in the stored bytes.
    EXPECT_FALSE(BRIDGE_FN(QVWMagData)(name_.c_str(), &b1, &b2, &m, false, false));
    EXPECT_FALSE(BRIDGE_FN(QVWGetImageControl)(name_.c_str(), &ic, &i1, false, &b1, &i2));
    EXPECT_FALSE(BRIDGE_FN(QVWSaveDEVMODEToXML)(name_.c_str(), u"C:\\s.xml"));
    EXPECT_FALSE(BRIDGE_FN(QVWRestoreDEVMODEFromXML)(name_.c_str(), u"C:\\s.xml"));
    EXPECT_EQ(Stored(), before);
}

TEST_F(QueueSettingsTest, SettingsFileSavedChangedAndRestored) {
    const fs::path ddmDir = corvix::SpoolerDriverFolder();
    // Saving needs this library in the driver folder; the end of the test removes it to see the
    // export fail.
    fs::copy_file(bin_ / "CorvixDDM.dll", ddmDir / "CorvixDDM.dll");
    auto image = Image();
    Dm(image).Brightness = 12;
    Dm(image).CardType = 3;
    Store(image);
    fs::create_directories(root_ / "drive_c/settings");
    ASSERT_TRUE(BRIDGE_FN(QVWSaveDEVMODEToXML)(name_.c_str(), u"C:\\settings\\queue.xml"));
    ASSERT_TRUE(fs::exists(root_ / "drive_c/settings/queue.xml"));
    // Changes the queue after the save, so that the later restore has something to undo.
    ASSERT_TRUE(BRIDGE_FN(QVWSetLastPrintErase)(name_.c_str(), 1));
    auto changed = Stored();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // export opens the file.
    std::ofstream(root_ / "drive_c/settings/bad.xml") << "<not a settings file";
    EXPECT_FALSE(BRIDGE_FN(QVWRestoreDEVMODEFromXML)(name_.c_str(), u"C:\\settings\\bad.xml"));
    EXPECT_EQ(Stored(), changed);
    ASSERT_TRUE(BRIDGE_FN(QVWRestoreDEVMODEFromXML)(name_.c_str(), u"C:\\settings\\queue.xml"));
    auto restored = Stored();
    // The erase bit set after the save is off again, and the brightness and card type are those of
    // the saved image.
    EXPECT_EQ(restored[223] & 0x40, 0);
    EXPECT_EQ(static_cast<std::int8_t>(restored[233]), 12);
    EXPECT_EQ(restored[222], 3);
    // Without the settings library: false.
    fs::remove(ddmDir / "CorvixDDM.dll");
    EXPECT_FALSE(BRIDGE_FN(QVWSaveDEVMODEToXML)(name_.c_str(), u"C:\\settings\\q2.xml"));
}

TEST_F(QueueSettingsTest, PortAndTheOnlyPrinter) {
    WCHAR port[32 + 2];
    std::fill(std::begin(port), std::end(port), u'\x7777');
    ASSERT_TRUE(BRIDGE_FN(QVWGetPrinterPort)(name_.c_str(), port));
    EXPECT_EQ(std::u16string(port), u"TEST1:");
    // The guard begins at index 32, so the export may use 32 characters including the terminator.
    EXPECT_EQ(port[32], u'\x7777');
    EXPECT_FALSE(BRIDGE_FN(QVWGetPrinterPort)(u"No Such Queue", port));

    auto only = BRIDGE_FN(QVWGetTheOnlyPrinter);
    WCHAR name[260 + 2];
    std::fill(std::begin(name), std::end(name), u'\x7777');
    ASSERT_TRUE(only(name));
    EXPECT_EQ(std::u16string(name), u"Card");
    // Another queue of another driver does not count; a network queue of the family does.
    ASSERT_TRUE(AddQueue(u"Other", u"TEST1:", u"Some Other Printer"));
    // The new queue shares the port but has a driver outside the family, so there is still one
    // match.
    ASSERT_TRUE(only(name));
    ASSERT_TRUE(AddQueue(u"Card Net", u"TEST1:", u"Tarsen KWX Series Q Network Card Printer"));
    EXPECT_FALSE(only(name));
    // The name buffer is written even when the answer is false: here it holds the second match, so
    // a caller must go by the result and not by the text.
    EXPECT_EQ(std::u16string(name), u"Card Net");
    EXPECT_EQ(name[260], u'\x7777');
}

}  // namespace
}  // namespace bridgetest
