// The "Media" panel: ribbon, transfer film and laminates with their sizes, filled once.
#include <cstring>

#include "base/codepage.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"

namespace toolbox {

namespace {

// Row names are the prefix plus a fixed ending, so "lblRibbon" gives "lblRibbonType" and
// "lblRibbonInitialSize". Sizes and the laminate lambda build the same names, so the endings must
// agree. The type and description arguments are only the texts shown until the first fill.
void MediaGroup(InfoGroup& g, std::map<std::string, QLabel*>* labels, const std::string& p,
                const char16_t* type, const char16_t* description, const char16_t* initial,
                const char16_t* remaining) {
    g.Row(labels, (p + "Type").c_str(), u"Type", type);
    g.Row(labels, (p + "Description").c_str(), u"Description", description);
    g.Row(labels, (p + "InitialSize").c_str(), initial);
    g.Row(labels, (p + "Remaining").c_str(), remaining);
    // The part number row is created and hidden at once, so its label exists under its name
    // without being seen.
    g.Row(labels, (p + "PartNumber").c_str(), u"Part number")->hide();
    // The caption is a widget of its own, found by its object name, such as
    // "caplblRibbonPartNumber". The result is used directly, so the "cap" prefix must match the
    // name Row gives the caption.
    g.box->findChild<QLabel*>(QString::fromStdString("cap" + p + "PartNumber"))->hide();
}

}  // namespace

MediaPanel::MediaPanel(Form1* form) : InfoPanel(form, u"Media") {
    panel_->setTitle("Media ");
    InfoGroup ribbon(panel_, "grpRibbon", "Ribbon Details", {8, 24, 250, 130}, 110);
    MediaGroup(ribbon, &labels_, "lblRibbon", u"101", u"YMCKK", u"Initial size",
               u"Images remaining");
    InfoGroup film(panel_, "grpFilm", "Transfer Film Details", {264, 24, 250, 130}, 110);
    MediaGroup(film, &labels_, "lblFilm", u"104", u"Standard", u"Initial size",
               u"Images remaining");
    InfoGroup top(panel_, "grpTopLaminate", "Top Laminate Details", {8, 160, 250, 130}, 110);
    MediaGroup(top, &labels_, "lblTop", u"1", u"Standard", u"Initial Size", u"Images Remaining");
    InfoGroup bottom(panel_, "grpBottomLaminate", "Bottom Laminate Details", {264, 160, 250, 130},
                     110);
    MediaGroup(bottom, &labels_, "lblBottom", u"1", u"Standard", u"Initial Size",
               u"Images Remaining");
    // The InfoGroup objects end with the constructor; the box pointers are kept so that
    // Fill_MediaInfo can enable or disable both laminate groups.
    grpTopLaminate = top.box;
    grpBottomLaminate = bottom.box;
}

// Note the order of arguments: ImagesRemainingText takes the remaining count first and the initial
// size second, the reverse of this method.
void MediaPanel::Sizes(const char* prefix, std::int32_t initial, std::int32_t remaining) {
    const std::string p(prefix);
    Set(p + "InitialSize", InitialSizeText(initial));
    Set(p + "Remaining", ImagesRemainingText(remaining, initial));
}

void MediaPanel::Fill_MediaInfo() {
    Form1& f = *form_;
    // Starting from a zeroed record makes an unreachable printer look the same as one that reports
    // zeros.
    MediaStatus media{};
    if (PrinterReachable(f, ReachRow::Media)) {
        // The result is not judged: a failed read shows the zeroed record.
        Bridge().QVWGetMediaStatus(f.printerName.c_str(), &media);
    }
    Set("lblRibbonType", IntText(media.ribbon.type));
    // The ribbon description comes from the cached configuration, while type and sizes come from
    // the media record just read.
    Set("lblRibbonDescription", RibbonKindText(f.config.ribbon.ribbon_kind));
    Sizes("lblRibbon", media.ribbon.initial_size, media.ribbon.panels_remaining);
    Set("lblFilmType", IntText(media.film.type));
    Sizes("lblFilm", media.film.initial_size, media.film.panels_remaining);

    // Both groups are disabled before the capabilities are looked at, so each early return below
    // leaves them disabled.
    grpTopLaminate->setEnabled(false);
    grpBottomLaminate->setEnabled(false);
    if (!f.caps)
        return;
    std::uint32_t laminator = 0;
    std::int32_t type = 0;
    const char* base = reinterpret_cast<const char*>(f.caps);
    // Copying the bytes at the field's offset gives a plain integer whatever the declared type or
    // alignment of the field.
    std::memcpy(&laminator, base + offsetof(_Capabilities, laminator), sizeof laminator);
    std::memcpy(&type, base + offsetof(_Capabilities, laminator_type), sizeof type);
    if (laminator != 1)
        return;
    // Type 0 means no laminate is loaded: the type reads "None" and the other rows are blanked, so
    // nothing from an earlier laminate stays visible.
    auto laminate = [this](const char* prefix, const _MediaStatusInfo& info) {
        const std::string p(prefix);
        if (info.type == 0) {
            Set(p + "Type", u"None");
            Set(p + "Description", u"");
            Set(p + "InitialSize", u"");
            Set(p + "Remaining", u"");
            return;
        }
        Set(p + "Type", IntText(info.type));
        // The description may fill its 32 bytes without a terminating zero, so the length is
        // bounded before the string is built.
        Set(p + "Description",
            corvix::AnsiToUtf16(std::string(info.description, strnlen(info.description, 32))));
        Sizes(prefix, info.initial_size, info.panels_remaining);
    };
    // Type 1 enables only the top group and type 2 enables both. With another value both stay
    // disabled, even though a laminator is present.
    if (type == 1 || type == 2) {
        grpTopLaminate->setEnabled(true);
        laminate("lblTop", media.top_laminate);
    }
    if (type == 2) {
        grpBottomLaminate->setEnabled(true);
        laminate("lblBottom", media.bottom_laminate);
    }
}

}  // namespace toolbox
