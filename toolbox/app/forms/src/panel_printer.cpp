// The "Printer" panel: state, temperatures, lock, memory, interface, versions, serial numbers,
// options, operator-panel settings, card type, transfer speeds and odometer.
#include <cstring>

#include "base/codepage.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"

namespace toolbox {

namespace {

// Gives an empty version text a visible meaning; used for parts that may be absent, such as the
// laminator.
std::u16string OrNotInstalled(const std::u16string& text) {
    return text.empty() ? u"Not Installed" : text;
}

}  // namespace

// The names are the keys for Set in fill_PrinterInfo. The captions of some rows are also looked up
// later by object name, "cap" plus the row name, so renaming a row affects both lookups.
PrinterInfoPanel::PrinterInfoPanel(Form1* form) : InfoPanel(form, u"Printer") {
    InfoGroup status(panel_, "grpStatus", "Status", {8, 24, 250, 150}, 130);
    status.Row(&labels_, "lblStatus", u"Status", u"Idle");
    status.Row(&labels_, "lblTopTransferTemp", u"Top transfer temp");
    status.Row(&labels_, "lblBottomTransferTemp", u"Bottom transfer temp");
    status.Row(&labels_, "lblInputSpeed", u"Input single");
    status.Row(&labels_, "lblOutputSpeed", u"Output single");
    status.Row(&labels_, "lblPrinterLock", u"Printer lock");
    InfoGroup firmware(panel_, "grpFirmware", "Firmware and Driver", {264, 24, 250, 150}, 130);
    firmware.Row(&labels_, "lblFirmwareVersion", u"Firmware version");
    firmware.Row(&labels_, "lblDriverVersion", u"Driver version");
    firmware.Row(&labels_, "lblHCBVersion", u"HCB version");
    firmware.Row(&labels_, "lblMABVersion", u"MAB version");
    firmware.Row(&labels_, "lblLaminatorVersion", u"Laminator version");
    firmware.Row(&labels_, "lblLaminatorMABVersion", u"Laminator MAB version");
    InfoGroup other(panel_, "grpOther", "Other", {8, 180, 250, 150}, 120);
    other.Row(&labels_, "lblInterface", u"Interface");
    other.Row(&labels_, "lblTransferType", u"Transfer type");
    other.Row(&labels_, "lblCardType", u"Card type in use");
    other.Row(&labels_, "lblAvailableMemory", u"Available Memory");
    other.Row(&labels_, "lblPrinterSerial", u"Printer serial no");
    other.Row(&labels_, "lblLaminatorSerial", u"Laminator serial no");
    InfoGroup options(panel_, "grpOptions", "Options", {264, 180, 250, 110}, 130);
    options.Row(&labels_, "lblMagneticEncoding", u"Magnetic encoding");
    options.Row(&labels_, "lblLaminatorType", u"Laminator type");
    options.Row(&labels_, "lblContactSmartcard", u"Contact smartcard");
    options.Row(&labels_, "lblContactlessSmartcard", u"Contactless smartcard");
    InfoGroup ocp(panel_, "grpOCP", "OCP", {264, 296, 250, 70}, 130);
    ocp.Row(&labels_, "lblLanguage", u"Language");
    ocp.Row(&labels_, "lblLCDContrast", u"LCD contrast");
    InfoGroup odometer(panel_, "grpOdometer", "Odometer", {8, 336, 250, 70}, 150);
    odometer.Row(&labels_, "lblCardPrinted", u"Card printed");
    odometer.Row(&labels_, "lblLinesPrinted", u"Printhead lines printed");
}

// Fills at once and then on each tick, so the panel does not stay blank for the first interval.
void PrinterInfoPanel::Fill_PrinterInfo() {
    fill_PrinterInfo();
    form_->AttachTick([this] { FillPrinterInfo_Tick(); });
}

// Works in three stages. An unreachable printer gets unknown texts and a reset of the cached
// marks. A printing one gets only the status, temperature, lock, memory and interface rows.
// Otherwise the remaining rows are filled from the form's cached identity, configuration and
// capabilities.
void PrinterInfoPanel::fill_PrinterInfo() {
    Form1& f = *form_;
    const BridgeApi& api = Bridge();
    // These two captions switch between "single" and "double" during a fill, so their widgets are
    // fetched once here for all branches.
    QLabel* inputCaption = panel_->findChild<QLabel*>("caplblInputSpeed");
    QLabel* outputCaption = panel_->findChild<QLabel*>("caplblOutputSpeed");
    Set("lblDriverVersion", kDriverVersion);

    const bool reachable = PrinterReachable(f, ReachRow::Printer);
    QVGeneralStatus status{};
    // All bits set serves as the mark for "no state read". It stays in place if the printer is not
    // asked, and the test below also catches it when the call leaves it unchanged.
    std::uint32_t state = static_cast<std::uint32_t>(-1);
    bool valid = false;
    if (reachable)
        f.GetPrinterLatestValues(&status, &state, &valid);
    // The lock row and its caption are enabled or greyed out together, before the early return, so
    // this also holds for an unreachable printer.
    const bool lockVariant = IsOemLockVariant(f.identity.oem_country);
    Label("lblPrinterLock")->setEnabled(lockVariant);
    panel_->findChild<QLabel*>("caplblPrinterLock")->setEnabled(lockVariant);

    if (!reachable || state == static_cast<std::uint32_t>(-1)) {
        SetAllUnknown();
        Set("lblStatus", LoadText(485));
        inputCaption->setText("Input single");
        outputCaption->setText("Output single");
        // Dropping both marks makes the next successful fill read the card type again. A counter
        // of 0 also makes the wireless panel read the configuration again as soon as the printer
        // reports another value.
        f.dwCnfChg = 0;
        f.m_bCatchedPrinterInfo = false;
        return;
    }

    const int code = static_cast<int>(state);
    Set("lblStatus", PanelStateText(code));
    // State 4 is printing. It is remembered here and ends the method once the quickly changing
    // rows are set.
    const bool printing = code == 4;

    _SENSOR sensors{};
    // A failed read may have left a partly filled record, so it is cleared and both temperatures
    // show 0.
    if (!api.QVWGetSensorStatus(f.printerName.c_str(), &sensors))
        sensors = {};
    Set("lblTopTransferTemp", IntText(sensors.top_transfer_temp) + LoadText(516));
    Set("lblBottomTransferTemp", IntText(sensors.bot_transfer_temp) + LoadText(516));
    Set("lblPrinterLock", status.printer_lock ? u"locked" : u"unlocked");

    std::int32_t freeBytes = 0, second = 0;
    // MemoryText receives both the result of the read and whether capabilities exist, because the
    // free bytes and the RAM size come from different sources and either can be absent. The second
    // number returned by the call is not used.
    const bool memory = api.QVWGetMemoryStatus(f.printerName.c_str(), &freeBytes, &second);
    std::int32_t ram = 0;
    if (f.caps)
        std::memcpy(&ram, reinterpret_cast<const char*>(f.caps) + offsetof(_Capabilities, ram),
                    sizeof ram);
    Set("lblAvailableMemory", MemoryText(memory, freeBytes, f.caps != nullptr, ram));
    // bWireless matters only when bEtherNet is set; with bEtherNet false the text is "USB"
    // whatever bWireless holds.
    Set("lblInterface", f.bEtherNet ? (f.bWireless ? u"Wireless" : u"Ethernet") : u"USB");
    // While printing, the rows below keep the texts of the last full fill.
    if (printing)
        return;

    const QVPrinterInfo& id = f.identity;
    // The firmware and laminator versions show "Not Installed" when empty; the HCB and MAB
    // versions are shown as they are, even if blank.
    Set("lblFirmwareVersion", OrNotInstalled(FieldText(id.firmware_version)));
    Set("lblLaminatorVersion", OrNotInstalled(FieldText(id.laminator_fw_version)));
    Set("lblLaminatorMABVersion", OrNotInstalled(FieldText(id.lam_mab_fw_version)));
    Set("lblHCBVersion", FieldText(id.hcb_fw_version));
    Set("lblMABVersion", FieldText(id.mab_fw_version));
    std::uint32_t printerSerial = 0, laminatorSerial = 0;
    // The serial numbers are copied as raw 32-bit values, which is the form SerialNumberToString
    // takes.
    std::memcpy(&printerSerial, &id.printer_serial, sizeof printerSerial);
    std::memcpy(&laminatorSerial, &id.laminator_serial, sizeof laminatorSerial);
    Set("lblPrinterSerial", SerialNumberToString(printerSerial));

    const _Capabilities* caps = f.caps;
    // The zeros stand when there are no capabilities. The laminator serial row is then disabled,
    // and a print type of 0 leads to the "double" speeds at the end.
    std::uint32_t laminator = 0;
    std::int32_t laminatorType = 0, magEncoder = 0, printType = 0;
    if (caps) {
        const char* base = reinterpret_cast<const char*>(caps);
        std::memcpy(&laminator, base + offsetof(_Capabilities, laminator), sizeof laminator);
        std::memcpy(&laminatorType, base + offsetof(_Capabilities, laminator_type),
                    sizeof laminatorType);
        std::memcpy(&magEncoder, base + offsetof(_Capabilities, mag_encoder), sizeof magEncoder);
        std::memcpy(&printType, base + offsetof(_Capabilities, print_type), sizeof printType);
    }
    // Only the value 1 means a laminator is attached. Without one the serial text is blanked as
    // well as disabled, so an old number cannot stay on view.
    const bool hasLaminator = caps && laminator == 1;
    Label("lblLaminatorSerial")->setEnabled(hasLaminator);
    panel_->findChild<QLabel*>("caplblLaminatorSerial")->setEnabled(hasLaminator);
    Set("lblLaminatorSerial", hasLaminator ? SerialNumberToString(laminatorSerial) : u"");

    Set("lblMagneticEncoding", MagneticEncodingText(caps != nullptr, magEncoder));
    _InternalEncoderInfo encoder;
    std::memcpy(&encoder, &f.config.internal_encoder, sizeof encoder);
    std::int32_t contactless = 0;
    // The contactless field is read as a 32-bit integer through its offset, which works whatever
    // type the structure declares for it.
    std::memcpy(&contactless,
                reinterpret_cast<const char*>(&encoder) +
                    offsetof(_InternalEncoderInfo, contactless_encoder),
                sizeof contactless);
    Set("lblContactSmartcard", LoadText(encoder.contact_encoding ? 495 : 496));
    Set("lblContactlessSmartcard", ContactlessText(contactless));
    Set("lblLaminatorType", LaminatorTypeText(caps != nullptr, laminatorType));

    const std::u16string language = FieldText(f.config.ocp_language.name);
    Set("lblLanguage", language.empty() ? u"None" : language);
    Set("lblLCDContrast", IntText(f.config.lcd_contrast.value));
    Set("lblTransferType", TransferTypeText(caps != nullptr, printType));
    // The card type is asked for once and then kept, which saves a call on each tick. The
    // unreachable branch clears the flag, so it is asked for again after the printer returns. A
    // failed read shows an empty name.
    if (!f.m_bCatchedPrinterInfo) {
        char name[256] = {};
        if (!api.QVWGetMediaName(f.printerName.c_str(), name, -1))
            name[0] = 0;
        Set("lblCardType", FieldText(name));
        f.m_bCatchedPrinterInfo = true;
    }

    const auto& speeds = f.config.transfer_settings.transfer_speeds;
    const std::u16string unit = LoadText(517);
    // Captions and values have to change together. Print type 1 shows the single speeds; every
    // other value, including 0 for no capabilities, shows the double speeds.
    if (printType == 1) {
        inputCaption->setText("Input single");
        outputCaption->setText("Output single");
        Set("lblInputSpeed", SingleText(speeds.input_single.value) + unit);
        Set("lblOutputSpeed", SingleText(speeds.output_single.value) + unit);
    } else {
        inputCaption->setText("Input double");
        outputCaption->setText("Output double");
        Set("lblInputSpeed", SingleText(speeds.input_double.value) + unit);
        Set("lblOutputSpeed", SingleText(speeds.output_double.value) + unit);
    }
    Set("lblCardPrinted", IntText(f.config.num_cards_printed));
    Set("lblLinesPrinted", IntText(f.config.num_lines_printed));
}

}  // namespace toolbox
