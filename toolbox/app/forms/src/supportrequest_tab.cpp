// "Advanced Configuration Request": protected requests for the support desk (saved to a file or
// mailed through the relay), the desk's response sent to the printer, and the new identity
// value a response allows.
#include <unistd.h>
#include <QLabel>

#include <cstring>
#include <fstream>

#include "base/codepage.h"
#include "toolbox/engtabs.h"
#include "toolbox/files.h"
#include "toolbox/supportrequest.h"
#include "toolbox/supportrequest_relay.h"
#include "toolbox/widgets.h"
#include "ui/commdlg.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// The parent widget owns the button, so callers may connect it and drop the pointer.
QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect at) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(at);
    return b;
}

// Capacity of the buffers passed to GetSecureXML; both callers check the returned length against
// it.
constexpr std::size_t kSecureXml = 4096;
// Capacity for Base64 text. A full 4096-byte request encodes to 5464 characters, so it fits with
// room to spare.
constexpr std::uint32_t kEncoded = 35000;

// A file dialog of this tab: the filter "XML File" / "*.xml*", extension "xml".
bool AskFile(QWidget* owner, bool save, WCHAR (&file)[260]) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = corvix::ui::HwndFor(owner);
    // The filter is a list of label and pattern pairs ended by an empty string. The written NUL
    // closes the pattern, and the literal's own terminator supplies the final one.
    ofn.lpstrFilter = u"XML File\0*.xml*\0";
    ofn.lpstrDefExt = u"xml";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    // Saving asks before replacing a file, while opening accepts only one that exists.
    ofn.Flags =
        save ? (OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST) : (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    // The dialog also reads this buffer as the initial file name, and callers pass it
    // uninitialised.
    file[0] = 0;
    const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    return ok && file[0] != 0;
}

}  // namespace

// Holds the kind of value the last accepted response allows, from loading the response until the
// value is set. It is one variable for the whole process, not one per tab, and 0 means nothing is
// pending.
int& SupportPendingAction() {
    static int nAction = 0;
    return nAction;
}

AdvancedConfigurationRequestTab::AdvancedConfigurationRequestTab(AdvancedSetting& window,
                                                                 QWidget* page)
    : QWidget(page), w_(window) {
    setObjectName("AdvancedConfigurationRequestTab");
    setGeometry(0, 0, 700, 560);
    auto* outer = new QGroupBox(this);
    outer->setGeometry(8, 8, 684, 500);
    auto* request = new QGroupBox("Command Request", outer);
    request->setObjectName("grpCommandRequest");
    request->setGeometry(10, 10, 664, 200);
    (new QLabel("Select field", request))->setGeometry(10, 28, 100, 24);
    cmbRequest = new QComboBox(request);
    cmbRequest->setObjectName("cmbRequest");
    cmbRequest->setEditable(false);
    cmbRequest->setGeometry(120, 28, 330, 24);
    connect(cmbRequest, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AdvancedConfigurationRequestTab::cmbRequest_SelectionChanged);
    connect(Button(request, "btnSaveXML", "Save Request", {464, 26, 130, 28}),
            &QPushButton::clicked, this, &AdvancedConfigurationRequestTab::btnSaveXML_Click);
    auto* mail = new QGroupBox("Send Email", request);
    mail->setObjectName("grpSendEmail");
    mail->setGeometry(10, 70, 644, 110);
    (new QLabel("From:", mail))->setGeometry(10, 32, 60, 24);
    txtFrom = new QLineEdit(mail);
    txtFrom->setObjectName("txtFrom");
    txtFrom->setGeometry(80, 32, 360, 24);
    connect(Button(mail, "btnSendMail", "Send Mail", {454, 30, 130, 28}), &QPushButton::clicked,
            this, &AdvancedConfigurationRequestTab::btnSendMail_Click);
    auto* response = new QGroupBox("Response", outer);
    response->setObjectName("grpResponse");
    response->setGeometry(10, 220, 664, 200);
    lblText = new QLabel("Set new value of ", response);
    lblText->setObjectName("lblText");
    lblText->setGeometry(10, 70, 640, 24);
    connect(Button(response, "btnSendResponse", "Load Response", {10, 28, 130, 28}),
            &QPushButton::clicked, this, &AdvancedConfigurationRequestTab::btnSendResponse_Click);
    txtNewValue = new QLineEdit(response);
    txtNewValue->setObjectName("txtNewValue");
    txtNewValue->setGeometry(10, 104, 330, 24);
    btnSetNewValue = Button(response, "btnSetNewValue", "Set New Value", {354, 102, 130, 28});
    connect(btnSetNewValue, &QPushButton::clicked, this,
            &AdvancedConfigurationRequestTab::btnSetNewValue_Click);
    connect(Button(this, "btnClose", "Exit", {582, 520, 110, 28}), &QPushButton::clicked, &w_,
            &QDialog::close);
}

void AdvancedConfigurationRequestTab::Fill_AdvancedConfigurationRequest() {
    cmbRequest->clear();
    const auto& names = support::RequestNames();
    // Items are added in the order of RequestNames, and only the trailing ones are left out for a
    // given laminator type. SelectedRequest relies on this to use the row number as an index.
    for (int i = 0; i < support::RequestsShown(w_._laminatorType); ++i)
        cmbRequest->addItem(Q(support::ListText(names[static_cast<std::size_t>(i)])));
    cmbRequest->setCurrentIndex(0);
    // Filling the tab locks the button until a response that allows a value is loaded.
    btnSetNewValue->setEnabled(false);
}

// Looks the name up by row instead of taking the box's text, which has passed through ListText.
// With no selection the index is -1, and the first request is used.
const char16_t* AdvancedConfigurationRequestTab::SelectedRequest() const {
    const int index = cmbRequest->currentIndex();
    if (index < 0 || index >= support::kRequestCount)
        return support::RequestNames()[0];
    return support::RequestNames()[static_cast<std::size_t>(index)];
}

void AdvancedConfigurationRequestTab::btnSaveXML_Click() {
    std::uint8_t xml[kSecureXml] = {};
    std::int32_t length = 0;
    // The request is fetched before a file is asked for, so a failure shows up first. A negative
    // length has to be rejected before the cast to size_t, which would turn it into a huge count.
    if (!Bridge().GetSecureXML(w_.printerName.c_str(), SelectedRequest(), xml, &length) ||
        length < 0 || static_cast<std::size_t>(length) > kSecureXml) {
        w_.KWXMessageBox(530, MB_ICONERROR);
        return;
    }
    WCHAR file[260];
    if (!AskFile(&w_, true, file))
        return;
    // Opened in replace mode only once the request is in hand and a path is chosen, so cancelling
    // leaves an existing file alone.
    const int fd =
        OpenToolboxFile(NativePath(file), OpenMode::Replace, ToolboxDescriptor().descriptor());
    if (fd < 0) {
        w_.KWXMessageBox(530, MB_ICONERROR);
        return;
    }
    std::size_t done = 0;
    bool ok = true;
    // write may accept fewer bytes than asked. If 600 of 1000 go out first, the next pass sends
    // the remaining 400 from offset 600.
    while (done < static_cast<std::size_t>(length)) {
        const ssize_t n = ::write(fd, xml + done, static_cast<std::size_t>(length) - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write. Its own failure also counts, since some write errors surface only then.
    ok = (::close(fd) == 0) && ok;
    w_.KWXMessageBox(ok ? 531 : 530, ok ? MB_ICONINFORMATION : MB_ICONERROR);
}

void AdvancedConfigurationRequestTab::btnSendMail_Click() {
    const std::u16string from = U(txtFrom->text());
    // Checked before the printer is asked for anything.
    if (!support::ValidSenderAddress(from)) {
        w_.KWXMessageBox(577, MB_ICONERROR);
        return;
    }
    std::uint8_t xml[kSecureXml] = {};
    std::int32_t length = 0;
    if (!Bridge().GetSecureXML(w_.printerName.c_str(), SelectedRequest(), xml, &length) ||
        length < 0 || static_cast<std::size_t>(length) > kSecureXml)
        return;
    // Both strings are zero-filled to full capacity so the encoder can write into them and the end
    // of its output can be found afterwards.
    std::string subject(kEncoded, '\0'), data(kEncoded, '\0');
    support::base64_encode(reinterpret_cast<const std::uint8_t*>(support::kMailSubject),
                           sizeof support::kMailSubject - 1, subject.data(), kEncoded);
    support::base64_encode(xml, static_cast<std::uint32_t>(length), data.data(), kEncoded);
    // Cuts each string at its first NUL, leaving just the Base64 text. A 3000-byte request shrinks
    // from 35000 characters to 4000.
    subject.resize(std::strlen(subject.c_str()));
    data.resize(std::strlen(data.c_str()));
    const bool sent = support::SendMailThoughInet(from, from, subject, data, SelectedRequest());
    w_.KWXMessageBox(sent ? 579 : 578, sent ? MB_ICONINFORMATION : MB_ICONERROR);
}

// Loads the desk's answer, sends it to the printer and, if accepted, prepares the field for the
// new value. The kind worked out here is what btnSetNewValue_Click uses later.
void AdvancedConfigurationRequestTab::btnSendResponse_Click() {
    WCHAR file[260];
    if (!AskFile(&w_, false, file))
        return;
    std::string text;
    {
        const std::string ansi = corvix::Utf16ToAnsi(file).substr(0, 259);
        std::ifstream in(NativePath(corvix::AnsiToUtf16(ansi)), std::ios::binary);
        if (in) {
            // At most kMaxResponse bytes are read and anything beyond is ignored. A shorter file
            // ends the read early, and gcount trims the buffer to what arrived.
            std::string bytes(support::kMaxResponse, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(in.gcount()));
            text = support::ResponseText(bytes);
        }
    }
    const std::string action = support::ReadAction(text);
    const support::Kind kind = support::KindOfAction(action);
    // Every response goes to the printer, the print-head one too; a refused one changes nothing.
    if (!Bridge().QVWSendResponse(w_.printerName.c_str(), text.c_str(),
                                  static_cast<std::int32_t>(text.size()), 1)) {
        w_.KWXMessageBox(581, MB_ICONERROR);
        // A refused response returns before the pending kind, the label and the button are
        // touched, so they keep their earlier state.
        return;
    }
    w_.KWXMessageBox(580, MB_ICONINFORMATION);
    const support::RelaySettings settings = support::ReadRelaySettings();
    QString label = "Set new value for field " + QString::fromLatin1(action.c_str()) + "         ";
    txtNewValue->clear();
    // A response that sets no kind clears one still pending from an earlier response.
    SupportPendingAction() = kind;
    if (kind != support::kNone) {
        // Limits typing to the length allowed for this kind, and the example in the label shows
        // the expected form.
        txtNewValue->setMaxLength(support::RowOf(kind).limit);
        label += Q(support::KindExample(kind, settings.addressPrefix, settings.oemExample));
    }
    lblText->setText(label);
    btnSetNewValue->setEnabled(SupportPendingAction() > 0);
}

void AdvancedConfigurationRequestTab::btnSetNewValue_Click() {
    const std::u16string typed = U(txtNewValue->text());
    if (typed.empty()) {
        w_.KWXMessageBox(582, MB_ICONERROR);
        return;
    }
    const auto kind = static_cast<support::Kind>(SupportPendingAction());
    std::u16string value;
    // A nonzero result is the number of the message to show. The text sent to the printer is the
    // checked value returned here, not the typed one.
    const UINT message =
        support::CheckNewValue(kind, typed, support::ReadRelaySettings().addressPrefix, &value);
    if (message != 0) {
        w_.KWXMessageBox(message, MB_ICONERROR);
        // Returning here keeps the pending kind and the button, so the user can correct the entry
        // and try again.
        return;
    }
    // Caps what is sent: a value of 300 units would go out as its first 259.
    if (value.size() > 259)
        value.resize(259);
    const bool ok = Bridge().QVWSetPrinterID(w_.printerName.c_str(), support::RowOf(kind).selector,
                                             value.c_str());
    w_.KWXMessageBox(ok ? 587 : 588, ok ? MB_ICONINFORMATION : MB_ICONERROR);
    // Each accepted response is good for one attempt. Whether or not the printer takes the value,
    // another response must be loaded before the button works again.
    btnSetNewValue->setEnabled(false);
    SupportPendingAction() = 0;
}

// The page owns the tab, and the fill callback keeps a plain pointer to it, so the tab has to
// exist for as long as the window may run that callback.
void MountAdvancedConfigurationRequestTab(AdvancedSetting& window) {
    auto* tab = new AdvancedConfigurationRequestTab(
        window, window.Page(EngTab::AdvancedConfigurationRequest));
    window.SetFill(EngTab::AdvancedConfigurationRequest,
                   [tab] { tab->Fill_AdvancedConfigurationRequest(); });
}

}  // namespace toolbox
