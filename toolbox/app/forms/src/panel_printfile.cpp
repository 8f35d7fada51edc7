// The "Print PRN file" panel: the card preview library draws the job into a picture of the box
// through the drawing layer, the job's facts fill the labels, Print sends the file unchanged.
#include "toolbox/panel_printfile.h"

#include <QMetaObject>
#include <QPainter>
#include <cstring>

#include "base/fileapi.h"
#include "gdi/gdi.h"
#include "toolbox/form1.h"
#include "toolbox/menu.h"
#include "toolbox/prnlabels.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

// ShowFacts recomputes this each time it takes a job's facts: true when the printer prints one
// side only and the job is not one-sided. While it is true, btnPrintPrn_Click refuses with message
// 41 before it looks at the path.
bool bInvalidPRN = false;

// The facts record crosses from the preview library as it lays it out.
static_assert(sizeof(_CardInfo) == 124);

namespace {

constexpr COLORREF kAliceBlue = RGB(240, 248, 255);
constexpr COLORREF kBlue = RGB(0, 0, 255);
// Thickness in pixels of the four edge strips that groupPreview_Paint fills.
constexpr int kBorder = 5;

// The general facts' labels: object name and caption, in the panel's order.
constexpr struct {
    // Object name of the value label and also its key in the map from PrnFactLabels. If the two
    // differ, ShowFacts finds no label and the fact is silently not shown.
    const char* name;
    const char* caption;
} kGeneral[] = {
    {"lblCardType", "Card type"},      {"lblCopies", "Copies"},
    {"lblOrientation", "Orientation"}, {"lblDelete", "Delete"},
    {"lblDoubleSide", "Double side"},  {"lblFrontOnBack", "Front on back"},
    {"lblSource", "Source"},           {"lblDestination", "Destination"},
    {"lblImageWidth", "Image width"},  {"lblImageHeight", "Image height"},
};
constexpr struct {
    // Joined as "lbl" + side + suffix, for example "lblFrontRotation", by the constructor and by
    // PrnFactLabels alike.
    const char* suffix;
    const char* caption;
} kPerSide[] = {{"Rotation", "Rotation"}, {"Sharpness", "Sharpness"}, {"PrintType", "Print type"}};

// Reads at most capacity bytes, so a field filled to its last byte without a terminator is not
// overrun: capacity 4 holding "abcd" gives four characters.
std::u16string Bounded(const char* text, std::size_t capacity) {
    const std::size_t n = strnlen(text, capacity);
    return std::u16string(text, text + n);  // 8-bit text, byte for character
}

std::u16string Number(long long n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// Tests by opening an existing file for reading and closing it at once, so the answer holds only
// for that moment. A missing file and one that may not be opened both give false.
bool CanRead(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

}  // namespace

// Turns the facts into texts keyed by label object name without touching a widget. Each call fills
// the ten general keys and all six per-side keys, so texts of the previous job cannot linger in
// the panel.
std::map<std::string, std::u16string> PrnFactLabels(const _CardInfo& info,
                                                    const std::u16string& cardTypeName) {
    std::map<std::string, std::u16string> l;
    // A sharpness outside the table reads as "off".
    const int front = info.sharpness >= 0 && info.sharpness <= 3 ? info.sharpness : 0;
    const int back = info.backSharpness >= 0 && info.backSharpness <= 3 ? info.backSharpness : 0;
    l["lblCardType"] = cardTypeName;
    l["lblSource"] = SourceToString(info.source);
    // The length is bounded by the field's size because the text may lack a terminator.
    l["lblDestination"] = DestinationToString(
        std::string(info.destination, strnlen(info.destination, sizeof info.destination)));
    l["lblCopies"] = Number(info.copies);
    l["lblImageWidth"] = Number(info.imageWidth);
    l["lblImageHeight"] = Number(info.imageHeight);
    l["lblDelete"] = Bounded(info.deleteText, sizeof info.deleteText);
    l["lblFrontOnBack"] = info.frontOnBack ? u"yes" : u"no";
    // The fact is stored as "one-sided" and captioned "Double side", so the answer is turned
    // round.
    l["lblDoubleSide"] = info.oneSided ? u"no" : u"yes";
    // Only 1 reads as landscape; 0 and other values read as portrait.
    l["lblOrientation"] = info.frontOrientation == 1 ? u"landscape" : u"portrait";
    auto side = [&l](const char* prefix, bool rotated, int sharpness, int panels) {
        const std::string p = std::string("lbl") + prefix;
        l[p + "Rotation"] = rotated ? u"yes" : u"no";
        l[p + "Sharpness"] = SharpeningFilterToString(sharpness);
        // The map's string takes its own copy, so this buffer may end with the lambda.
        char16_t buffer[32];
        l[p + "PrintType"] = GetPrintType(static_cast<unsigned>(panels), buffer, 32);
    };
    // Indexing creates the key with an empty text, which makes ShowFacts blank that side's labels
    // instead of skipping them.
    auto empty = [&l](const char* prefix) {
        const std::string p = std::string("lbl") + prefix;
        for (const auto& s : kPerSide)
            l[p + s.suffix].clear();
    };
    // A two-sided job fills both columns whatever backOnly says; backOnly only picks which single
    // side a one-sided job describes.
    if (!info.oneSided) {
        side("Front", info.rotation != 0, front, info.frontPanels);
        side("Back", info.backRotation != 0, back, info.backPanels);
    } else if (info.backOnly) {
        side("Back", info.backRotation != 0, back, info.backPanels);
        empty("Front");
    } else {
        side("Front", info.rotation != 0, front, info.frontPanels);
        empty("Back");
    }
    return l;
}

PreviewBox::PreviewBox(PrintFilePanel* panel, QWidget* parent) : QWidget(parent), panel_(panel) {}

// Qt lets a painter work on a widget only inside its paint event, so groupPreview_Paint has to be
// reached through here; other code calls update() instead.
void PreviewBox::paintEvent(QPaintEvent*) {
    panel_->groupPreview_Paint(this);
}

// The widgets belong to the form's panel, while this object is a child of the form itself. The
// value labels are not kept in members: ShowFacts and LabelText find them again under settings_ by
// object name.
PrintFilePanel::PrintFilePanel(Form1* form)
    : QObject(form), form_(form), panel_(form->Panel(MenuIndex(u"Print PRN File"))) {
    setObjectName("PrintFilePanel");
    auto* heading = new QLabel("Print PRN file", panel_);
    heading->setObjectName("lblPrintPrnHeading");
    heading->setGeometry(8, 20, 300, 18);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    auto* select = new QGroupBox("Select a File to View", panel_);
    select->setObjectName("grpSelectFile");
    select->setGeometry(8, 42, 507, 80);
    auto* caption = new QLabel("Select a PRN file", select);
    caption->setObjectName("lblSelectPrn");
    caption->setGeometry(8, 20, 200, 18);
    txtPrnFile = new QLineEdit(select);
    txtPrnFile->setObjectName("txtPrnFile");
    txtPrnFile->setGeometry(8, 44, 320, 24);
    btnBrowsePrn = new QPushButton("Browse...", select);
    btnBrowsePrn->setObjectName("btnBrowsePrn");
    btnBrowsePrn->setGeometry(334, 44, 80, 24);
    btnPrintPrn = new QPushButton("Print", select);
    btnPrintPrn->setObjectName("btnPrintPrn");
    btnPrintPrn->setGeometry(420, 44, 80, 24);

    groupPreview = new PreviewBox(this, panel_);
    groupPreview->setObjectName("groupPreview");
    groupPreview->setGeometry(8, 130, 507, 176);

    settings_ = new QGroupBox("PRN File Settings", panel_);
    settings_->setObjectName("grpPrnSettings");
    settings_->setGeometry(8, 314, 507, 262);
    // Ten rows, 23 pixels apart, start at 22; the last is at 229 and ends at 247, inside the
    // group's height of 262.
    int y = 22;
    for (const auto& g : kGeneral) {
        auto* c = new QLabel(g.caption, settings_);
        c->setGeometry(8, y, 100, 18);
        auto* v = new QLabel(settings_);
        v->setObjectName(g.name);
        v->setGeometry(112, y, 150, 18);
        y += 23;
    }
    const char* sides[] = {"Front", "Back"};
    for (int s = 0; s < 2; ++s) {
        auto* head = new QLabel(s == 0 ? "Front Side" : "Back Side", settings_);
        head->setGeometry(350 + s * 78, 22, 76, 18);
        head->setFont(bold);
    }
    // One row below the side headings: the rows land at 45, 68 and 91, level with general rows two
    // to four.
    y = 45;
    for (const auto& r : kPerSide) {
        auto* c = new QLabel(r.caption, settings_);
        c->setGeometry(272, y, 76, 18);
        for (int s = 0; s < 2; ++s) {
            auto* v = new QLabel(settings_);
            v->setObjectName(QString("lbl%1%2").arg(sides[s], r.suffix));
            v->setGeometry(350 + s * 78, y, 76, 18);
        }
        y += 23;
    }

    connect(btnBrowsePrn, &QPushButton::clicked, this, &PrintFilePanel::btnBrowsePrn_Click);
    connect(btnPrintPrn, &QPushButton::clicked, this, &PrintFilePanel::btnPrintPrn_Click);
}

// The "?" tells a label that does not exist from one whose text is empty.
QString PrintFilePanel::LabelText(const char* name) const {
    const auto* l = settings_->findChild<QLabel*>(name);
    return l ? l->text() : QString("?");
}

// Without known capabilities the printer counts as two-sided: the two-sided default file is
// offered and no job is refused as invalid.
bool PrintFilePanel::OneSidePrinter() const {
    return form_->caps && form_->caps->print_type == 1;
}

// Runs when the form fills this panel. A path already in the box is kept; only an empty box gets a
// default from the library folder. The facts are not read here but in the paint that update()
// queues, and only if bShow is set by then.
void PrintFilePanel::Fill_PrintPRNFile() {
    if (txtPrnFile->text().isEmpty()) {
        txtPrnFile->setText(Q(form_->libraryFolder +
                              (OneSidePrinter() ? u"\\single_sided.prn" : u"\\double_sided.prn")));
    }
    if (CanRead(U(txtPrnFile->text())))
        bShow = true;
    groupPreview->update();
}

void PrintFilePanel::btnBrowsePrn_Click() {
    // The record belongs to the form and the sample card panel uses it too, so the settings of the
    // last dialog are wiped first.
    form_->ofn = {};
    // Pairs of caption and pattern, each ended by a null, with one more null closing the list; the
    // literal's own terminator supplies that last one.
    static const char16_t kFilter[] = u"PRN\0*.PRN*\0";
    form_->ofn.lpstrFilter = kFilter;
    const std::u16string initial = form_->libraryFolder;
    form_->ofn.lpstrInitialDir = initial.c_str();
    form_->OpenKWXDialog();
    if (!form_->bDialogOK)
        return;
    txtPrnFile->setText(Q(form_->szOpenFile));
    bShow = true;
    groupPreview->update();
}

// Draws into an off-screen image first, then puts the finished image on the box. The facts are
// taken between the two, after the library has read the file.
void PrintFilePanel::groupPreview_Paint(QWidget* box) {
    picture_ = QImage();
    const std::u16string path = U(txtPrnFile->text());
    if (path.empty())
        return;  // an empty box paints nothing, not even the frame
    QImage image(box->width(), box->height(), QImage::Format_RGB32);
    // The view points into the image's own pixels, so what is drawn through dc lands in the image.
    // The image must outlive dc, which is deleted before the image is shared or painted.
    corvix::gdi::PixelView view{image.bits(), image.width(), image.height(),
                                static_cast<int>(image.bytesPerLine())};
    HDC dc = corvix::gdi::CreateBufferDC(view);
    const RECT all{0, 0, image.width(), image.height()};
    HBRUSH fill = CreateSolidBrush(kAliceBlue);
    FillRect(dc, &all, fill);
    DeleteObject(fill);
    HBRUSH blue = CreateSolidBrush(kBlue);
    // FillRect leaves out the right and bottom edge of a rectangle: in a box 176 high the bottom
    // strip covers rows 171 to 175.
    const RECT edges[] = {{0, 0, all.right, kBorder},
                          {0, all.bottom - kBorder, all.right, all.bottom},
                          {0, 0, kBorder, all.bottom},
                          {all.right - kBorder, 0, all.right, all.bottom}};
    for (const RECT& e : edges)
        FillRect(dc, &e, blue);
    DeleteObject(blue);
    const BridgeApi& api = Bridge();
    // The entry may be null; then only the background and the frame appear.
    if (api.ShowCardPreview)
        api.ShowCardPreview(path.c_str(), dc, 0, 0, all.right, all.bottom);
    DeleteDC(dc);
    if (bShow)
        ShowFacts();
    picture_ = image;
    QPainter painter(box);
    painter.drawImage(0, 0, image);
}

void PrintFilePanel::ShowFacts() {
    const BridgeApi& api = Bridge();
    // The library keeps the facts of the job it read last: they are taken right away.
    _CardInfo info;
    // Facts the library does not fill in read as 0 or empty text rather than as leftover stack
    // bytes.
    std::memset(&info, 0, sizeof info);
    if (api.GetCurrentJobDetails)
        api.GetCurrentJobDetails(&info);
    // Cleared first, so a suitable file lifts the refusal left by the one before.
    bInvalidPRN = false;
    if (OneSidePrinter() && !info.oneSided) {
        bInvalidPRN = true;
        // Shown once this paint is over: a modal box does not belong inside a paint.
        QMetaObject::invokeMethod(
            this, [this] { form_->KWXMessageBox(41, 0); }, Qt::QueuedConnection);
    }
    char name[64] = {};
    std::u16string cardType;
    // If the name cannot be had, cardType stays empty and so does its label.
    if (api.QVWGetMediaName && api.QVWGetMediaName(form_->printerName.c_str(), name, info.cardType))
        cardType = Bounded(name, sizeof name);
    for (const auto& [label, text] : PrnFactLabels(info, cardType)) {
        if (auto* l = settings_->findChild<QLabel*>(QString::fromStdString(label)))
            l->setText(Q(text));
    }
    bShow = false;  // later paints redraw only the pictures
}

void PrintFilePanel::btnPrintPrn_Click() {
    if (bInvalidPRN) {
        form_->KWXMessageBox(41, 0);
        return;
    }
    const std::u16string path = U(txtPrnFile->text());
    if (path.empty() || !CanRead(path)) {
        form_->KWXMessageBox(233, MB_ICONINFORMATION);
        return;
    }
    if (!form_->PrinterTakesJobs())
        return;
    const BridgeApi& api = Bridge();
    std::int32_t job = 0;
    // A missing entry and a failed call end in the same message.
    if (!api.QVWPrintPRN || !api.QVWPrintPRN(form_->printerName.c_str(), path.c_str(), &job)) {
        form_->KWXMessageBox(231, MB_ICONERROR);
        return;
    }
    // A print file may hold several cards: the dialog also waits for the printer's job to end.
    Status status(form_, form_->printerName, job, true, false, false, 0, false, false);
    RunModal(&status);
}

// The form is the panel's QObject parent and deletes it, so the raw pointer in the callback needs
// no owner of its own. The menu text must be the one the constructor passes to MenuIndex.
void InstallPrintFilePanel(Form1* form) {
    auto* panel = new PrintFilePanel(form);
    form->SetFill(MenuIndex(u"Print PRN File"), [panel] { panel->Fill_PrintPRNFile(); });
}

}  // namespace toolbox
