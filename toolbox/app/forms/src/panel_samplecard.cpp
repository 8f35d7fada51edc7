// The "Print Sample Card" panel over the side assignment and the sample card prints.
#include "toolbox/panel_samplecard.h"

#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "base/fileapi.h"
#include "base/module.h"
#include "gdi/gdi.h"
#include "res/resource.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/menu.h"
#include "toolbox/preferences.h"
#include "toolbox/sample_print.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// Size of a badge tile. The delegate's offsets are laid out within it: the picture takes rows 28
// to 89 and the name rows 94 to 127.
constexpr int kBadgeWidth = 111;
constexpr int kBadgeHeight = 131;
constexpr int kTagRole = Qt::UserRole + 1;    // "Front", "Back", "FrontBack" or empty
constexpr int kBadgeRole = Qt::UserRole + 2;  // the badge picture
// Bytes per read when a card is copied into the library: a file of 25000 bytes goes in pieces of
// 10240, 10240 and 4520.
constexpr DWORD kCopyPiece = 10240;

QString BadgeTag(Badge b) {
    switch (b) {
        case Badge::Front:
            return "Front";
        case Badge::Back:
            return "Back";
        case Badge::FrontBack:
            return "FrontBack";
        case Badge::None:
            break;
    }
    return {};
}

// The badge bitmaps of the program's resources, decoded once (as images: they may outlive the
// window system).
QImage BadgePicture(Badge b) {
    // Built on the first call and kept. The order of ids fixes the indexes used in the switch
    // below, so both must change together.
    static const std::array<QImage, 3> pictures = [] {
        std::array<QImage, 3> out;
        const int ids[3] = {kBadgeFront, kBadgeBack, kBadgeFrontBack};
        for (std::size_t i = 0; i < out.size(); ++i) {
            HBITMAP bitmap =
                LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(static_cast<WORD>(ids[i])));
            // A bitmap that does not load leaves a null image, which the delegate skips.
            if (bitmap) {
                out[i] = ImageOfBitmap(bitmap);
                DeleteObject(bitmap);
            }
        }
        return out;
    }();
    switch (b) {
        case Badge::Front:
            return pictures[0];
        case Badge::Back:
            return pictures[1];
        case Badge::FrontBack:
            return pictures[2];
        case Badge::None:
            break;
    }
    return {};
}

// A thumbnail on its badge: the badge as the item's background tile, the picture below the
// badge's caption, the name at the bottom.
class ThumbnailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The same size for each item whatever its text; the list's grid is 6 pixels larger both ways,
    // which leaves the gap between tiles.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {kBadgeWidth, kBadgeHeight};
    }
    // Draws the whole item itself, from its top left corner and at the fixed tile size, ignoring
    // the size of the cell. Badge, icon and name come from the item's data, so Sync changes the
    // look just by setting kBadgeRole.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r(option.rect.topLeft(), QSize(kBadgeWidth, kBadgeHeight));
        // The view uses one painter for many items; the pen set here must not leak into the next
        // one.
        p->save();
        const QImage badge = index.data(kBadgeRole).value<QImage>();
        if (!badge.isNull())
            p->drawImage(r.topLeft(), badge);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        // 6 pixels of margin on either side leave 99 by 62, the icon size the constructor gives
        // the list.
        const QRect picture(r.x() + 6, r.y() + 28, kBadgeWidth - 12, 62);
        icon.paint(p, picture);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect caption(r.x() + 2, r.y() + 94, kBadgeWidth - 4, 34);
        p->setPen(option.palette.color(QPalette::Text));
        // The name may fill two lines: it is shortened in the middle to twice the caption's width,
        // 2 * 107 = 214 pixels, and then wrapped at any character.
        p->drawText(caption, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                    option.fontMetrics.elidedText(text, Qt::ElideMiddle, 2 * caption.width()));
        if (option.state & QStyle::State_Selected) {
            p->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
            // A pen 2 pixels wide straddles its line, so the frame is drawn one pixel inside the
            // tile.
            p->drawRect(r.adjusted(1, 1, -1, -1));
        }
        p->restore();
    }
};

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QRect& r) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    return b;
}

QLabel* Preview(QWidget* parent, const char* name, const QRect& r) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(r);
    l->setScaledContents(true);  // stretched, the aspect ratio not kept
    l->setFrameShape(QFrame::Box);
    l->setAutoFillBackground(true);
    return l;
}

// Folds only the letters A to Z, so "CARD.BMP" passes and "card.bmpx" does not. A name of exactly
// ".bmp" passes too.
bool IsBmpName(const std::u16string& name) {
    if (name.size() < 4)
        return false;
    std::u16string ext = name.substr(name.size() - 4);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return ext == u".bmp";
}

// The settings are raw bytes, so the field is copied out rather than read through a cast pointer.
// A block too short to hold the field counts as landscape.
bool Portrait(const std::vector<std::uint8_t>& devmode) {
    if (devmode.size() < offsetof(DEVMODEW, dmOrientation) + sizeof(short))
        return false;
    short orientation = 0;
    std::memcpy(&orientation, devmode.data() + offsetof(DEVMODEW, dmOrientation),
                sizeof orientation);
    return orientation == 1;
}

}  // namespace

// Lets the drawing layer convert the bitmap, whatever its depth, by copying it into the memory of
// a 32-bit image. A null handle, or one that does not describe a bitmap with a positive size,
// gives a null image. The bitmap stays the caller's to delete.
QImage ImageOfBitmap(HBITMAP bitmap) {
    BITMAP bm{};
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) < static_cast<int>(sizeof bm) ||
        bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return {};
    QImage image(bm.bmWidth, bm.bmHeight, QImage::Format_RGB32);
    corvix::gdi::PixelView view{image.bits(), image.width(), image.height(),
                                static_cast<int>(image.bytesPerLine())};
    HDC target = corvix::gdi::CreateBufferDC(view);
    HDC source = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(source, bitmap);
    BitBlt(target, 0, 0, bm.bmWidth, bm.bmHeight, source, 0, 0, SRCCOPY);
    // The bitmap must be out of the device context before the caller can delete it.
    SelectObject(source, old);
    DeleteDC(source);
    DeleteDC(target);
    return image;
}

// Lays the card on a white canvas the size of a printed side and returns that canvas as an image.
// The result is 1024 by 648 for either orientation, because a portrait canvas is turned at the
// end. A null card gives a plain white side; the handle stays the caller's.
QImage PreviewOfCard(HBITMAP card, bool portrait) {
    const int width = portrait ? 648 : 1024, height = portrait ? 1024 : 648;
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits)
        return {};
    HDC target = CreateCompatibleDC(nullptr);
    HGDIOBJ oldTarget = SelectObject(target, dib);
    // Whatever a smaller card leaves uncovered stays white.
    PatBlt(target, 0, 0, width, height, WHITENESS);
    BITMAP bm{};
    if (card && GetObjectW(card, sizeof bm, &bm) >= static_cast<int>(sizeof bm)) {
        HDC source = CreateCompatibleDC(nullptr);
        HGDIOBJ oldSource = SelectObject(source, card);
        // Copied at its own size from the top left corner, never scaled: a card of 1200 by 600 on
        // the landscape canvas loses its right 176 columns and leaves the bottom 48 rows white.
        BitBlt(target, 0, 0, std::min<int>(bm.bmWidth, width), std::min<int>(bm.bmHeight, height),
               source, 0, 0, SRCCOPY);
        SelectObject(source, oldSource);
        DeleteDC(source);
    }
    // The section has to be deselected before DeleteObject can free it below.
    SelectObject(target, oldTarget);
    DeleteDC(target);
    // The rows bottom-up, 3 bytes a pixel (blue, green, red), each row a whole number of words.
    const int stride = (width * 3 + 3) & ~3;
    const auto* rows = static_cast<const std::uint8_t*>(bits);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Row 0 of the image is the last row in memory: with 648 rows of 3072 bytes it begins at
        // 647 * 3072 = 1987584.
        const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(height - 1 - y) * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    DeleteObject(dib);
    // Both preview boxes are wider than high, so the 648 by 1024 canvas is turned to lie in them.
    if (portrait)
        image = image.transformed(QTransform().rotate(270));
    return image;
}

// sides_ holds which card goes on which side, and the widgets only mirror it through Sync. The
// function handed to it answers whether a card of that name can be loaded, by loading it and
// freeing it again.
SampleCardPanel::SampleCardPanel(Form1* form)
    : QObject(form),
      form_(form),
      panel_(form->Panel(MenuIndex(u"Print Sample Card"))),
      sides_(values_, [this](const std::u16string& name) {
          HBITMAP b = LoadCard(name);
          if (b)
              DeleteObject(b);
          return b != nullptr;
      }) {
    setObjectName("SampleCardPanel");
    auto* library = new QGroupBox("Test Card Library", panel_);
    library->setObjectName("grpTestCardLibrary");
    library->setGeometry(8, 20, 300, 330);
    lstCards = MakeThumbnails(library, "lstCards");
    lstCards->setGeometry(8, 20, 284, 210);
    lstCards->setSelectionMode(QAbstractItemView::SingleSelection);
    lstCards->setIconSize(QSize(kBadgeWidth - 12, 62));
    lstCards->setGridSize(QSize(kBadgeWidth + 6, kBadgeHeight + 6));
    lstCards->setUniformItemSizes(true);
    // A view does not own its delegate, so the list is made its parent to have it deleted along.
    lstCards->setItemDelegate(new ThumbnailDelegate(lstCards));
    chkSetAsFront = new QCheckBox("Set As Front", library);
    chkSetAsFront->setObjectName("chkSetAsFront");
    chkSetAsFront->setGeometry(8, 236, 130, 20);
    chkSetAsBack = new QCheckBox(" Set As Back", library);
    chkSetAsBack->setObjectName("chkSetAsBack");
    chkSetAsBack->setGeometry(150, 236, 130, 20);
    btnAddCard = Button(library, "btnAddCard", "Add...", QRect(8, 262, 90, 26));
    btnRemoveCard = Button(library, "btnRemoveCard", "Remove", QRect(104, 262, 90, 26));
    btnPrintPreferences =
        Button(library, "btnPrintPreferences", "Printing Preferences", QRect(8, 294, 186, 26));
    // These stay off until Sync sets them from sides_.
    chkSetAsFront->setEnabled(false);
    chkSetAsBack->setEnabled(false);
    btnRemoveCard->setEnabled(false);

    auto* capFront = new QLabel("Front Side", panel_);
    capFront->setObjectName("lblFrontSide");
    capFront->setGeometry(320, 20, 190, 18);
    PrintPreviewFront = Preview(panel_, "PrintPreviewFront", QRect(320, 40, 190, 120));
    auto* capBack = new QLabel("Back Side", panel_);
    capBack->setObjectName("lblBackSide");
    capBack->setGeometry(320, 180, 190, 18);
    PrintPreviewBack = Preview(panel_, "PrintPreviewBack", QRect(320, 200, 190, 120));

    btnPrintCard = Button(panel_, "btnPrintCard", "Print Sample Card", QRect(8, 360, 150, 26));
    btnPrintCard->setEnabled(false);
    btnPrintDefaultTestCard = Button(panel_, "btnPrintDefaultTestCard",
                                     "Print Configuration Test Card", QRect(164, 360, 200, 26));
    btnReprintLast =
        Button(panel_, "btnReprintLast", "Reprint Last Card", QRect(370, 360, 140, 26));

    connect(lstCards, &QListWidget::itemSelectionChanged, this,
            &SampleCardPanel::lstCards_ItemSelectionChanged);
    // toggled also fires when code changes the box, which is why Sync blocks the signals of both
    // boxes while it writes to them.
    connect(chkSetAsFront, &QCheckBox::toggled, this,
            &SampleCardPanel::chkSetAsFront_CheckedChanged);
    connect(chkSetAsBack, &QCheckBox::toggled, this, &SampleCardPanel::chkSetAsBack_CheckedChanged);
    connect(btnAddCard, &QPushButton::clicked, this, &SampleCardPanel::btnAddCard_Click);
    connect(btnRemoveCard, &QPushButton::clicked, this, &SampleCardPanel::btnRemoveCard_Click);
    connect(btnPrintCard, &QPushButton::clicked, this, &SampleCardPanel::btnPrintCard_Click);
    connect(btnPrintDefaultTestCard, &QPushButton::clicked, this,
            &SampleCardPanel::btnPrintDefaultTestCard_Click);
    connect(btnReprintLast, &QPushButton::clicked, this, &SampleCardPanel::btnReprintLast_Click);
    connect(btnPrintPreferences, &QPushButton::clicked, this,
            &SampleCardPanel::btnPrintPreferences_Click);
}

// Gives a path with backslashes, as LoadImageW and DeleteFileW take it here; calls into
// std::filesystem convert theirs with NativePath first.
std::u16string SampleCardPanel::LibraryPath(const std::u16string& name) const {
    return form_->libraryFolder + u"\\" + name;
}

// The caller owns the returned bitmap and must free it with DeleteObject. Null means that the file
// is absent or is not a readable bitmap.
HBITMAP SampleCardPanel::LoadCard(const std::u16string& name) const {
    const std::u16string path = LibraryPath(name);
    return static_cast<HBITMAP>(
        LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

// Appends to the list and to sides_.cards together, so that one index means the same card in both;
// Sync, the selection and removal rely on that. A file that does not load is added to neither.
bool SampleCardPanel::AddItem(const std::u16string& name) {
    HBITMAP bitmap = LoadCard(name);
    if (!bitmap)
        return false;
    const QImage picture = ImageOfBitmap(bitmap);
    DeleteObject(bitmap);
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(picture)), Q(name), lstCards);
    item->setData(Qt::UserRole, Q(name));
    item->setToolTip(Q(name));
    sides_.cards.push_back({name, Badge::None});
    return true;
}

// Reads the folder only while the list is empty; later calls keep the cards and bring just the
// previews, sides and buttons up to date with the printer settings. Runs when the form fills the
// panel and again after the preferences were changed.
void SampleCardPanel::Fill_PrintSampleCard() {
    if (lstCards->count() == 0) {
        sides_.cards.clear();
        // With an error code the iterator does not throw when the folder cannot be opened; the
        // list just stays empty.
        std::error_code ec;
        // The directory's own order, as the system's search gives it.
        for (const auto& e :
             std::filesystem::directory_iterator(NativePath(form_->libraryFolder), ec)) {
            const std::u16string name = e.path().filename().u16string();
            if (IsBmpName(name) && e.is_regular_file(ec))
                AddItem(name);
        }
        // The handler would run Select and Sync halfway through the fill, so it is kept out and
        // sides_ is told directly.
        const QSignalBlocker block(lstCards);
        lstCards->clearSelection();
        sides_.Select(-1);
    }
    // Needed before Sync, which draws the previews in this orientation.
    portrait_ = Portrait(form_->devmode);
    // Forgetting the names shown makes Sync draw the previews again even for the same cards, since
    // the orientation may have changed. The boxes are cleared as well because Sync skips a side
    // whose name is empty both before and after.
    shownFront_.clear();
    shownBack_.clear();
    PrintPreviewFront->clear();
    PrintPreviewBack->clear();
    sides_.Reload(PrintSideOf(form_->devmode));
    btnReprintLast->setEnabled(ReprintAvailable(form_));
    Sync();
}

// Only draws; the bitmap remains the caller's to free.
void SampleCardPanel::CreatePreviewImage(HBITMAP bitmap, bool front) {
    QLabel* box = front ? PrintPreviewFront : PrintPreviewBack;
    box->setPixmap(QPixmap::fromImage(PreviewOfCard(bitmap, portrait_)));
}

// Copies the state of sides_ to the widgets, one way only. A handler that changes sides_ ends with
// it. The signals are blocked because setting the boxes would otherwise call the handlers again
// and change sides_ in the middle of the copy.
void SampleCardPanel::Sync() {
    const QSignalBlocker a(chkSetAsFront), b(chkSetAsBack), c(lstCards);
    for (int i = 0; i < lstCards->count() && i < static_cast<int>(sides_.cards.size()); ++i) {
        QListWidgetItem* item = lstCards->item(i);
        const Badge badge = sides_.BadgeOf(i);
        item->setData(kTagRole, BadgeTag(badge));
        item->setData(kBadgeRole, BadgePicture(badge));
    }
    chkSetAsFront->setChecked(sides_.frontChecked);
    chkSetAsBack->setChecked(sides_.backChecked);
    chkSetAsFront->setEnabled(sides_.sideControlsEnabled);
    chkSetAsBack->setEnabled(sides_.sideControlsEnabled);
    btnRemoveCard->setEnabled(sides_.sideControlsEnabled);
    btnPrintCard->setEnabled(sides_.printEnabled);
    // Loads a card only when the name for that side differs from the one shown last, so an
    // ordinary click does not read files again.
    auto show = [this](bool front, const std::u16string& name, std::u16string& shown) {
        if (name == shown)
            return;
        // Noted before loading, so a card that fails is not tried again on each Sync.
        shown = name;
        QLabel* box = front ? PrintPreviewFront : PrintPreviewBack;
        if (name.empty()) {
            box->clear();
            return;
        }
        HBITMAP bitmap = LoadCard(name);
        if (!bitmap) {
            box->clear();  // a card that cannot be loaded keeps its badge without a preview
            return;
        }
        CreatePreviewImage(bitmap, front);
        DeleteObject(bitmap);
    };
    show(true, sides_.frontPreview, shownFront_);
    show(false, sides_.backPreview, shownBack_);
    // 1 shows the front controls, 2 the back ones and 3 both; 0 leaves the visibility as it was.
    const int side = sides_.side;
    if (side != 0) {
        const bool front = side == 1 || side == 3, back = side == 2 || side == 3;
        chkSetAsFront->setVisible(front);
        PrintPreviewFront->setVisible(front);
        chkSetAsBack->setVisible(back);
        PrintPreviewBack->setVisible(back);
    }
}

// Hands sides_ the row of the selected card, or -1 when nothing is selected.
void SampleCardPanel::lstCards_ItemSelectionChanged() {
    const auto selected = lstCards->selectedItems();
    sides_.Select(selected.isEmpty() ? -1 : lstCards->row(selected.front()));
    Sync();
}

void SampleCardPanel::chkSetAsFront_CheckedChanged(bool checked) {
    sides_.frontChecked = checked;  // the user's own change stays unless a step undoes it
    if (checked)
        sides_.SetAsFront();
    else
        sides_.UncheckFront();
    Sync();
}

// Works as for the front: the new state is recorded, the step may override it, and Sync sets the
// box to the outcome.
void SampleCardPanel::chkSetAsBack_CheckedChanged(bool checked) {
    sides_.backChecked = checked;
    if (checked)
        sides_.SetAsBack();
    else
        sides_.UncheckBack();
    Sync();
}

// Copies the chosen bitmap into the library folder under its own name, then lists it. The checks
// run before the target is opened, so a cancelled dialog, an empty file or a refused replacement
// leaves the library untouched.
void SampleCardPanel::btnAddCard_Click() {
    form_->ofn = {};
    static const char16_t kFilter[] = u"BMP\0*.bmp*\0";
    form_->ofn.lpstrFilter = kFilter;
    // The print-file panel's box names where its files were last taken from.
    std::u16string initial;
    // Found by its object name alone: if that name changes in the other panel, the dialog just
    // gets an empty starting folder.
    if (auto* box = form_->findChild<QLineEdit*>("txtPrnFile"))
        initial = U(box->text());
    form_->ofn.lpstrInitialDir = initial.c_str();
    form_->OpenKWXDialog();
    if (!form_->bDialogOK)
        return;
    const std::u16string chosen = form_->szOpenFile;
    HANDLE in = CreateFileW(chosen.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        form_->KWXMessageBox(210, MB_ICONERROR);
        return;
    }
    // Closes the source on each of the returns below.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closeIn{in};
    LARGE_INTEGER size{};
    // An empty file, or one whose size cannot be told, ends the step without a message.
    if (!GetFileSizeEx(in, &size) || size.QuadPart == 0)
        return;
    const auto slash = chosen.rfind(u'\\');
    if (slash == std::u16string::npos) {
        form_->KWXMessageBox(211, MB_ICONERROR);
        return;
    }
    const std::u16string name = chosen.substr(slash + 1);
    // The part from the last backslash on keeps that backslash, so it joins the folder directly:
    // "C:\pics\a.bmp" adds "\a.bmp", while name is "a.bmp".
    const std::u16string target = form_->libraryFolder + chosen.substr(slash);
    // A card picked from the library itself is turned down here, before the file being read would
    // be opened for writing too.
    if (target == chosen) {
        form_->KWXMessageBox(34, MB_ICONERROR);
        return;
    }
    std::error_code ec;
    const std::filesystem::path native = NativePath(target);
    // Asked before the target is opened, because afterwards the file would exist in either case.
    const bool replacing = std::filesystem::exists(native, ec);
    if (replacing && form_->KWXMessageBox(33, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const int out = OpenToolboxFile(native, OpenMode::Replace, ToolboxDescriptor().descriptor());
    if (out < 0) {
        form_->KWXMessageBox(211, MB_ICONERROR);
        return;
    }
    std::vector<std::uint8_t> piece(kCopyPiece);
    bool copied = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, piece.data(), kCopyPiece, &got, nullptr)) {
            copied = false;
            break;
        }
        // A read that succeeds with no bytes marks the end of the file.
        if (got == 0)
            break;
        for (DWORD done = 0; done < got;) {
            // write may take fewer bytes than offered: if 4096 of 10240 go through, the next turn
            // offers the remaining 6144.
            const ssize_t n = ::write(out, piece.data() + done, got - done);
            if (n <= 0) {
                copied = false;
                break;
            }
            done += static_cast<DWORD>(n);
        }
        if (!copied)
            break;
    }
    ::close(out);
    if (replacing) {
        // The item is there already; a preview of it is made anew.
        if (name == shownFront_)
            shownFront_.clear();
        if (name == shownBack_)
            shownBack_.clear();
        Sync();
        return;
    }
    // For a new card, a broken copy or a file that does not load as a bitmap is deleted again, so
    // no file stays behind without an item.
    if (!copied || !AddItem(name)) {
        std::filesystem::remove(native, ec);
        form_->KWXMessageBox(211, MB_ICONERROR);
    }
    Sync();
}

// Takes the active card out of sides_, then out of the list, then deletes its file. Index and name
// are fetched first because both are read from sides_, which RemoveActive changes.
void SampleCardPanel::btnRemoveCard_Click() {
    const int index = sides_.active;
    if (index < 0 || index >= lstCards->count()) {
        form_->KWXMessageBox(206, MB_ICONINFORMATION);
        sides_.RemoveActive();  // only brings the print button in line
        Sync();
        return;
    }
    const std::u16string name = sides_.cards[static_cast<std::size_t>(index)].name;
    sides_.RemoveActive();
    {
        // Taking out the selected row would report a new selection while the removal is still
        // under way.
        const QSignalBlocker block(lstCards);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete lstCards->takeItem(index);
        lstCards->clearSelection();
    }
    const std::u16string path = LibraryPath(name);
    DeleteFileW(path.c_str());  // a failure is ignored
    form_->KWXMessageBox(205, MB_ICONINFORMATION);
    Sync();
}

// Finds the names by their badges. A card marked for both sides fills both names, and a side
// without a card is passed on as an empty name.
void SampleCardPanel::btnPrintCard_Click() {
    std::u16string front, back;
    for (const auto& c : sides_.cards) {
        if (c.badge == Badge::Front || c.badge == Badge::FrontBack)
            front = c.name;
        if (c.badge == Badge::Back || c.badge == Badge::FrontBack)
            back = c.name;
    }
    PrintSampleCard(form_, front, back);
}

void SampleCardPanel::btnPrintDefaultTestCard_Click() {
    PrintConfigurationTestCard(form_);
}

void SampleCardPanel::btnReprintLast_Click() {
    ReprintLastCard(form_);
}

void SampleCardPanel::btnPrintPreferences_Click() {
    // Only a result of 1 refreshes the panel. With cards already listed, this takes up the new
    // orientation and print side without reading the folder again.
    if (OpenPrintingPreferences(form_) == 1)
        Fill_PrintSampleCard();
}

// The panel is a child of the form, which deletes it; the callback only borrows the pointer.
void InstallSampleCardPanel(Form1* form) {
    auto* panel = new SampleCardPanel(form);
    form->SetFill(MenuIndex(u"Print Sample Card"), [panel] { panel->Fill_PrintSampleCard(); });
}

}  // namespace toolbox
