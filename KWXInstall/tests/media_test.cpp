// The setup media as the build lays it out.
#include "devices/infstore.h"
#include "installer_fixture.h"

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

    // Sixteen 1-bit card pictures.
    int bitmaps = 0;
    for (const auto& e : fs::directory_iterator(media)) {
        if (e.path().extension() != ".bmp")
            continue;
        ++bitmaps;
        const std::string b = ReadAll(e.path());
        ASSERT_GT(b.size(), 62u) << e.path();
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(static_cast<unsigned char>(b[28]), 1u) << "bits per pixel";
        const bool portrait = e.path().filename().string().find("ortrait") != std::string::npos;
        const auto width = static_cast<unsigned char>(b[18]) | static_cast<unsigned char>(b[19])
                                                                   << 8;
        EXPECT_EQ(width, portrait ? 638 : 1012) << e.path();
    }
    EXPECT_EQ(bitmaps, 16);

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

    for (const char* f : {"CorvixInstall64.exe", "CorvixInstall.dll", "CorvixPM.dll",
                          "CorvixLM.dll", "CorvixDDM.dll", "CorvixQVJ.dll"})
        EXPECT_TRUE(fs::exists(media / "x64" / f)) << f;
    EXPECT_FALSE(fs::exists(media / "i386"));
}

}  // namespace
}  // namespace install_test
