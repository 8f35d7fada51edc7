// The "Wireless Settings" panel. The scan runs on its own thread and hands every change of the
// controls, of the cached configuration and of the access points to the window's thread; Save,
// Load and Connect run on the window's thread.
#include "toolbox/panel_wireless.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/codepage.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/infotexts.h"
#include "toolbox/menu.h"
#include "toolbox/messages.h"
#include "toolbox/sorter.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

// Fills the wireless form from the cached configuration, a finished scan or a loaded file, and
// turns it back into a record to save or to send to the printer. A scan leaves its entries in
// g_accessPointEntries, and AccessPoints is a view into that vector, so the two must change
// together. Checking a row stores the index of its entry in nSelection, where -1 means none.
// Choosing a security clears the key and may refill the encryption list, so the form is set with
// security first, then encryption, and the key last.
_tagAccessPoints AccessPoints{nullptr, 0};
std::vector<_tagAccessPoint> g_accessPointEntries;
int nSelection = -1;

namespace {

constexpr std::int32_t kWirelessSection = 4;
constexpr std::size_t kConfigXmlSize = 10240;
// A wireless file is a few hundred bytes; anything far larger is no such file.
constexpr std::size_t kMaxWirelessFile = 1 << 20;

constexpr char16_t kFailedToCommunicate[] =
    u"Failed to communicate with the printer. Please try again.";
constexpr char16_t kScanFailedToStart[] = u"Scan has failed to start. Please try again.";
constexpr char16_t kScanning[] = u"Printer is scanning nearby access points. Please wait...";
constexpr char16_t kNothingFound[] =
    u"Scan has been completed without finding any access point. Please try again.";
constexpr char16_t kScanDone[] =
    u"Scanning has been completed successfully. Please select any access point and click "
    u"connect.";
// Filter "XML" with "*.xml*", as pairs of texts ended by an empty one.
constexpr char16_t kXmlFilter[] = u"XML\0*.xml*\0";

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(ms)));
}

// Converts to the ANSI code page, since the record builder and FindAP take narrow strings.
std::string Narrow(const QString& text) {
    return corvix::Utf16ToAnsi(U(text));
}

// The length is bounded by capacity because a fixed array may be full and have no terminating
// zero. Callers pass sizeof the array itself.
std::u16string Wide(const char* text, std::size_t capacity) {
    return corvix::AnsiToUtf16(std::string(text, strnlen(text, capacity)));
}

// The writes go through a volatile pointer so that the compiler cannot drop them as dead stores
// just before the buffer goes away. A size of 0 writes nothing.
void Wipe(void* p, std::size_t n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n--)
        *b++ = 0;
}

// The boxes are editable, so the text shown can differ from the chosen item. Only an untouched
// list entry counts: with "wep40" chosen and then edited to "wep4", the result is empty, as it is
// when no item is current.
QString ChosenEntry(const QComboBox* box) {
    const int i = box->currentIndex();
    if (i < 0 || box->itemText(i) != box->currentText())
        return {};
    return box->itemText(i);
}

// A maxLength of 0 leaves Qt's own default limit in place.
QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, 180, 22);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

QComboBox* Combo(QWidget* parent, const char* name, int x, int y) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    // Editable, so that SetComboText can show a value that is not in the list; NoInsert below
    // keeps typed text from becoming a new entry.
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setGeometry(x, y, 180, 22);
    return c;
}

QLabel* Caption(QWidget* parent, const char* name, const char* text, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(12, y + 2, 110, 18);
    return l;
}

}  // namespace

// Builds the controls under the two group boxes, which own them through Qt's parent links, and
// connects the signals last. The combo boxes stay empty until Fill_WirelessSettings runs.
WirelessSettingsPanel::WirelessSettingsPanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Wireless Settings"))) {
    groupWSScan = new QGroupBox("Wireless Access Points", panel_);
    groupWSScan->setObjectName("groupWSScan");
    groupWSScan->setGeometry(8, 24, 507, 256);
    lvAccessPoints =
        MakeListView(groupWSScan, "lvAccessPoints",
                     {"SSID", "BSSID", "Channel", "Privacy", "Signal", "Security"}, true);
    lvAccessPoints->setGeometry(8, 22, 491, 150);
    const int widths[] = {113, 121, 57, 60, 58, 60};
    for (int i = 0; i < 6; ++i)
        lvAccessPoints->setColumnWidth(i, widths[i]);
    lvAccessPoints->header()->setSectionsClickable(true);
    lblWSScan = new QLabel(groupWSScan);
    lblWSScan->setObjectName("lblWSScan");
    lblWSScan->setGeometry(8, 178, 491, 36);
    lblWSScan->setWordWrap(true);
    pbWSScan = new QProgressBar(groupWSScan);
    pbWSScan->setObjectName("pbWSScan");
    pbWSScan->setRange(0, 100);
    pbWSScan->setTextVisible(true);
    pbWSScan->setGeometry(8, 222, 390, 20);
    btnScan = new QPushButton("Scan", groupWSScan);
    btnScan->setObjectName("btnScan");
    btnScan->setGeometry(412, 220, 87, 24);

    groupWConfiguration = new QGroupBox("Wireless Configuration", panel_);
    groupWConfiguration->setObjectName("groupWConfiguration");
    groupWConfiguration->setGeometry(8, 286, 507, 360);
    QWidget* g = groupWConfiguration;
    chkSNMP = new QCheckBox("Enable SNMP", g);
    chkSNMP->setObjectName("chkSNMP");
    chkSNMP->setGeometry(12, 22, 150, 20);
    chkDHCP = new QCheckBox("Enable DHCP", g);
    chkDHCP->setObjectName("chkDHCP");
    chkDHCP->setGeometry(200, 22, 150, 20);
    // y runs down the form and is advanced inside the Caption calls, so each caption must come
    // before its edit box. The rows start at 48 and step by 26, which puts the key at 256, the
    // check box at 284 and the buttons at 320.
    int y = 48;
    Caption(g, "lblWSIPAddress", "IP address", y);
    txtWSIPAddress = Edit(g, "txtWSIPAddress", 130, y, 0);
    Caption(g, "lblWSSubnetMask", "Subnet mask", y += 26);
    txtWSSubnetMask = Edit(g, "txtWSSubnetMask", 130, y, 0);
    Caption(g, "lblWSGateway", "Gateway", y += 26);
    txtWSGateway = Edit(g, "txtWSGateway", 130, y, 0);
    Caption(g, "lblWSSSID", "SSID", y += 26);
    txtWSSSID = Edit(g, "txtWSSSID", 130, y, 32);
    Caption(g, "lblWSBSSID", "BSSID", y += 26);
    txtWSBSSID = Edit(g, "txtWSBSSID", 130, y, 17);
    Caption(g, "lblWSSecurity", "Security", y += 26);
    cmbWSSecurity = Combo(g, "cmbWSSecurity", 130, y);
    Caption(g, "lblWSEncryption", "Encryption", y += 26);
    cmbWSEncryption = Combo(g, "cmbWSEncryption", 130, y);
    Caption(g, "lblWSChannel", "Channel", y += 26);
    cmbWSChannel = Combo(g, "cmbWSChannel", 130, y);
    // This caption is kept in a member because its text changes with the chosen security.
    lblWSKey = Caption(g, "lblWSKey", "Key", y += 26);
    txtWSKey = Edit(g, "txtWSKey", 130, y, 64);
    txtWSKey->setGeometry(130, y, 365, 22);
    btnDontSave = new QCheckBox("Don't save Key/Pass Phrase", g);
    btnDontSave->setObjectName("btnDontSave");
    btnDontSave->setGeometry(130, y += 28, 250, 20);
    btnWSLoad = new QPushButton("Load", g);
    btnWSLoad->setObjectName("btnWSLoad");
    btnWSSave = new QPushButton("Save", g);
    btnWSSave->setObjectName("btnWSSave");
    btnWSConnect = new QPushButton("Connect", g);
    btnWSConnect->setObjectName("btnWSConnect");
    y += 36;
    btnWSLoad->setGeometry(226, y, 87, 24);
    btnWSSave->setGeometry(318, y, 87, 24);
    btnWSConnect->setGeometry(410, y, 87, 24);

    for (QLineEdit* e : {txtWSIPAddress, txtWSSubnetMask, txtWSGateway})
        e->installEventFilter(this);

    connect(btnScan, &QPushButton::clicked, this, &WirelessSettingsPanel::btnScan_Click);
    connect(lvAccessPoints, &QTreeWidget::itemChanged, this,
            &WirelessSettingsPanel::lvAccessPoints_ItemChecked);
    connect(lvAccessPoints, &QTreeWidget::itemSelectionChanged, this,
            &WirelessSettingsPanel::lvAccessPoints_SelectedIndexChanged);
    connect(lvAccessPoints->header(), &QHeaderView::sectionClicked, this,
            &WirelessSettingsPanel::lvAccessPoints_ColumnClick);
    connect(cmbWSSecurity, &QComboBox::currentIndexChanged, this,
            &WirelessSettingsPanel::cmbWSSecurity_SelectionChanged);
    connect(btnWSSave, &QPushButton::clicked, this, &WirelessSettingsPanel::btnWSSave_Click);
    connect(btnWSConnect, &QPushButton::clicked, this, &WirelessSettingsPanel::btnWSConnect_Click);
    connect(btnWSLoad, &QPushButton::clicked, this, &WirelessSettingsPanel::btnWSLoad_Click);
    // The window waits for the scan before it goes.
    connect(form, &Form1::closed, this, &WirelessSettingsPanel::StopScan);
}

// Destroying a std::thread that is still joinable ends the program, so the scan is joined here
// even if the closed signal never came.
WirelessSettingsPanel::~WirelessSettingsPanel() {
    StopScan();
}

// Sets the flag before joining, so that the polling loop can see it. The loop looks at it only
// after a pause and a query, so the join can last a whole round. A second call finds the thread no
// longer joinable and does nothing but set the flag.
void WirelessSettingsPanel::StopScan() {
    bStopScan = true;
    if (RunScan.joinable())
        RunScan.join();
}

bool WirelessSettingsPanel::eventFilter(QObject* watched, QEvent* event) {
    // txtWSIPAddress_KeyPress, on the three address boxes.
    if (event->type() == QEvent::KeyPress) {
        // Keys without text, such as the arrows, pass through. Returning true swallows the key
        // before the edit box sees it; text set by code does not come this way.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (!text.isEmpty() && !AddressKeyPasses(text.at(0).unicode()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// Refills a box without running its change handler. Callers that want the handler to run call
// ChooseFirst or SetComboText afterwards.
void WirelessSettingsPanel::SetEntries(QComboBox* box, const std::vector<std::u16string>& entries) {
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& e : entries)
        box->addItem(Q(e));
    // Qt makes the first item added to an empty box current. Going back to -1 leaves nothing
    // chosen, and a later choice of item 0 is then a real change that emits the signal.
    box->setCurrentIndex(-1);
    box->setEditText({});
}

void WirelessSettingsPanel::ChooseFirst(QComboBox* box) {
    if (box->count() > 0)
        box->setCurrentIndex(0);
}

// Signals are not blocked here, so on the security box a change of index runs
// cmbWSSecurity_SelectionChanged before this returns.
void WirelessSettingsPanel::SetComboText(QComboBox* box, const std::u16string& text) {
    const int i = box->findText(Q(text), Qt::MatchExactly);
    if (i >= 0) {
        box->setCurrentIndex(i);
        return;
    }
    // The index goes first, because setting it to -1 empties the edit text. A value shown this way
    // is visible, but ChosenEntry reports it as empty.
    box->setCurrentIndex(-1);
    box->setEditText(Q(text));
}

// The list holds 0 to 14 in order, so the index equals the channel: 6 selects index 6, while 36
// lies outside the list and leaves the box blank.
void WirelessSettingsPanel::SetChannelIndex(std::int32_t channel) {
    if (channel >= 0 && channel < cmbWSChannel->count()) {
        cmbWSChannel->setCurrentIndex(channel);
    } else {
        cmbWSChannel->setCurrentIndex(-1);
        cmbWSChannel->setEditText({});
    }
}

bool WirelessSettingsPanel::AnyRowChecked() const {
    for (int i = 0; i < lvAccessPoints->topLevelItemCount(); ++i) {
        if (lvAccessPoints->topLevelItem(i)->checkState(0) == Qt::Checked)
            return true;
    }
    return false;
}

// Resets the form to the cached configuration and drops the checked row. It changes widgets and
// nSelection, so it belongs on the window's thread.
void WirelessSettingsPanel::Fill_WirelessSettings() {
    SetEntries(cmbWSSecurity, AllSecurityEntries());
    SetEntries(cmbWSEncryption, AllEncryptionEntries());
    std::vector<std::u16string> channels;
    for (int c = 0; c <= 14; ++c)
        channels.push_back(IntText(c));
    SetEntries(cmbWSChannel, channels);
    // While a scan runs, only the three lists are refilled. The controls stay disabled, and the
    // progress, the messages and the rows are left to the scan, whose EndScan enables the controls
    // again.
    if (m_bScanAccessPoint) {
        groupWConfiguration->setEnabled(false);
        btnScan->setEnabled(false);
        return;
    }
    txtWSKey->clear();
    lblWSScan->clear();
    {
        const QSignalBlocker block(lvAccessPoints);
        lvAccessPoints->clear();
    }
    pbWSScan->setValue(0);
    // Must be cleared before the security is set below, because the security handler asks whether
    // an access point is selected.
    nSelection = -1;
    txtWSSSID->setEnabled(true);
    txtWSSSID->clear();
    txtWSBSSID->setEnabled(true);
    txtWSBSSID->clear();
    cmbWSChannel->setEnabled(true);
    const _WirelessParams& w = form_->config.wireless;
    chkDHCP->setChecked(w.dhcp == 1);
    chkSNMP->setChecked(w.snmp == 1);
    groupWConfiguration->setEnabled(true);
    txtWSIPAddress->setText(Q(IpText(w.ip_address)));
    txtWSSubnetMask->setText(Q(IpText(w.subnet_mask)));
    txtWSGateway->setText(Q(IpText(w.gateway)));
    txtWSSSID->setText(Q(Wide(w.ssid, sizeof w.ssid)));
    txtWSBSSID->setText(Q(WirelessMacText(w.bssid)));
    // This may run the security handler, which can replace the encryption list and choose its
    // first entry. The stored encryption is therefore set after it.
    SetComboText(cmbWSSecurity, GetSecurity(w.security));
    SetComboText(cmbWSEncryption, GetEncryptionValue(w.crypto));
    SetChannelIndex(w.channel);
}

// ---- scan ---------------------------------------------------------------------------------

void WirelessSettingsPanel::btnScan_Click() {
    groupWConfiguration->setEnabled(false);
    btnScan->setEnabled(false);
    // Set before the thread starts, so that a refill of the panel from now on takes the short path
    // in Fill_WirelessSettings.
    m_bScanAccessPoint = true;
    if (RunScan.joinable())
        RunScan.join();  // the last scan has ended: it cleared the flag only at its end
    // Reset only after the join, so that a thread still running cannot miss an earlier request to
    // stop.
    bStopScan = false;
    // The printer name is copied into the thread, so a later change of the form's field does not
    // reach a running scan.
    RunScan = std::thread([this, queue = form_->printerName] { ScanAccessPoints(queue); });
}

void WirelessSettingsPanel::EndScan() {
    btnScan->setEnabled(true);
    groupWConfiguration->setEnabled(true);
    m_bScanAccessPoint = false;
}

// Runs on the scan thread: reads the configuration, starts the scan, polls for a count, fetches
// the entries and switches the radio on. Widgets and shared state are touched only inside
// OnWindowThread. The name is taken by value because q points into it for the whole run.
void WirelessSettingsPanel::ScanAccessPoints(std::u16string queue) {
    const BridgeApi& api = Bridge();
    const WCHAR* q = queue.c_str();
    OnWindowThread(this, [this] {
        // Clearing the list would otherwise run the selection handler, which rewrites the form's
        // fields.
        const QSignalBlocker block(lvAccessPoints);
        lvAccessPoints->clear();
        g_accessPointEntries.clear();
        // The view is emptied along with the vector, so that it does not keep a pointer to entries
        // that are gone.
        AccessPoints = {nullptr, 0};
        nSelection = -1;  // no row is left to be checked
        pbWSScan->setValue(0);
        lblWSScan->clear();
    });

    _QVConfiguration config{};
    const bool read = api.QVWGetConfig(q, &config);
    OnWindowThread(this, [this, config] { form_->config = config; });
    // Shared by the two places where a query fails. It gives the controls back itself, because the
    // callers return without reaching the EndScan at the bottom.
    auto failed = [this] {
        OnWindowThread(this, [this] {
            lblWSScan->setText(Q(kFailedToCommunicate));
            pbWSScan->setValue(100);
            EndScan();
        });
    };
    if (!read) {
        failed();
        return;
    }

    // The bar starts at 40 and gains 5 a round, so ten rounds take it from 45 to 90. It shows 100
    // only once the polling is over.
    int progress = 40;
    OnWindowThread(this, [this] { pbWSScan->setValue(40); });
    std::int32_t code = 0;
    if (!api.QVWDeviceControlCmdOthers(q, u"radio", u"scan", "", false, &code)) {
        OnWindowThread(this, [this] {
            pbWSScan->setValue(100);
            lblWSScan->setText(Q(kScanFailedToStart));
            form_->KWXMessageBox(80, MB_ICONERROR);
        });
    } else {
        OnWindowThread(this, [this] { lblWSScan->setText(Q(kScanning)); });
        int rounds = 0;
        std::int32_t count = 0;
        // Polls until the printer reports an access point, ten rounds have passed or a stop is
        // asked for. With 6000 ms a round, that is about a minute before ScaledMs is applied. A
        // failed query ends the scan at once instead of counting as an empty round.
        do {
            if (progress < 100) {
                progress += 5;
                OnWindowThread(this, [this, progress] { pbWSScan->setValue(progress); });
            }
            Pause(6000);
            // A new empty record each round: with no entries to fill, the call gives back only the
            // count.
            _tagAccessPoints asked{nullptr, 0};
            if (!api.QVWGetWirelessAccessPoints(q, &asked)) {
                failed();
                return;
            }
            count = asked.count;
            ++rounds;
        } while (count == 0 && rounds < 10 && !bStopScan);
        OnWindowThread(this, [this] { pbWSScan->setValue(100); });
        // StopScan is called when the window closes or the panel is destroyed, so this path clears
        // the flag but neither enables the controls nor sends the radio command.
        if (bStopScan) {
            OnWindowThread(this, [this] { m_bScanAccessPoint = false; });
            return;
        }
        if (count == 0) {
            OnWindowThread(this, [this] { lblWSScan->setText(Q(kNothingFound)); });
        } else {
            // The two-call protocol: the count into an empty record, then the entries.
            _tagAccessPoints asked{nullptr, 0};
            std::vector<_tagAccessPoint> entries;
            // The count is asked for again because it may have changed since the last poll, and
            // the vector has to match the count handed over with it.
            if (api.QVWGetWirelessAccessPoints(q, &asked) && asked.count > 0) {
                entries.assign(static_cast<std::size_t>(asked.count), _tagAccessPoint{});
                _tagAccessPoints fill{entries.data(), asked.count};
                if (!api.QVWGetWirelessAccessPoints(q, &fill))
                    entries.clear();
            }
            OnWindowThread(this, [this, entries = std::move(entries)]() mutable {
                lblWSScan->setText(Q(kScanDone));
                // The vector is moved into place before its address is taken. Any later change of
                // its size would need AccessPoints set again.
                g_accessPointEntries = std::move(entries);
                AccessPoints = {g_accessPointEntries.data(),
                                static_cast<std::int32_t>(g_accessPointEntries.size())};
                // Setting the flags, check state and texts would each emit itemChanged and run the
                // check handler on half-filled rows.
                const QSignalBlocker block(lvAccessPoints);
                for (const _tagAccessPoint& ap : g_accessPointEntries) {
                    auto* row = new QTreeWidgetItem(lvAccessPoints);
                    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
                    row->setCheckState(0, Qt::Unchecked);
                    row->setText(0, Q(Wide(ap.SSID, sizeof ap.SSID)));
                    row->setText(1, Q(WirelessMacText(ap.BSSID)));
                    row->setText(2, Q(IntText(ap.Channel)));
                    row->setText(3, ap.Privacy == 1 ? "Enabled" : "Disabled");
                    row->setText(4, Q(IntText(ap.SignalStrength)));
                    row->setText(5, Q(GetSecurity(static_cast<std::int32_t>(ap.Security))));
                }
            });
        }
    }
    // Reached after a scan that found something, one that found nothing and one that did not
    // start. The radio command goes out before the controls come back, so Connect cannot overlap
    // it.
    Pause(500);
    api.QVWDeviceControlCmdOthers(q, u"radio", u"on", "", false, &code);
    OnWindowThread(this, [this] { EndScan(); });
}

// ---- the list -----------------------------------------------------------------------------

void WirelessSettingsPanel::lvAccessPoints_ItemChecked(QTreeWidgetItem* item, int column) {
    // itemChanged fires for any change to an item. checking_ is true while the other rows are
    // being unchecked below, which keeps those changes from coming back in here.
    if (!item || column != 0 || checking_)
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    if (item->data(0, Qt::UserRole).toBool() == checked)
        return;  // another column's text changed
    // The last handled check state is kept under UserRole. Storing it emits itemChanged again, but
    // by then the role equals the check state, so the nested call returns at the test above.
    item->setData(0, Qt::UserRole, checked);
    if (!checked) {
        // Dropping the selection leads to lvAccessPoints_SelectedIndexChanged, which clears the
        // form when no row is checked any more.
        item->setSelected(false);
        return;
    }
    checking_ = true;
    // At most one row may be checked. UserRole is set by hand for the others because the nested
    // call that would have stored it is turned away by checking_.
    for (int i = 0; i < lvAccessPoints->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = lvAccessPoints->topLevelItem(i);
        if (other != item && other->checkState(0) == Qt::Checked) {
            other->setCheckState(0, Qt::Unchecked);
            other->setData(0, Qt::UserRole, false);
            other->setSelected(false);
        }
    }
    checking_ = false;
    lvAccessPoints->setCurrentItem(item);
    item->setSelected(true);
    // The row number cannot be used as the index: sorting moves the rows but leaves AccessPoints
    // in scan order. The entry is found by its BSSID and channel instead.
    const int index = FindAP(AccessPoints, Narrow(item->text(1)).c_str(), item->text(2).toInt());
    if (index < 0)
        return;
    const _tagAccessPoint& ap = AccessPoints.entries[index];
    const std::u16string ssid = Wide(ap.SSID, sizeof ap.SSID);
    txtWSSSID->setText(Q(ssid));
    txtWSBSSID->setText(Q(WirelessMacText(ap.BSSID)));
    // Set before the security is chosen, since ChooseFirst runs the security handler, which reads
    // it.
    nSelection = index;
    const SecurityChoice security = SecurityEntriesFor(ap.Security);
    SetEntries(cmbWSSecurity, security.entries);
    if (!security.keyLabel.empty())
        lblWSKey->setText(Q(security.keyLabel));
    ChooseFirst(cmbWSSecurity);
    // Comes after the security choice on purpose: the handler may have filled this list by its
    // rule, and the access point's own encryption entries replace that.
    SetEntries(cmbWSEncryption, EncryptionEntriesFor(ap.Encryption));
    ChooseFirst(cmbWSEncryption);
    SetChannelIndex(ap.Channel);
    // An access point that reports no SSID leaves the box open for typing one. The BSSID and
    // channel come from the scan and are locked.
    txtWSSSID->setEnabled(ssid.empty());
    txtWSBSSID->setEnabled(false);
    cmbWSChannel->setEnabled(false);
}

void WirelessSettingsPanel::lvAccessPoints_SelectedIndexChanged() {
    // Selecting also happens while a row is being checked, and the values just filled in must
    // survive that. With no row checked, any change of selection puts the form back to manual
    // entry.
    if (AnyRowChecked())
        return;
    txtWSSSID->setEnabled(true);
    txtWSBSSID->setEnabled(true);
    cmbWSChannel->setEnabled(true);
    txtWSSSID->clear();
    txtWSBSSID->clear();
    cmbWSChannel->setCurrentIndex(0);
    cmbWSSecurity->setEnabled(true);
    nSelection = -1;
    SetEntries(cmbWSSecurity, AllSecurityEntries());
    cmbWSEncryption->setEnabled(true);
    SetEntries(cmbWSEncryption, AllEncryptionEntries());
}

// Takes the rows out of the list, sorts them by their texts and puts them back. The check state
// and UserRole live in the items, so they move with the rows.
void WirelessSettingsPanel::lvAccessPoints_ColumnClick(int column) {
    ListViewColumnSorter& sorter = form_->lvwColumnSorter;
    sorter.ColumnClick(column);
    std::vector<std::pair<SortRow, QTreeWidgetItem*>> rows;
    // Taking rows out changes the selection; without the block, the selection handler could clear
    // the form in the middle of a sort.
    const QSignalBlocker block(lvAccessPoints);
    while (lvAccessPoints->topLevelItemCount() > 0) {
        // Taking an item passes its ownership to this function, so every one taken has to be added
        // back below. Index 0 is always the next, as the list shrinks each time.
        QTreeWidgetItem* item = lvAccessPoints->takeTopLevelItem(0);
        SortRow r;
        for (int c = 0; c < item->columnCount(); ++c)
            r.cells.push_back(U(item->text(c)));
        rows.emplace_back(std::move(r), item);
    }
    // The stable sort keeps rows that compare equal in the order they had before the click.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return sorter.Compare(a.first, b.first) < 0;
    });
    for (auto& [r, item] : rows)
        lvAccessPoints->addTopLevelItem(item);
}

void WirelessSettingsPanel::cmbWSSecurity_SelectionChanged(int) {
    // Cleared even when no rule applies, so a key typed for one security is not carried to
    // another. Code that sets both must set the key afterwards.
    txtWSKey->clear();
    const SecurityRule rule = SecurityRuleFor(U(ChosenEntry(cmbWSSecurity)), nSelection != -1);
    if (!rule.apply)
        return;
    txtWSKey->setEnabled(rule.keyEnabled);
    if (!rule.keyLabel.empty())
        lblWSKey->setText(Q(rule.keyLabel));
    // An empty list or label in the rule means that the present one stays.
    if (!rule.encryption.empty()) {
        SetEntries(cmbWSEncryption, rule.encryption);
        ChooseFirst(cmbWSEncryption);
    }
    txtWSKey->setMaxLength(rule.keyLimit);
    btnDontSave->setEnabled(rule.dontSaveEnabled);
}

// ---- the record, Save, Connect, Load ------------------------------------------------------

WirelessFields WirelessSettingsPanel::Fields() const {
    WirelessFields f;
    f.snmp = chkSNMP->isChecked();
    f.dhcp = chkDHCP->isChecked();
    f.ipAddress = Narrow(txtWSIPAddress->text());
    f.subnetMask = Narrow(txtWSSubnetMask->text());
    f.gateway = Narrow(txtWSGateway->text());
    f.ssid = Narrow(txtWSSSID->text());
    f.bssid = Narrow(txtWSBSSID->text());
    f.security = U(ChosenEntry(cmbWSSecurity));
    f.encryption = U(ChosenEntry(cmbWSEncryption));
    // The list starts at 0, so the index is the channel itself, and -1 means that none is chosen.
    f.channelIndex = cmbWSChannel->currentIndex();
    // The scanned channel is passed on its own because the box cannot hold every one: for channel
    // 36 the index is -1, while chosenChannel is 36.
    if (nSelection >= 0 && nSelection < AccessPoints.count && AccessPoints.entries)
        f.chosenChannel = AccessPoints.entries[nSelection].Channel;
    f.key = Narrow(txtWSKey->text());
    return f;
}

// Builds the record, turns it into XML, asks for a file and writes it. The copies of the key made
// here are wiped as soon as the next step no longer needs them.
void WirelessSettingsPanel::btnWSSave_Click() {
    Form1& f = *form_;
    WirelessFields fields = Fields();
    _QVConfiguration record{};
    const unsigned refused = BuildWirelessRecord(
        fields, btnDontSave->isChecked() ? KeyUse::SaveNoKey : KeyUse::Save, nullptr, &record);
    Wipe(fields.key.data(), fields.key.size());
    if (refused != 0) {
        f.KWXMessageBox(refused, MB_ICONERROR);
        return;
    }
    // Read now because the record is wiped a few lines below, while the choice of file permissions
    // comes later.
    const bool holdsKey = record.wireless.key[0] != 0;
    std::vector<char> xml(kConfigXmlSize, 0);
    const bool composed =
        Bridge().QVWGetConfigXML(f.printerName.c_str(), &record, xml.data(), kWirelessSection);
    Wipe(&record, sizeof record);
    // The XML may hold the key, so each exit from here on calls this first.
    auto done = [&] { Wipe(xml.data(), xml.size()); };
    if (!composed) {
        done();
        f.KWXMessageBox(621, MB_ICONERROR);
        return;
    }
    f.ofn = {};
    f.ofn.lpstrFilter = kXmlFilter;
    f.ofn.lpstrInitialDir = f.configFolder.c_str();
    f.ofn.lpstrDefExt = u"xml";
    f.SaveKWXDialog();
    if (!f.bDialogOK) {
        done();
        return;
    }
    const std::u16string path(f.szSaveFile);
    int fd = -1;
    if (!path.empty()) {
        const std::filesystem::path native = NativePath(path);
        // A file holding a key is created anew for its owner alone; an existing file keeps
        // its own permissions when it is replaced, so it goes first (a link itself, never
        // what it points at).
        std::error_code ec;
        if (holdsKey)
            std::filesystem::remove(native, ec);
        fd = OpenToolboxFile(native, OpenMode::Replace,
                             holdsKey ? nullptr : ToolboxDescriptor().descriptor());
        // A file that could not be removed is not written unless it is the owner's alone.
        if (fd >= 0 && holdsKey && ::fchmod(fd, 0600) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Covers an empty path, a file that did not open and one whose permissions could not be set.
    if (fd < 0) {
        done();
        f.KWXMessageBox(212, MB_ICONERROR);
        return;
    }
    const std::size_t length = strnlen(xml.data(), xml.size());
    std::size_t written = 0;
    // write may take only part of the data. With 3000 bytes to write and 1000 accepted, the next
    // call starts at offset 1000. An error or a result of 0 leaves the loop with written short of
    // length, which is reported below.
    while (written < length) {
        const ssize_t n = ::write(fd, xml.data() + written, length - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so its result counts towards success.
    const bool closed = ::close(fd) == 0;
    done();
    if (written != length || !closed) {
        f.KWXMessageBox(212, MB_ICONERROR);
        return;
    }
    f.KWXMessageBox(622, MB_ICONINFORMATION);
}

void WirelessSettingsPanel::btnWSConnect_Click() {
    Form1& f = *form_;
    const BridgeApi& api = Bridge();
    const WCHAR* q = f.printerName.c_str();
    // Asks first when the chosen access point is weak: a strength of 24 brings up the question, 25
    // does not. Settings typed by hand have no entry and skip it.
    if (nSelection >= 0 && nSelection < AccessPoints.count && AccessPoints.entries &&
        AccessPoints.entries[nSelection].SignalStrength < 25) {
        if (f.KWXMessageBox(617, MB_YESNO | MB_ICONERROR) != IDYES)
            return;
    }
    WirelessFields fields = Fields();
    // Handed to BuildWirelessRecord to turn a pass phrase into a key. The SSID goes in as bytes
    // with a length, the phrase as a zero-terminated string.
    const DeriveKey derive = [&api](const std::string& phrase, const std::string& ssid,
                                    char out[128]) {
        return api.QVWGetHASValue(
            phrase.c_str(), reinterpret_cast<const std::uint8_t*>(ssid.data()),
            static_cast<std::int32_t>(ssid.size()), reinterpret_cast<std::uint8_t*>(out));
    };
    _QVConfiguration record{};
    const unsigned refused = BuildWirelessRecord(fields, KeyUse::Connect, derive, &record);
    Wipe(fields.key.data(), fields.key.size());
    if (refused != 0) {
        Wipe(&record, sizeof record);
        f.KWXMessageBox(refused, MB_ICONERROR);
        return;
    }
    if (!api.QVWSetConfig(q, &record, kWirelessSection)) {
        Wipe(&record, sizeof record);
        f.KWXMessageBox(629, MB_ICONERROR);
        return;
    }
    Pause(500);
    std::int32_t code = 0;
    api.QVWDeviceControlCmdOthers(q, u"radio", u"on", "", false, &code);
    // Only the wireless part of the cached configuration is replaced, and it is copied before the
    // record is wiped.
    f.config.wireless = record.wireless;
    Wipe(&record, sizeof record);
    bool connected = false;
    // Up to 20 rounds of 1000 ms each, before scaling, wait for state 7. A status that cannot be
    // read ends the wait at once and counts as not connected.
    for (int round = 0; round < 20; ++round) {
        _tagWirelessStatus status{};
        if (!api.QVWGetWirelessStatusS(q, &status))
            break;
        Pause(1000);
        if (status.state == 7) {
            connected = true;
            break;
        }
    }
    if (!connected) {
        f.KWXMessageBox(629, MB_ICONERROR);
        return;
    }
    f.KWXMessageBox(628, MB_ICONINFORMATION);
    // The configuration is read back from the printer, so the form shows what the printer reports
    // and not what was sent. The refill also drops the scanned rows and the selection.
    f.config = {};
    api.QVWGetConfig(q, &f.config);
    Fill_WirelessSettings();
}

// Reads the whole file within a size limit, lets the bridge parse it and fills the form. Nothing
// is sent to the printer's settings here; that takes Connect.
void WirelessSettingsPanel::btnWSLoad_Click() {
    Form1& f = *form_;
    f.ofn = {};
    f.ofn.lpstrFilter = kXmlFilter;
    f.ofn.lpstrInitialDir = f.configFolder.c_str();
    f.OpenKWXDialog();
    if (!f.bDialogOK)
        return;
    const std::u16string path(f.szOpenFile);
    std::string text;
    bool readOk = false;
    if (!path.empty()) {
        const int fd = OpenToolboxFile(NativePath(path), OpenMode::Read, nullptr);
        if (fd >= 0) {
            readOk = true;
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                // The test for a negative n must come first, since the cast would turn -1 into a
                // huge size. A file of exactly kMaxWirelessFile bytes still passes; one byte more
                // is refused.
                if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxWirelessFile) {
                    readOk = false;
                    break;
                }
                if (n == 0)
                    break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
            Wipe(buffer, sizeof buffer);
            ::close(fd);
        }
    }
    // readOk is still false when the path was empty or the file did not open, so those cases end
    // here too, with the same message as a file without the wireless element.
    if (!readOk || text.empty() || text.find("<wireless>") == std::string::npos) {
        Wipe(text.data(), text.size());
        f.KWXMessageBox(212, MB_ICONERROR);
        return;
    }
    _QVConfiguration record{};
    const bool parsed = Bridge().QVWGetConfigInfo(f.printerName.c_str(), text.c_str(),
                                                  static_cast<std::int32_t>(text.size()), &record);
    Wipe(text.data(), text.size());
    if (!parsed) {
        f.KWXMessageBox(623, MB_ICONERROR);
        return;
    }
    const _WirelessParams& w = record.wireless;
    const std::u16string ssid = Wide(w.ssid, sizeof w.ssid);
    const std::u16string key = Wide(w.key, sizeof w.key);
    txtWSSSID->setText(Q(ssid));
    txtWSBSSID->setText(Q(WirelessMacText(w.bssid)));
    // Setting the security may run its handler, which clears the key, changes the key's length
    // limit and refills the encryption list. The encryption and the key are therefore set further
    // down.
    SetComboText(cmbWSSecurity, GetSecurity(w.security));
    btnDontSave->setEnabled(true);
    // Both values stand for WEP, and the length of the key tells the two sizes apart: 10
    // characters select wep40, while 26, or any other length including none, select wep104.
    if (w.security == 1 || w.security == 2)
        SetComboText(cmbWSSecurity, key.size() == 10 ? u"wep40" : u"wep104");
    else if (w.security == 0)
        btnDontSave->setEnabled(false);
    SetComboText(cmbWSEncryption, GetEncryptionValue(w.crypto));
    SetChannelIndex(w.channel);
    txtWSSSID->setEnabled(ssid.empty());
    txtWSBSSID->setEnabled(false);
    cmbWSChannel->setEnabled(false);
    txtWSKey->setText(Q(key));
    // A file without a key ticks the box, so saving the form again leaves the key out unless the
    // user clears it.
    btnDontSave->setChecked(key.empty());
    txtWSIPAddress->setText(Q(IpText(w.ip_address)));
    txtWSSubnetMask->setText(Q(IpText(w.subnet_mask)));
    txtWSGateway->setText(Q(IpText(w.gateway)));
    chkDHCP->setChecked(w.dhcp != 0);
    chkSNMP->setChecked(w.snmp != 0);
    Wipe(&record, sizeof record);
    f.KWXMessageBox(83, MB_ICONINFORMATION);
}

// The form is the panel's QObject parent and deletes it, so the plain pointer in the callback
// stays valid as long as the form lives.
void InstallWirelessSettingsPanel(Form1* form) {
    auto* panel = new WirelessSettingsPanel(form);
    form->SetFill(MenuIndex(u"Wireless Settings"), [panel] { panel->Fill_WirelessSettings(); });
}

}  // namespace toolbox
