// The setup media as the build lays it out.
#include "devices/infstore.h"
#include "installer_fixture.h"

#include <utility>

namespace install_test {
namespace {

TEST(MediaTest, FilesTheStepsRead) {
    const fs::path media = KWXINSTALL_MEDIA;
    // The defaults file travels scrambled: unscrambled it is the settings library's.
    char tmpl[] = "/tmp/kwxinstall-media-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    corvix::install::ReadConfig((dir / "CorvixDDM.xml").c_str(), (media / "Corvix.cfg").c_str());
    EXPECT_TRUE(ReadAll(dir / "CorvixDDM.xml") == ReadAll(KWXINSTALL_DEFAULTS));
    EXPECT_FALSE(ReadAll(media / "Corvix.cfg") == ReadAll(KWXINSTALL_DEFAULTS));
    fs::remove_all(dir);

    // Sixteen card pictures, the driver builds' own: the twelve card-type masks (under the names
    // the installer copies) and the four test cards.
    int bitmaps = 0;
    for (const auto& e : fs::directory_iterator(media))
        bitmaps += e.path().extension() == ".bmp" ? 1 : 0;
    EXPECT_EQ(bitmaps, 16);
    const fs::path masks = KWXINSTALL_DRIVER_MASKS, cards = Bin() / "testcards";
    const std::pair<const char*, fs::path> sources[] = {
        {"magstripe.bmp", masks / "magstripe.bmp"},
        {"magstripe_portrait.bmp", masks / "magstripe_portrait.bmp"},
        {"JIS-II Mag Inhibit_portrait.bmp", masks / "JIS-II Mag Inhibit_portrait.bmp"},
        {"smartcard_4428.bmp", masks / "smartcard_4428.bmp"},
        {"smartcard_4442_portrait.bmp", masks / "smartcard_4442_portrait.bmp"},
        {"Front_Hologram_Inhibit.bmp", masks / "front_hologram_inhibit.bmp"},
        {"Front_Hologram_Inhibit_Portrait.bmp", masks / "front_hologram_inhibit_portrait.bmp"},
        {"Mag_Signature_Inhibit_Portrait.bmp", masks / "mag_signature_inhibit_portrait.bmp"},
        {"KWX Series Q Test Card Landscape Front.bmp",
         cards / "KWX Series Q Test Card Landscape Front.bmp"},
        {"KWX Portrait test card Back.bmp", cards / "KWX Portrait test card Back.bmp"},
    };
    for (const auto& [name, source] : sources) {
        const std::string b = ReadAll(media / name);
        EXPECT_EQ(b.substr(0, 2), "BM") << name;
        EXPECT_TRUE(b == ReadAll(source)) << name;
    }

    // The USB printer's package: its model for the printer's id, dated.
    const std::string inf = ReadAll(media / "KWXSQ.inf");
    corvix::devices::DriverPackage p;
    ASSERT_TRUE(corvix::devices::MatchInfText(inf, u"USBPRINT\\TARSENKWX_SERIES_Q", &p));
    EXPECT_EQ(p.model, corvix::install::kUsbDriver);
    EXPECT_EQ(p.driverFile, u"CorvixDrv.dll");
    EXPECT_EQ(p.monitorName, corvix::install::kLanguageMonitor);
    bool dated = false;
    for (const auto& [key, value] : corvix::devices::InfVersionEntries(inf))
        dated = dated || (key == u"DriverVer" && value.size() > 10);
    EXPECT_TRUE(dated);

    for (const char* f :
         {"CorvixInstall64.exe", "CorvixInstall.dll", "CorvixPM.dll", "CorvixPMUI.dll",
          "CorvixLM.dll", "CorvixDDM.dll", "CorvixQVJ.dll", "KWXNotify.exe", "KWXNotify.dll"})
        EXPECT_TRUE(fs::exists(media / "x64" / f)) << f;
    EXPECT_FALSE(fs::exists(media / "i386"));
}

}  // namespace
}  // namespace install_test
