// The "Print Sample Card" panel: the card library as thumbnails with their side badges, the
// side check boxes, the previews and the print buttons, over the side assignment of
// samplecard.h.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QObject>
#include <QPushButton>
#include <string>

#include "gdi/wingdi.h"
#include "toolbox/samplecard.h"

namespace toolbox {

class Form1;

// Bitmap resources of the side badges (111 x 131, caption at the top).
inline constexpr int kBadgeFront = 137;
inline constexpr int kBadgeBack = 140;
inline constexpr int kBadgeFrontBack = 159;

// A bitmap of any depth as 32-bit pixels, drawn by the drawing layer itself.
QImage ImageOfBitmap(HBITMAP bitmap);
// The preview of a card: a white 24-bit bottom-up picture of 1024 x 648 (648 x 1024 when
// `portrait`) with the card at its top left, unscaled and clipped; a portrait picture is
// turned by 270 degrees.
QImage PreviewOfCard(HBITMAP card, bool portrait);

class SampleCardPanel : public QObject {
    Q_OBJECT
public:
    explicit SampleCardPanel(Form1* form);
    void Fill_PrintSampleCard();
    QGroupBox* panel() const { return panel_; }
    const SampleCardSides& sides() const { return sides_; }

    QListWidget* lstCards = nullptr;
    QLabel* PrintPreviewFront = nullptr;
    QLabel* PrintPreviewBack = nullptr;
    QCheckBox* chkSetAsFront = nullptr;
    QCheckBox* chkSetAsBack = nullptr;
    QPushButton* btnAddCard = nullptr;
    QPushButton* btnRemoveCard = nullptr;
    QPushButton* btnPrintPreferences = nullptr;
    QPushButton* btnPrintCard = nullptr;
    QPushButton* btnPrintDefaultTestCard = nullptr;
    QPushButton* btnReprintLast = nullptr;

public slots:
    void lstCards_ItemSelectionChanged();
    void chkSetAsFront_CheckedChanged(bool checked);
    void chkSetAsBack_CheckedChanged(bool checked);
    void btnAddCard_Click();
    void btnRemoveCard_Click();
    void btnPrintCard_Click();
    void btnPrintDefaultTestCard_Click();
    void btnReprintLast_Click();
    void btnPrintPreferences_Click();

private:
    // The card's file in the library folder (a Windows path).
    std::u16string LibraryPath(const std::u16string& name) const;
    // The card's file as LoadImageW gives it from file, at its own size; null when it is
    // no picture.
    HBITMAP LoadCard(const std::u16string& name) const;
    // A list item for the card, false when its file is no picture.
    bool AddItem(const std::u16string& name);
    void CreatePreviewImage(HBITMAP bitmap, bool front);
    // The controls brought in line with the side assignment, without running their handlers.
    void Sync();

    Form1* form_;
    QGroupBox* panel_;
    RegistrySideValues values_;
    SampleCardSides sides_;
    std::u16string shownFront_, shownBack_;  // the cards the previews were made from
    bool portrait_ = false;
};

// Makes the panel and sets its operation on the main window.
void InstallSampleCardPanel(Form1* form);

}  // namespace toolbox
