// A root served by spoolerd with setup media of the real installer program and library, the
// system's monitors and messages, the port monitor's interface stand-in and placeholders for the
// rest; and the engine run as a program.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "installer_fixture.h"

namespace install_test {

inline const char* const kPlaceholders[] = {
    "TVLKAuthenEncDec.dll", "CorvixRes.dll",   "CorvixDrv.dll", "KWXNotify.exe",
    "KWXNotify.dll",        "ZonePlanner.dll", "CorvixUI.dll"};
inline const char* const kBitmaps[] = {"KWX Series Q Test Card Landscape Front.bmp",
                                       "KWX Landscape Back.bmp",
                                       "KWX Series Q Test Card Portrait Front.bmp",
                                       "KWX Portrait test card Back.bmp",
                                       "magstripe.bmp",
                                       "smartcard_4428.bmp",
                                       "smartcard_4442.bmp",
                                       "magstripe_portrait.bmp",
                                       "smartcard_4428_portrait.bmp",
                                       "smartcard_4442_portrait.bmp",
                                       "Front_Hologram_Inhibit.bmp",
                                       "Front_Hologram_Inhibit_Portrait.bmp",
                                       "Mag_Signature_Inhibit.bmp",
                                       "Mag_Signature_Inhibit_Portrait.bmp",
                                       "JIS-II Mag Inhibit.bmp",
                                       "JIS-II Mag Inhibit_portrait.bmp"};

// The engine's exit code and what it printed.
inline int Engine(const std::string& args, std::string* out = nullptr,
                  const std::string& environment = "") {
    FILE* p = ::popen(
        (environment + "'" + (Bin() / "setup-engine").string() + "' " + args + " 2>&1").c_str(),
        "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    const int status = ::pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Media of the real installer program and library, the system's monitors and messages, the
// port monitor's interface stand-in, and placeholders for the rest.
class EngineTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        if (HasFatalFailure())
            return;
        media_ = root_ / "media";
        fs::create_directories(media_ / "x64");
        for (const char* f : {"CorvixPM.dll", "CorvixLM.dll", "CorvixQVJ.dll", "CorvixDDM.dll",
                              "CorvixInstall64.exe", "CorvixInstall.dll"})
            fs::copy_file(Bin() / f, media_ / "x64" / f);
        fs::copy_file(KWXINSTALL_TEST_PORTUI, media_ / "x64" / "CorvixPMUI.dll");
        for (const char* f : kPlaceholders)
            WriteAll(media_ / "x64" / f, f);
        for (const char* f : kBitmaps)
            WriteAll(media_ / f, f);
        WriteAll(media_ / "KWX_SeriesQ.CHM", "help");
        fs::copy_file(Bin() / "CorvixDDM.xml", media_ / "CorvixDDM.xml");
        fs::copy_file(fs::path(KWXINSTALL_TEST_DATA) / "KWXSQ.inf", media_ / "KWXSQ.inf");
        WriteAll(media_ / "KWXToolBox" / "KWXToolBox.exe", "toolbox");
    }
    fs::path media_;
};

}  // namespace install_test
