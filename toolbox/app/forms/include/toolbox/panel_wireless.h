// The "Wireless Settings" panel: a scan for access points on a thread of its own, the choice of
// one, and the printer's wireless section sent, saved to an XML file and loaded back.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "toolbox/panel_wireless_rules.h"

namespace toolbox {

class Form1;

// The last scan's access points, process-wide (their storage beside them); the window's thread
// alone changes them.
extern _tagAccessPoints AccessPoints;
extern std::vector<_tagAccessPoint> g_accessPointEntries;
// The index in AccessPoints of the checked row; -1 when none.
extern int nSelection;

class WirelessSettingsPanel : public QObject {
    Q_OBJECT
public:
    explicit WirelessSettingsPanel(Form1* form);
    ~WirelessSettingsPanel() override;

    void Fill_WirelessSettings();
    // Ends a running scan after its current round and waits for it (the window closes).
    void StopScan();
    QGroupBox* panel() const { return panel_; }

    bool m_bScanAccessPoint = false;
    std::atomic<bool> bStopScan{false};

    QGroupBox* groupWSScan = nullptr;
    QTreeWidget* lvAccessPoints = nullptr;
    QLabel* lblWSScan = nullptr;
    QProgressBar* pbWSScan = nullptr;
    QPushButton* btnScan = nullptr;
    QGroupBox* groupWConfiguration = nullptr;
    QCheckBox* chkSNMP = nullptr;
    QCheckBox* chkDHCP = nullptr;
    QLineEdit* txtWSIPAddress = nullptr;
    QLineEdit* txtWSSubnetMask = nullptr;
    QLineEdit* txtWSGateway = nullptr;
    QLineEdit* txtWSSSID = nullptr;
    QLineEdit* txtWSBSSID = nullptr;
    QComboBox* cmbWSSecurity = nullptr;
    QComboBox* cmbWSEncryption = nullptr;
    QComboBox* cmbWSChannel = nullptr;
    QLabel* lblWSKey = nullptr;
    QLineEdit* txtWSKey = nullptr;
    QCheckBox* btnDontSave = nullptr;
    QPushButton* btnWSLoad = nullptr;
    QPushButton* btnWSSave = nullptr;
    QPushButton* btnWSConnect = nullptr;

public slots:
    void btnScan_Click();
    void lvAccessPoints_ItemChecked(QTreeWidgetItem* item, int column);
    void lvAccessPoints_SelectedIndexChanged();
    void lvAccessPoints_ColumnClick(int column);
    void cmbWSSecurity_SelectionChanged(int index);
    void btnWSSave_Click();
    void btnWSConnect_Click();
    void btnWSLoad_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ScanAccessPoints(std::u16string queue);
    void EndScan();
    WirelessFields Fields() const;
    void SetEntries(QComboBox* box, const std::vector<std::u16string>& entries);
    void ChooseFirst(QComboBox* box);
    void SetComboText(QComboBox* box, const std::u16string& text);
    void SetChannelIndex(std::int32_t channel);
    bool AnyRowChecked() const;

    Form1* form_;
    QGroupBox* panel_;
    std::thread RunScan;
    bool checking_ = false;
};

// Makes the panel and sets its operation on the main window.
void InstallWirelessSettingsPanel(Form1* form);

}  // namespace toolbox
