// What the information panels share: their label rows, the reachability test of a network
// printer and the panels' registration on the main window.
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "registry/winreg.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/widgets.h"

namespace toolbox {

// Builds rows of caption and value labels, finds value labels by name, tests whether a network
// printer answers, and gives the form a fill callback for each information panel. Row stacks label
// pairs inside the group's box and records the value label in the caller's map, while the
// InfoPanel accessors read and write labels through the panel's own map. PrinterReachable goes
// from checks on the form's state to the registry and a ping, and on that last path it also
// updates the form's bWireless.
InfoGroup::InfoGroup(QWidget* parent, const char* name, const QString& title, const QRect& geometry,
                     int captionWidth)
    : box(new QGroupBox(title, parent)), captionWidth_(captionWidth) {
    box->setObjectName(name);
    box->setGeometry(geometry);
}

// Each call places its pair at y_ and moves y_ down 20, leaving 2 pixels between rows of height
// 18. With a box 300 wide and captions of 100, the value starts at 108 and is 188 wide, ending 4
// pixels before the edge. The box owns both labels; the map only points to them.
QLabel* InfoGroup::Row(std::map<std::string, QLabel*>* labels, const char* name,
                       const std::u16string& caption, const std::u16string& design) {
    auto* cap = new QLabel(Q(caption), box);
    cap->setObjectName(QString("cap") + name);
    cap->setGeometry(8, y_, captionWidth_, 18);
    auto* value = new QLabel(Q(design), box);
    value->setObjectName(name);
    value->setGeometry(8 + captionWidth_, y_, box->width() - captionWidth_ - 12, 18);
    y_ += 20;
    (*labels)[name] = value;
    return value;
}

InfoPanel::InfoPanel(Form1* form, const char16_t* item)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(item))) {}

// An unknown name gives null, which Text turns into an empty string and Set silently ignores.
QLabel* InfoPanel::Label(const std::string& name) const {
    auto it = labels_.find(name);
    return it == labels_.end() ? nullptr : it->second;
}

std::u16string InfoPanel::Text(const std::string& name) const {
    QLabel* l = Label(name);
    return l ? U(l->text()) : std::u16string();
}

void InfoPanel::Set(const std::string& name, const std::u16string& text) {
    if (QLabel* l = Label(name))
        l->setText(Q(text));
}

void InfoPanel::SetAllUnknown() {
    for (auto& [name, label] : labels_)
        label->setText("unknown");
}

// Returns 0 when the key can't be opened or holds no usable address, so callers can't tell these
// cases apart.
std::uint32_t PortIpAddress(const std::u16string& port) {
    const std::u16string key =
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tarsen KWX Series Q Card Printer "
        u"Network Port Monitor\\Ports\\" +
        port;
    DWORD address = 0, size = sizeof address, type = 0;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return 0;
    // The size goes in as the buffer's capacity and comes back as the stored length; only a full
    // DWORD is accepted. Failure resets the address instead of returning, so that the key is still
    // closed below.
    if (RegQueryValueExW(h, u"IPADDRESS", nullptr, &type, reinterpret_cast<BYTE*>(&address),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof address)
        address = 0;
    RegCloseKey(h);
    return address;
}

bool IsNetworkEmulator(const Form1& form) {
    if (!form.who.isAdmin)  // IsUserAnAdmin, taken at start
        return false;
    char host[256] = {};
    // One byte is held back so that a truncated host name still ends in the zero set above.
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return false;
    std::uint32_t first = 0;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            first = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(list);
    // Only the first IPv4 address counts. The zero test keeps an unset configured address from
    // matching a host without one.
    return first != 0 && first == form.config.ethernet.ip_address;
}

// True also stands for "not tested": a printer without Ethernet, a user the row doesn't ping for,
// or the emulator on this host. Only the ping can give false.
bool PrinterReachable(Form1& form, ReachRow row) {
    if (!form.bEtherNet)
        return true;
    // Only the Laminator panel pings for a user without the administrator flag.
    if (row != ReachRow::Laminator && !form.roles.administrator)
        return true;
    if (IsNetworkEmulator(form))
        return true;
    const BridgeApi& api = Bridge();
    WCHAR port[260] = {};
    if (!api.QVWGetPrinterPort(form.printerName.c_str(), port))
        port[0] = 0;
    const std::uint32_t address = PortIpAddress(port);
    const bool reachable = api.QVWPing(address);
    // An address that matches neither configuration leaves bWireless as it was.
    if (address == form.config.ethernet.ip_address)
        form.bWireless = false;
    else if (address == form.config.wireless.ip_address)
        form.bWireless = true;
    return reachable;
}

// The callbacks hold plain pointers, so each panel must live as long as the form can call its
// fill.
void InstallInformationPanels(Form1* form) {
    auto* printer = new PrinterInfoPanel(form);
    form->SetFill(MenuIndex(u"Printer"), [printer] { printer->Fill_PrinterInfo(); });
    auto* sensors = new SensorsPanel(form);
    form->SetFill(MenuIndex(u"Printer Sensors"), [sensors] { sensors->Fill_Sensors(); });
    auto* media = new MediaPanel(form);
    form->SetFill(MenuIndex(u"Media"), [media] { media->Fill_MediaInfo(); });
    auto* laminator = new LaminatorPanel(form);
    form->SetFill(MenuIndex(u"Laminator"), [laminator] { laminator->Fill_Laminator(); });
    auto* wired = new WiredNetworkPanel(form);
    form->SetFill(MenuIndex(u"Wired Network"), [wired] { wired->Fill_WiredNetwork(); });
    auto* wireless = new WirelessNetworkPanel(form);
    form->SetFill(MenuIndex(u"Wireless Network"), [wireless] { wireless->Fill_WirelessNetwork(); });
}

}  // namespace toolbox
