// The "Print Sample Card" panel opened from the menu: the library list with its badges, the
// previews, Add and Remove, and printing on the simulated printer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "base/codepage.h"
#include "base/module.h"
#include "harness.h"
#include "res/resource.h"
#include "sample_fixture.h"
#include "toolbox/form1.h"
#include "toolbox/panel_samplecard.h"
#include "toolbox/samplecard.h"
#include "toolbox/status_dialog.h"
#include "toolbox/widgets.h"
#include "ui/uihost.h"

namespace toolboxtest {
namespace {

using toolbox::SampleCardPanel;

// A small 24-bit BMP of one colour.
void WriteSolidBmp(const fs::path& path, int w, int h, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b) {
    // A BMP row is padded to a multiple of four bytes. A width of 120 needs 360 bytes and gets no
    // padding, while a width of 5 needs 15 and gets 16.
    const int row = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<DWORD>(row * h);
    fh.bfType = 0x4D42;
    // The pixels start right behind the two headers, because a 24-bit image carries no colour
    // table.
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    std::vector<std::uint8_t> pixels(ih.biSizeImage, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The index uses the padded `row`, not `3 * w`, so each line starts where a BMP reader
            // looks for it. Within a pixel the order is blue, green, red.
            std::uint8_t* p = pixels.data() + y * row + 3 * x;
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    f.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
}

// Opens the real main window on the panel and works its widgets directly. What a user would answer
// in a dialog or message box comes from `Script`, which has to be set before the call that shows
// it.
class SamplePanel : public SamplePrint {
protected:
    // Slow enough for the Status dialog to see the printer print.
    std::string Profile() const override { return "slow"; }
    // The sink set by `RecordMessages` captures `this`, so it is taken away before the fixture is
    // destroyed.
    void TearDown() override {
        corvix::ui::SetTraceSink(nullptr);
        Script("");
    }

    // The main window on the panel, the queue printing `side`.
    std::unique_ptr<toolbox::Form1> Open(int side, bool portrait = false) {
        // Set before `Form1_Load`, so that a SearchPrinter form shown while loading is closed
        // without a user.
        Script("form SearchPrinter: close\n");
        auto form = std::make_unique<toolbox::Form1>(u"");
        EXPECT_TRUE(form->Form1_Load());
        // Keeps sensor ticks out of the tests, some of which run an event loop while a dialog is
        // open.
        form->tmrSensor->stop();
        // The DEVMODE and the library folder are in place before the item click below, because the
        // panel is filled from the form at that moment.
        form->devmode = SetUpQueue(side);
        if (portrait) {
            // 1 is portrait in `dmOrientation`. It is copied in at the field's offset, since
            // `devmode` is a plain buffer and not a `DEVMODEW`.
            const short one = 1;
            std::memcpy(form->devmode.data() + offsetof(DEVMODEW, dmOrientation), &one, sizeof one);
        }
        form->libraryFolder = corvix::ToWindowsPath(library_);
        form->Explorer_ItemClick("Print Sample Card");
        return form;
    }
    // Finds the panel by its object name. The result is null when there is none, which the tests
    // assert against before using it.
    static SampleCardPanel* PanelOf(toolbox::Form1& form) {
        return form.findChild<SampleCardPanel*>("SampleCardPanel");
    }
    // Selects exactly one card, as a click in the list would. A failed assertion here leaves only
    // this helper, and the calling test runs on.
    static void Choose(SampleCardPanel* panel, const QString& name) {
        const auto found = panel->lstCards->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        panel->lstCards->clearSelection();
        found.front()->setSelected(true);
    }
    // The badge's name as kept in the item. "?" means that the item is missing or listed twice,
    // which keeps that case apart from "", a card without a badge.
    static QString Tag(SampleCardPanel* panel, const QString& name) {
        const auto found = panel->lstCards->findItems(name, Qt::MatchExactly);
        return found.size() == 1 ? found.front()->data(Qt::UserRole + 1).toString() : "?";
    }
    // The badge's picture, kept in the item one role after its name. A missing or doubled item
    // gives a null image.
    static QImage BadgeOf(SampleCardPanel* panel, const QString& name) {
        const auto found = panel->lstCards->findItems(name, Qt::MatchExactly);
        return found.size() == 1 ? found.front()->data(Qt::UserRole + 2).value<QImage>() : QImage();
    }
    // The messages shown from now on.
    void RecordMessages() {
        // The prefix "message box: " is 13 characters long, so `substr(13)` leaves just the
        // message. Other trace lines are dropped.
        corvix::ui::SetTraceSink([this](const std::string& line) {
            if (line.rfind("message box: ", 0) == 0)
                shown_.push_back(line.substr(13));
        });
    }
    std::vector<std::string> shown_;
};

// Loads one of the program's bitmaps as the expected badge. The handle is deleted only after the
// image has been made from it.
QImage Resource(int id) {
    HBITMAP b = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(static_cast<WORD>(id)));
    QImage image = toolbox::ImageOfBitmap(b);
    if (b)
        DeleteObject(b);
    return image;
}

// Gives each of the two cards one side and follows the result through the registry values, badges
// and previews to the printed job.
TEST_F(SamplePanel, SidesChosenInTheListPrintOneCard) {
    auto form = Open(3);
    SampleCardPanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->lstCards->count(), 2);
    // No card is chosen and no side is remembered yet, so there is nothing to print or to mark.
    EXPECT_FALSE(panel->btnPrintCard->isEnabled());
    EXPECT_FALSE(panel->chkSetAsFront->isEnabled());

    Choose(panel, "front.bmp");
    ASSERT_TRUE(panel->chkSetAsFront->isEnabled());
    // `setChecked` signals the change as a user's click would, so the panel's handler runs and
    // writes the value.
    panel->chkSetAsFront->setChecked(true);
    Choose(panel, "back.bmp");
    EXPECT_FALSE(panel->chkSetAsFront->isChecked());  // follows the new card's badge
    panel->chkSetAsBack->setChecked(true);
    EXPECT_TRUE(panel->btnPrintCard->isEnabled());
    toolbox::RegistrySideValues values;
    EXPECT_EQ(values.Read(u"FrontSide"), u"front.bmp");
    EXPECT_EQ(values.Read(u"BackSide"), u"back.bmp");
    EXPECT_EQ(Tag(panel, "front.bmp"), "Front");
    EXPECT_EQ(Tag(panel, "back.bmp"), "Back");
    // The badges are the program's bitmaps of 111 x 131.
    const QImage front = Resource(toolbox::kBadgeFront), back = Resource(toolbox::kBadgeBack);
    // The size is asserted before the badges are compared, because two images that both failed to
    // load would be null and equal.
    ASSERT_EQ(front.size(), QSize(111, 131));
    EXPECT_EQ(BadgeOf(panel, "front.bmp"), front);
    EXPECT_EQ(BadgeOf(panel, "back.bmp"), back);
    EXPECT_NE(front, back);
    // The previews: the whole card on a 1024 x 648 picture.
    ASSERT_EQ(panel->PrintPreviewFront->pixmap().size(), QSize(1024, 648));
    ASSERT_EQ(panel->PrintPreviewBack->pixmap().size(), QSize(1024, 648));
    const QImage fp = panel->PrintPreviewFront->pixmap().toImage();
    EXPECT_EQ(QColor(fp.pixel(400, 10)).red(), 200);  // the colour bands' red
    const QImage bp = panel->PrintPreviewBack->pixmap().toImage();
    // The mask drops the alpha byte, so only the colour is compared.
    EXPECT_EQ(bp.pixel(10, 10) & 0xFFFFFF, 0u);           // the black half
    EXPECT_EQ(bp.pixel(1000, 10) & 0xFFFFFF, 0xFFFFFFu);  // the white half
    // Without a selection the reference picture shows the badges and no highlight.
    panel->lstCards->clearSelection();
    ExpectLooksLike(panel->panel(), "sample_panel_badges");

    // Printing: one job, one card of both sides, the dialog's result 0 after it saw printing.
    toolbox::SetTimeScale(0.05);
    Script("form Status: wait 1\n");
    // The closer exists before the click, since the dialog opens and ends within it. The checks
    // right after the click read a finished dialog.
    StatusCloser closer;
    panel->btnPrintCard->click();
    EXPECT_TRUE(closer.seen());
    EXPECT_EQ(closer.text(), "Completed");
    EXPECT_EQ(closer.result(), 0);
    const auto cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string xml = Read(cards[0] / "job.xml");
    // The first and the last "<side " differ only if there are at least two. One side gives the
    // same position twice, and none gives `npos` twice.
    EXPECT_NE(xml.find("<side "), xml.rfind("<side ")) << xml;  // two sides
}

// Both boxes checked on one card merge into a single value: "FrontBackSide" takes the name and the
// two separate values become empty. Unchecking one box splits it again.
TEST_F(SamplePanel, FrontAndBackMakeOneFrontBackCard) {
    auto form = Open(3);
    SampleCardPanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    toolbox::RegistrySideValues values;
    Choose(panel, "front.bmp");
    panel->chkSetAsFront->setChecked(true);
    panel->chkSetAsBack->setChecked(true);
    EXPECT_EQ(Tag(panel, "front.bmp"), "FrontBack");
    EXPECT_EQ(BadgeOf(panel, "front.bmp"), Resource(toolbox::kBadgeFrontBack));
    EXPECT_EQ(values.Read(u"FrontSide"), u"");
    EXPECT_EQ(values.Read(u"BackSide"), u"");
    EXPECT_EQ(values.Read(u"FrontBackSide"), u"front.bmp");
    EXPECT_FALSE(panel->PrintPreviewFront->pixmap().isNull());
    EXPECT_FALSE(panel->PrintPreviewBack->pixmap().isNull());
    // Unchecking its front leaves a Back card.
    panel->chkSetAsFront->setChecked(false);
    EXPECT_EQ(Tag(panel, "front.bmp"), "Back");
    EXPECT_EQ(values.Read(u"BackSide"), u"front.bmp");
    EXPECT_EQ(values.Read(u"FrontBackSide"), u"");
    // Only the front preview goes, as the card still holds the back.
    EXPECT_TRUE(panel->PrintPreviewFront->pixmap().isNull());

    // Shown again: the badges come back from the values.
    form->Explorer_ItemClick("Printer");
    form->Explorer_ItemClick("Print Sample Card");
    EXPECT_EQ(Tag(panel, "front.bmp"), "Back");
    EXPECT_EQ(Tag(panel, "back.bmp"), "");
    EXPECT_TRUE(panel->chkSetAsBack->isChecked());
    EXPECT_TRUE(panel->btnPrintCard->isEnabled());
}

// Print side 1 shows the front controls, 2 the back controls and 3 both.
TEST_F(SamplePanel, SideControlsFollowThePrintSide) {
    const struct {
        int side;
        bool front, back;
    } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        auto form = Open(c.side);
        SampleCardPanel* panel = PanelOf(*form);
        ASSERT_NE(panel, nullptr);
        // `isVisible` is true only if the parents are shown too, so the window has to be shown
        // before the checks.
        form->show();
        EXPECT_EQ(panel->chkSetAsFront->isVisible(), c.front);
        EXPECT_EQ(panel->PrintPreviewFront->isVisible(), c.front);
        EXPECT_EQ(panel->chkSetAsBack->isVisible(), c.back);
        EXPECT_EQ(panel->PrintPreviewBack->isVisible(), c.back);
        form->close();
    }
}

// A portrait DEVMODE: the 648 x 1024 picture turned by 270 degrees, so a small card at its top
// left shows at the bottom left.
TEST_F(SamplePanel, PortraitPreviewIsTurned) {
    // Much smaller than the 1024 x 648 preview, so it fills one corner only and the rest stays
    // white. The corner it lands in tells how the picture was turned.
    WriteSolidBmp(library_ / "small.bmp", 300, 200, 255, 0, 0);
    toolbox::RegistrySideValues values;
    // Written before the panel opens, so the badge comes from the remembered value and no card has
    // to be chosen.
    values.Write(u"FrontSide", u"small.bmp");
    for (bool portrait : {false, true}) {
        SCOPED_TRACE(portrait);
        auto form = Open(3, portrait);
        SampleCardPanel* panel = PanelOf(*form);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(Tag(panel, "small.bmp"), "Front");
        const QImage p = panel->PrintPreviewFront->pixmap().toImage();
        ASSERT_EQ(p.size(), QSize(1024, 648));
        const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
        if (!portrait) {
            // Unturned, the card covers x 0 to 299 and y 0 to 199. The first two points lie just
            // inside opposite corners, the third far below.
            EXPECT_EQ(p.pixel(5, 5), red);
            EXPECT_EQ(p.pixel(295, 195), red);
            EXPECT_EQ(p.pixel(5, 640), white);
        } else {
            EXPECT_EQ(p.pixel(5, 5), white);
            EXPECT_EQ(p.pixel(5, 640), red);
            // The turn takes a point (x, y) to (y, 647 - x). The card therefore covers x 0 to 199
            // and y 348 to 647, and its point (299, 195) lands here at (195, 348). The two white
            // points below lie just past the right and the upper edge.
            EXPECT_EQ(p.pixel(195, 648 - 300), red);
            EXPECT_EQ(p.pixel(205, 640), white);
            EXPECT_EQ(p.pixel(5, 648 - 305), white);
        }
    }
    values.Write(u"FrontSide", u"");
}

// Runs the Add button through seven file choices and then Remove. The messages are collected along
// the way and compared as one list at the end.
TEST_F(SamplePanel, AddAndRemove) {
    const fs::path outside = rig_.root() / "drive_c" / "cards";
    fs::create_directories(outside);
    // Larger than three pieces of the copy.
    WriteSolidBmp(outside / "green.bmp", 120, 100, 0, 200, 0);
    // 120 x 100 pixels of three bytes make 36000 bytes besides the headers, against 30720 for
    // three pieces.
    ASSERT_GT(fs::file_size(outside / "green.bmp"), 3u * 10240u);
    std::ofstream(outside / "empty.bmp");
    std::ofstream(outside / "nopicture.bmp") << "not a picture";
    const std::string win = "C:\\cards\\";
    auto form = Open(3);
    SampleCardPanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    // Each Add click takes the next file line and each message box the next message line, so the
    // order matters. Button 1 is OK, 6 Yes and 7 No. The missing file and "front.bmp" use the
    // first two answers, so No and Yes meet the two replace questions. A message for the empty
    // file would shift them.
    Script("file open: choose " + win + "green.bmp\n" +                           // added
           "file open: choose " + win + "missing.bmp\n" +                         // 210
           "file open: choose " + win + "empty.bmp\n" +                           // silent
           "file open: choose " + corvix::Utf16ToUtf8(Win("front.bmp")) + "\n" +  // 34
           "file open: choose " + win + "green.bmp\n" +                           // 33, No
           "file open: choose " + win + "green.bmp\n" +                           // 33, Yes
           "file open: choose " + win + "nopicture.bmp\n" +                       // 211
           "message *: press 1\nmessage *: press 1\nmessage *: press 7\n"
           "message *: press 6\nmessage *: press 1\n"
           "message *: press 1\nmessage *: press 1\nmessage *: press 1\n");
    RecordMessages();
    // The four clicks are the new card, the missing file, the empty file and the library's own
    // file. Only the first adds an item, which makes 2 + 1 = 3.
    for (int i = 0; i < 4; ++i)
        panel->btnAddCard->click();
    EXPECT_EQ(panel->lstCards->count(), 3);
    ASSERT_EQ(panel->lstCards->findItems("green.bmp", Qt::MatchExactly).size(), 1);
    EXPECT_EQ(Read(library_ / "green.bmp"), Read(outside / "green.bmp"));
    // Made with the toolbox's descriptor: everyone of the machine may read and write it.
    struct stat st {};
    ASSERT_EQ(::stat((library_ / "green.bmp").c_str(), &st), 0);
    // 0066 is read and write for group and others. A file made under a usual umask of 022 would
    // lack the write bits and fail here.
    EXPECT_EQ(st.st_mode & 0066, 0066u);
    EXPECT_FALSE(fs::exists(library_ / "empty.bmp"));
    // Replacing: No keeps the library's file, Yes takes the new one; no second item.
    WriteSolidBmp(outside / "green.bmp", 120, 100, 0, 0, 200);
    panel->btnAddCard->click();
    EXPECT_NE(Read(library_ / "green.bmp"), Read(outside / "green.bmp"));
    panel->btnAddCard->click();
    EXPECT_EQ(Read(library_ / "green.bmp"), Read(outside / "green.bmp"));
    panel->btnAddCard->click();
    // The refused file must not be left behind in the library, nor may it gain an item.
    EXPECT_FALSE(fs::exists(library_ / "nopicture.bmp"));
    EXPECT_EQ(panel->lstCards->count(), 3);

    // Remove: nothing chosen, then a Front Back card; "FrontBackSide" stays.
    panel->lstCards->clearSelection();
    // Enabled by hand, because `click()` does nothing on a disabled button. This reaches the
    // handler with no card chosen.
    panel->btnRemoveCard->setEnabled(true);
    panel->btnRemoveCard->click();
    Choose(panel, "green.bmp");
    panel->chkSetAsFront->setChecked(true);
    panel->chkSetAsBack->setChecked(true);
    panel->btnRemoveCard->click();
    EXPECT_EQ(panel->lstCards->count(), 2);
    EXPECT_FALSE(fs::exists(library_ / "green.bmp"));
    toolbox::RegistrySideValues values;
    EXPECT_EQ(values.Read(u"FrontBackSide"), u"green.bmp");
    EXPECT_TRUE(panel->PrintPreviewFront->pixmap().isNull());
    EXPECT_TRUE(panel->PrintPreviewBack->pixmap().isNull());
    EXPECT_FALSE(panel->btnPrintCard->isEnabled());
    // Comparing the whole list also proves the silent cases: neither the first Add nor the empty
    // file has an entry.
    EXPECT_EQ(shown_, (std::vector<std::string>{
                          "Failed to open File.", "Selected card is already available in library.",
                          "File already exists. Do you want to replace with new file?",
                          "File already exists. Do you want to replace with new file?",
                          "Failed to add the card.", "Please select an item to remove.",
                          "Card has been removed successfully."}));
    // Removing the card left this value behind, so the test empties it itself.
    values.Write(u"FrontBackSide", u"");
}

// A card whose file went bad after it was listed keeps its badge, without a preview and
// without its value.
TEST_F(SamplePanel, UnreadableCardKeepsItsBadge) {
    auto form = Open(3);
    SampleCardPanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    // Overwritten after `Open`, so the item is already listed and the failure comes only when the
    // preview is loaded.
    std::ofstream(library_ / "front.bmp", std::ios::trunc) << "gone";
    Choose(panel, "front.bmp");
    panel->chkSetAsFront->setChecked(true);
    EXPECT_EQ(Tag(panel, "front.bmp"), "Front");
    EXPECT_TRUE(panel->PrintPreviewFront->pixmap().isNull());
    // Printing is offered on the strength of the badge, even though the value read below stays
    // empty.
    EXPECT_TRUE(panel->btnPrintCard->isEnabled());
    toolbox::RegistrySideValues values;
    EXPECT_EQ(values.Read(u"FrontSide"), u"");
}

// Reprint Last Card from the panel: offered for a printer that keeps its last print, and the
// command reaches the printer.
TEST_F(SamplePanel, ReprintFromThePanel) {
    auto form = Open(3);
    SampleCardPanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->btnReprintLast->isEnabled());
    Script("message *: press 1\n");
    RecordMessages();
    // The log's length before the click, so that the search below sees only what this command
    // added.
    const std::size_t from = printer_->LogSize();
    panel->btnReprintLast->click();
    EXPECT_EQ(shown_, std::vector<std::string>{"Command sent to printer successfully."});
    const auto log = printer_->sim->log();
    EXPECT_TRUE(std::any_of(
        log.begin() + static_cast<std::ptrdiff_t>(from), log.end(),
        [](const std::string& l) { return l.find("Reprint Last") != std::string::npos; }));
    // The lock variant: not offered when the panel is shown again.
    std::snprintf(form->identity.oem_country, sizeof form->identity.oem_country, "xi");
    // The button is set while the panel is filled, so the changed identity shows only after this
    // call.
    panel->Fill_PrintSampleCard();
    EXPECT_FALSE(panel->btnReprintLast->isEnabled());
}

// The files go before the panel opens. With nothing to choose, each of the buttons and boxes
// checked here is off.
TEST_F(SamplePanel, EmptyLibrary) {
    fs::remove(library_ / "front.bmp");
    fs::remove(library_ / "back.bmp");
    auto form = Open(3);
    SampleCardPanel* panel = PanelOf(*form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->lstCards->count(), 0);
    EXPECT_FALSE(panel->chkSetAsFront->isEnabled());
    EXPECT_FALSE(panel->chkSetAsBack->isEnabled());
    EXPECT_FALSE(panel->btnRemoveCard->isEnabled());
    EXPECT_FALSE(panel->btnPrintCard->isEnabled());
}

}  // namespace
}  // namespace toolboxtest
