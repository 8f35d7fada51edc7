// The "Wired Network" and "Wireless Network" panels and the saving of the last wireless
// replies.
#include <unistd.h>

#include <cstring>

#include "base/codepage.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

// Both buffers are filled by fill_WirelessNetwork and read by btnWNSave_Click. They start zeroed,
// so saving before a reply has arrived writes empty files.
char g_wirelessStatusReply[kWirelessReplySize] = {};
char g_wirelessRadioReply[kWirelessReplySize] = {};

namespace {

// The prefix keeps the two users apart: "lblWired" gives "lblWiredIPAddress" and "lblWN" gives
// "lblWNIPAddress". The fill methods spell these names out in full.
void AddressRows(InfoGroup& g, std::map<std::string, QLabel*>* labels, const std::string& p) {
    g.Row(labels, (p + "IPAddress").c_str(), u"IP address");
    g.Row(labels, (p + "SubnetMask").c_str(), u"Subnet mask");
    g.Row(labels, (p + "Gateway").c_str(), u"Gateway");
    g.Row(labels, (p + "MACAddress").c_str(), u"MAC address");
}

// Writes `text` up to its terminating zero into a file created anew.
bool WriteReply(const std::filesystem::path& path, const char* text, std::size_t capacity) {
    const int fd = OpenToolboxFile(path, OpenMode::Replace, ToolboxDescriptor().descriptor());
    if (fd < 0)
        return false;
    // The capacity bounds the search, so a buffer without a terminating zero is written whole and
    // not read past its end. An empty reply has length 0: the loop is skipped and an empty file
    // counts as success.
    const std::size_t length = strnlen(text, capacity);
    std::size_t done = 0;
    bool ok = true;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. With
    // 5000 bytes and a first write of 4096, the second asks for the remaining 904. A result of 0
    // or below ends the loop as a failure.
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close stands first in the expression so that the descriptor is released even after a failed
    // write. An error from close also makes the result false.
    return ::close(fd) == 0 && ok;
}

// The order must match the values array in fill_WirelessNetwork, which pairs the two by index.
// Rows 0 to 11 are counts and rows 12 to 16 are shown with a percent sign, so a new row also moves
// that limit. The two "RTS success" rows are different values: index 5 is the count, index 16 the
// percentage.
constexpr const char* kRadioRows[17][2] = {
    {"lblMcastTxFrame", "Multicast transmission frame"},
    {"lblFailed", "Failed"},
    {"lblRetry", "Retry"},
    {"lblMultiRetry", "Multi retry"},
    {"lblFrameDup", "Framed up"},
    {"lblRtsSuccessCount", "RTS success"},
    {"lblRtsFailure", "RTS failure"},
    {"lblAckFailure", "ACK failure"},
    {"lblRxFrag", "Rx frag"},
    {"lblMcastRxFrame", "Multicast receive frame"},
    {"lblFcsError", "FCS error"},
    {"lblTxFrame", "Transmission frame"},
    {"lblTxSuccess", "Tx Success"},
    {"lblTxRetry", "Tx Retry"},
    {"lblRxSuccess", "Rx Success"},
    {"lblRxDuplicate", "Rx Duplicate"},
    {"lblRtsSuccess", "RTS success"},
};

// The first column is the name ending shared by the "lblSent" and "lblReceived" rows. "Byte "
// keeps its trailing space because the constructor adds "sent" or "received" to it.
constexpr const char* kPacketRows[5][2] = {{"Bytes", "Byte "},
                                           {"Unicast", "Unicast packets"},
                                           {"NonUnicast", "Non unicast packets"},
                                           {"Discard", "Discard packets"},
                                           {"Errors", "Errors"}};

std::u16string Widen(const char* text) {
    return corvix::AnsiToUtf16(text);
}

}  // namespace

WiredNetworkPanel::WiredNetworkPanel(Form1* form) : InfoPanel(form, u"Wired Network") {
    InfoGroup g(panel_, "grpWiredConfiguration", "Network Configuration", {8, 24, 300, 110}, 120);
    AddressRows(g, &labels_, "lblWired");
}

// Everything shown comes from the configuration and identity cached in the form. No call goes to
// the printer, so the panel is as current as that cache.
void WiredNetworkPanel::Fill_WiredNetwork() {
    const Form1& f = *form_;
    Set("lblWiredIPAddress", IpText(f.config.ethernet.ip_address));
    Set("lblWiredSubnetMask", IpText(f.config.ethernet.subnet_mask));
    Set("lblWiredGateway", IpText(f.config.ethernet.gateway));
    Set("lblWiredMACAddress", MacText(f.identity.physical_address));
}

WirelessNetworkPanel::WirelessNetworkPanel(Form1* form) : InfoPanel(form, u"Wireless Network") {
    auto* hint = new QLabel("Click save button to save all wireless info as XML files. ", panel_);
    hint->setObjectName("lblWNSaveHint");
    hint->setGeometry(8, 22, 380, 20);
    btnWNSave = new QPushButton("Save", panel_);
    btnWNSave->setObjectName("btnWNSave");
    btnWNSave->setGeometry(420, 20, 90, 24);
    connect(btnWNSave, &QPushButton::clicked, this, &WirelessNetworkPanel::btnWNSave_Click);

    InfoGroup status(panel_, "grpWNStatus", "Status", {8, 48, 250, 240}, 100);
    status.Row(&labels_, "lblWNState", u"State");
    status.Row(&labels_, "lblWNSSID", u"SSID");
    status.Row(&labels_, "lblWNBSSID", u"BSSID");
    status.Row(&labels_, "lblWNChannel", u"Channel");
    status.Row(&labels_, "lblWNRSSI", u"RSSI");
    status.Row(&labels_, "lblWNSNR", u"SNR");
    status.Row(&labels_, "lblWNNoiseFloor", u"Noise floor");
    status.Row(&labels_, "lblWNRate", u"Rate");
    status.Row(&labels_, "lblWNCrypto", u"Crypto");
    status.Row(&labels_, "lblWNSecurity", u"Security");
    status.Row(&labels_, "lblWNLinkLost", u"Link lost");
    InfoGroup sent(panel_, "grpWNSent", "Sent", {8, 292, 250, 120}, 140);
    InfoGroup received(panel_, "grpWNReceived", "Received", {8, 416, 250, 120}, 140);
    // One pass over the table builds both groups, so Sent and Received always have the same rows.
    // The "Bytes" row alone gets a direction in its caption: "Byte " becomes "Byte sent" in one
    // group and "Byte received" in the other.
    for (const auto& row : kPacketRows) {
        const std::string name(row[0]);
        const std::string caption(row[1]);
        sent.Row(&labels_, ("lblSent" + name).c_str(),
                 corvix::AnsiToUtf16(name == "Bytes" ? caption + "sent" : caption));
        received.Row(&labels_, ("lblReceived" + name).c_str(),
                     corvix::AnsiToUtf16(name == "Bytes" ? caption + "received" : caption));
    }
    InfoGroup radio(panel_, "grpWNRadio", "Wireless Radio Setting", {264, 48, 250, 364}, 170);
    for (const auto& row : kRadioRows)
        radio.Row(&labels_, row[0], Widen(row[1]));
    InfoGroup config(panel_, "grpWNConfiguration", "Network Configuration", {264, 416, 250, 110},
                     100);
    AddressRows(config, &labels_, "lblWN");
}

// The first fill runs directly so that values appear before the first tick. The tick captures this
// panel by pointer, which must stay valid as long as the tick is attached.
void WirelessNetworkPanel::Fill_WirelessNetwork() {
    fill_WirelessNetwork();
    form_->AttachTick([this] { WirelessNetwork_Tick(); });
}

// With withState true, used when the status read failed, the state row becomes "Off". With false
// the caller has already handled the state row, and only the remaining status and packet rows are
// reset.
void WirelessNetworkPanel::StatusDefaults(bool withState) {
    if (withState)
        Set("lblWNState", u"Off");
    Set("lblWNSSID", u"");
    Set("lblWNChannel", u"0");
    Set("lblWNBSSID", u"00-00-00-00-00-00");
    Set("lblWNRSSI", u"0 dBm");
    Set("lblWNSNR", u"0 dB");
    Set("lblWNNoiseFloor", u"0 dBm");
    Set("lblWNRate", u"0");
    Set("lblWNLinkLost", u"0");
    for (const auto& row : kPacketRows) {
        Set(std::string("lblSent") + row[0], u"0");
        Set(std::string("lblReceived") + row[0], u"0");
    }
    Set("lblWNSecurity", u"none");
    Set("lblWNCrypto", u"none");
}

// Makes two independent reads, status and then radio, each with its own fallback texts. The order
// matters: the status part may refresh the configuration and identity in the form, and the radio
// part takes the address rows from them.
void WirelessNetworkPanel::fill_WirelessNetwork() {
    Form1& f = *form_;
    const BridgeApi& api = Bridge();
    const WCHAR* queue = f.printerName.c_str();

    _tagWirelessStatus ws{};
    // The call also receives the buffer for the reply, which is what the Save button later writes
    // to disk.
    if (!api.QVWGetWirelessStatus(queue, &ws, g_wirelessStatusReply)) {
        StatusDefaults(true);
    } else {
        std::u16string state;
        // When WirelessStateText has no text for the state, the row keeps what it showed before.
        if (WirelessStateText(ws.state, &state))
            Set("lblWNState", state);
        if (ws.state == 0) {
            StatusDefaults(false);
        } else {
            // The old identity is cleared before it is read again further down, so fields of the
            // former record do not survive a read that fills nothing.
            f.identity = {};
            QVGeneralStatus general{};
            // The configuration is read again only if the general status cannot be read or its
            // change counter differs from the cached one. With 5 cached and 6 reported, each fill
            // reads it again until dwCnfChg is updated elsewhere.
            if (!api.QVWGetPrinterStatusG(queue, &general) ||
                static_cast<std::uint32_t>(general.param_chg_counter) != f.dwCnfChg) {
                // The cached counter stays: the main window takes the new one itself.
                f.config = {};
                api.QVWGetConfig(queue, &f.config);
            }
            f.identityKnown = api.QVWGetPrinterID(queue, &f.identity, &f.serial);

            // Widen reads up to a terminating zero, so one is forced into the last byte. An SSID
            // that fills the whole array loses its last character.
            ws.ssid[sizeof ws.ssid - 1] = 0;
            Set("lblWNSSID", Widen(ws.ssid));
            // The BSSID is taken from the configuration, not from the status record, and so
            // depends on the refresh above.
            Set("lblWNBSSID", MacText(f.config.wireless.bssid));
            Set("lblWNChannel", IntText(ws.channel));
            Set("lblWNRSSI", IntText(ws.rssi) + u"dBm");
            Set("lblWNSNR", IntText(ws.snr) + u"dB");
            Set("lblWNNoiseFloor", IntText(ws.nf) + u"dBm");
            Set("lblWNRate", IntText(ws.rate));
            Set("lblWNLinkLost", IntText(ws.link_lost));
            // The two arrays run in parallel: index 0 pairs the outgoing packets with "lblSent",
            // index 1 the incoming ones with "lblReceived".
            const Corvix::_tagPackets* sets[2] = {&ws.out, &ws.in};
            const char* prefixes[2] = {"lblSent", "lblReceived"};
            for (int i = 0; i < 2; ++i) {
                const Corvix::_tagPackets& p = *sets[i];
                const std::string pre = prefixes[i];
                Set(pre + "Bytes", IntText(p.octets));
                Set(pre + "Unicast", IntText(p.upkts));
                Set(pre + "NonUnicast", IntText(p.nupkts));
                Set(pre + "Discard", IntText(p.discards));
                Set(pre + "Errors", IntText(p.errors));
            }
            Set("lblWNSecurity", WirelessSecurityText(static_cast<std::int32_t>(ws.security)));
            Set("lblWNCrypto", WirelessCryptoText(static_cast<std::int32_t>(ws.crypto)));
        }
    }

    _tagWirelessRadioStatus radio{};
    // This read does not depend on the result of the status read, so the radio rows can be filled
    // while the status rows show their defaults, and the other way round.
    if (api.QVWGetWirelessRadioStatus(queue, &radio, g_wirelessRadioReply)) {
        // The values stand in the order of kRadioRows; swapping two entries in only one place
        // would put numbers under the wrong captions.
        const std::uint32_t values[17] = {radio.mcasttxframe, radio.failed,     radio.retry,
                                          radio.multiretry,   radio.framedup,   radio.rtssuccess,
                                          radio.rtsfailure,   radio.ackfailure, radio.rxfrag,
                                          radio.mcastrxframe, radio.fcserror,   radio.txframe,
                                          radio.tx_success,   radio.tx_retry,   radio.rx_success,
                                          radio.rx_duplicate, radio.rts_success};
        // From index 12 on the values are percentages. A tx_success of 98 at index 12 shows as "98
        // %", while a txframe of 1200 at index 11 shows as "1200".
        for (int i = 0; i < 17; ++i)
            Set(kRadioRows[i][0], IntText(values[i]) + (i >= 12 ? u" %" : u""));
        Set("lblWNIPAddress", IpText(f.config.wireless.ip_address));
        Set("lblWNSubnetMask", IpText(f.config.wireless.subnet_mask));
        Set("lblWNGateway", IpText(f.config.wireless.gateway));
        Set("lblWNMACAddress", MacText(f.identity.wireless_physical_address));
    } else {
        for (int i = 0; i < 17; ++i)
            Set(kRadioRows[i][0], i >= 12 ? u"0 %" : u"0");
        Set("lblWNIPAddress", u"0");
        Set("lblWNSubnetMask", u"0");
        Set("lblWNGateway", u"0");
        Set("lblWNMACAddress", u"00-00-00-00-00-00");
    }
}

// Saves the replies kept from the last fill and does not ask the printer again, so the files match
// the last reads rather than the moment of the click.
void WirelessNetworkPanel::btnWNSave_Click() {
    Form1& f = *form_;
    const std::filesystem::path folder = NativePath(f.configFolder);
    // The second file is tried only after the first succeeded. If the second fails, the first
    // stays in the folder although the error message appears.
    if (!WriteReply(folder / "GetWirelessStatus.xml", g_wirelessStatusReply, kWirelessReplySize) ||
        !WriteReply(folder / "GetWirelessRadioStatus.xml", g_wirelessRadioReply,
                    kWirelessReplySize)) {
        f.KWXMessageBox(627, MB_ICONERROR);
        return;
    }
    const std::u16string text = LoadText(626, 1024) + f.configFolder;
    const std::u16string caption = LoadText(133);
    MessageBoxW(corvix::ui::HwndFor(&f), text.c_str(), caption.c_str(), MB_ICONINFORMATION);
}

}  // namespace toolbox
