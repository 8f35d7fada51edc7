// The "Information" panels of the main window: Printer, Printer Sensors, Media, Laminator,
// Wired Network and Wireless Network, and the reachability test they run first for a printer
// on a network port.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "base/codepage.h"

namespace toolbox {

// A fixed-size 8-bit field of a printer record as text: up to its first zero, never past it.
inline std::u16string FieldText(const char* text, std::size_t capacity) {
    return corvix::AnsiToUtf16(std::string(text, strnlen(text, capacity)));
}
template <std::size_t N>
std::u16string FieldText(const char (&text)[N]) {
    return FieldText(text, N);
}

class Form1;

// The "Driver version" the Printer panel shows.
inline constexpr char16_t kDriverVersion[] = u"1.4.0.0";

// The panel asking, which decides when the test runs.
enum class ReachRow { Printer, Media, Sensors, Laminator };

// The address the network port monitor keeps for `port` (network byte order); 0 without one.
std::uint32_t PortIpAddress(const std::u16string& port);
// An administrator on the computer that carries the printer's configured wired address.
bool IsNetworkEmulator(const Form1& form);
// Pings the port's address when the row asks for it and sets the wireless flag by the
// address; true when the printer counts as reachable.
bool PrinterReachable(Form1& form, ReachRow row);

// Caption and value labels in a titled group, one row under the other.
class InfoGroup {
public:
    InfoGroup(QWidget* parent, const char* name, const QString& title, const QRect& geometry,
              int captionWidth = 150);
    // The value label `name`, its caption label "cap" + name.
    QLabel* Row(std::map<std::string, QLabel*>* labels, const char* name,
                const std::u16string& caption, const std::u16string& design = u"");
    QGroupBox* box;

private:
    int y_ = 22;
    int captionWidth_;
};

// What every information panel shares: its value labels by objectName.
class InfoPanel : public QObject {
    Q_OBJECT
public:
    InfoPanel(Form1* form, const char16_t* item);
    QLabel* Label(const std::string& name) const;
    std::u16string Text(const std::string& name) const;
    QGroupBox* panel() const { return panel_; }

protected:
    void Set(const std::string& name, const std::u16string& text);
    // Every value label (of `names`, or all when empty) to "unknown".
    void SetAllUnknown();
    Form1* form_;
    QGroupBox* panel_;
    std::map<std::string, QLabel*> labels_;
};

class PrinterInfoPanel : public InfoPanel {
    Q_OBJECT
public:
    explicit PrinterInfoPanel(Form1* form);
    void Fill_PrinterInfo();
    void fill_PrinterInfo();
    void FillPrinterInfo_Tick() { fill_PrinterInfo(); }
};

class MediaPanel : public InfoPanel {
    Q_OBJECT
public:
    explicit MediaPanel(Form1* form);
    void Fill_MediaInfo();
    QGroupBox* grpTopLaminate = nullptr;
    QGroupBox* grpBottomLaminate = nullptr;

private:
    void Sizes(const char* prefix, std::int32_t initial, std::int32_t remaining);
};

class SensorsPanel : public InfoPanel {
    Q_OBJECT
public:
    explicit SensorsPanel(Form1* form);
    void Fill_Sensors();
    void fill_Sensors();
    void tmrSensor_Tick() { fill_Sensors(); }
};

class LaminatorPanel : public InfoPanel {
    Q_OBJECT
public:
    explicit LaminatorPanel(Form1* form);
    void Fill_Laminator();
    void fill_Laminator();
    void RestartTimer();
    void tmrLaminatorSensor_Tick() { fill_Laminator(); }
};

class WiredNetworkPanel : public InfoPanel {
    Q_OBJECT
public:
    explicit WiredNetworkPanel(Form1* form);
    void Fill_WiredNetwork();
};

// The last wireless replies, process-wide, kept for "Save".
inline constexpr std::size_t kWirelessReplySize = 10240;
extern char g_wirelessStatusReply[kWirelessReplySize];
extern char g_wirelessRadioReply[kWirelessReplySize];

class WirelessNetworkPanel : public InfoPanel {
    Q_OBJECT
public:
    explicit WirelessNetworkPanel(Form1* form);
    void Fill_WirelessNetwork();
    void fill_WirelessNetwork();
    void WirelessNetwork_Tick() { fill_WirelessNetwork(); }
    QPushButton* btnWNSave = nullptr;

public slots:
    void btnWNSave_Click();

private:
    void StatusDefaults(bool withState);
};

// Makes the six panels and sets their operations on the main window.
void InstallInformationPanels(Form1* form);

}  // namespace toolbox
