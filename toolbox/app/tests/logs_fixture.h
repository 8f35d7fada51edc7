// What the maintenance panels' window tests share: a rig with one USB printer, the message
// boxes shown, the queue's stored DEVMODE and the toolbox folders.
#pragma once

#include <QApplication>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "printer/devmode.h"
#include "spooler/winspool.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        toolbox::SetBridge(BoundBridge());
        toolbox::SetTimeScale(0.01);
        toolbox::g_advancedLoginDone = false;
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                boxes_.push_back(line.substr(13));
        });
    }
    void TearDown() override {
        Script("");
        corvix::ui::SetTraceSink(nullptr);
    }
    SimPrinter* Start(const std::string& profile = {}) {
        std::string error;
        SimPrinter* p = rig_.AddUsbPrinter(u"KWX", &error, profile);
        EXPECT_NE(p, nullptr) << error;
        if (!p)
            return nullptr;
        EXPECT_TRUE(rig_.Start(&error)) << error;
        return p;
    }
    // Stores a DEVMODE of the family as the queue's default (levels 2 and 8); its bytes.
    std::vector<std::uint8_t> StoreDevMode(bool magEncode = false) {
        auto dm = std::make_unique<_tagCorvixDevMode>();
        std::memset(static_cast<void*>(dm.get()), 0, sizeof *dm);
        DEVMODEW& p = dm->dmPublic;
        p.dmSpecVersion = corvix::printer::kDevModeSpecVersion;
        p.dmDriverVersion = corvix::printer::kDevModeDriverVersion;
        p.dmSize = corvix::printer::kDevModePublicSize;
        p.dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        p.dmFields = DM_ORIENTATION | DM_COPIES | DM_DEFAULTSOURCE;
        p.dmOrientation = 2;
        p.dmCopies = 1;
        p.dmDefaultSource = 257;
        if (magEncode)
            dm->FeatureBits = corvix::printer::kFeatureMagEncodeEnabled;
        const std::u16string name = u"KWX";
        std::copy(name.begin(), name.end(), p.dmDeviceName);
        EXPECT_TRUE(toolboxtest::StoreQueueDevMode(name, &dm->dmPublic));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(dm.get());
        return {bytes, bytes + sizeof *dm};
    }
    // The queue's stored default DEVMODE, as GetPrinterW gives it.
    _tagCorvixDevMode StoredDevMode() {
        _tagCorvixDevMode dm{};
        HANDLE h = nullptr;
        std::u16string name = u"KWX";
        EXPECT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        EXPECT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
        ClosePrinter(h);
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        if (info->pDevMode)
            std::memcpy(&dm, info->pDevMode, sizeof dm);
        return dm;
    }
    // A text field of the packed record, which may stand at an odd address: read as bytes.
    static std::u16string Field(const void* text, std::size_t n) {
        std::u16string s(n, u'\0');
        std::memcpy(s.data(), text, n * sizeof(char16_t));
        return s.substr(0, s.find(u'\0'));
    }
    // "C:\ProgramData\KWX Series Q" on this rig.
    std::filesystem::path DataFolder() const {
        return toolbox::NativePath(u"C:\\ProgramData\\KWX Series Q");
    }
    std::vector<std::string> TakeBoxes() {
        QApplication::processEvents();
        std::vector<std::string> out;
        out.swap(boxes_);
        return out;
    }
    template <class P>
    static P* PanelOf(toolbox::Form1& form) {
        P* p = form.findChild<P*>();
        EXPECT_NE(p, nullptr);
        return p;
    }

    Rig rig_;
    std::vector<std::string> boxes_;
};

}  // namespace toolboxtest
