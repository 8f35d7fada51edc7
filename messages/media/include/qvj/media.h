// The media catalogue: the printer's card types, films, ribbons and laminates. The library
// alone allocates and frees a catalogue and its entries; callers read the lists in place.
//
//   _QVMediaInfo* media = GetQVMedia();
//   BuildQVMedia(media);
//   CQVMedia().GetMedia(*reply, length, *media);
//   for (const _CardInfo* card : *media->cards) ...
//   DestroyQVMedia(media);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/wintypes.h"
#include "qvj/configuration.h"
#include "xml/dom.h"

namespace Corvix {

// Bits of card_features.
enum : std::uint8_t {
    CARD_FEATURE_MAG_STRIPE = 0x1,
    CARD_FEATURE_CONTACT_ENCODE = 0x2,
    CARD_FEATURE_NON_CONTACT_ENCODE = 0x4,
};

struct _CardInfo {
    std::int32_t type;
    char tarsen_part_number[16];
    char description[64];
    float thickness;
    std::uint8_t coercivity;     // 0 none, 1 low, 2 high
    std::uint8_t card_features;  // CARD_FEATURE_* bits
    _TransferTempInfo transfer_temps;
    _TransferSpeedInfo transfer_speeds;
    _LaminationAdjustmentsNew laminator_adjustments;
    std::int32_t cal_table;
};
static_assert(sizeof(_CardInfo) == 228);
static_assert(offsetof(_CardInfo, tarsen_part_number) == 4);
static_assert(offsetof(_CardInfo, description) == 20);
static_assert(offsetof(_CardInfo, thickness) == 84);
static_assert(offsetof(_CardInfo, coercivity) == 88);
static_assert(offsetof(_CardInfo, card_features) == 89);
static_assert(offsetof(_CardInfo, transfer_temps) == 92);
static_assert(offsetof(_CardInfo, transfer_speeds) == 140);
static_assert(offsetof(_CardInfo, laminator_adjustments) == 188);
static_assert(offsetof(_CardInfo, cal_table) == 224);

struct _MediaRibbonInfo {
    char tarsen_part_number[16];
    char description[64];
};
static_assert(sizeof(_MediaRibbonInfo) == 80);

struct _QVMediaInfo {
    std::vector<_CardInfo*>* cards;
    std::vector<_MediaRibbonInfo*>* films;
    std::vector<_MediaRibbonInfo*>* ribbons;
    std::vector<_MediaRibbonInfo*>* laminates;
};
static_assert(sizeof(_QVMediaInfo) == 32);

// The catalogue's life, exported by plain name for callers that bind the library at run time.
extern "C" {
// A new catalogue with four null lists; null when memory is exhausted.
_QVMediaInfo* GetQVMedia();
// Gives a catalogue from GetQVMedia four new, empty lists.
void BuildQVMedia(_QVMediaInfo* media);
// Frees every entry, the lists and the catalogue itself (a null catalogue is ignored).
void DestroyQVMedia(_QVMediaInfo* media);
}

// Reads a media reply (root media) and appends its entries to a built catalogue.
class CQVMedia {
public:
    CQVMedia();
    ~CQVMedia();
    CQVMedia& operator=(const CQVMedia&) = default;

    // text: NUL-terminated UTF-16; length is not used. 1 when the reply loaded (also without a
    // media root, the lists then unchanged) and its media element had children; else 0.
    int GetMedia(const WCHAR& text, int length, _QVMediaInfo& media);

private:
    int parseMedia(IXMLDOMNode* node, _QVMediaInfo& media);
    int getCardsInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getFilmsInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getRibbonsInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getLaminatesInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getCardInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getFilmInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getRibbonInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getLaminateInfo(IXMLDOMNode* node, _QVMediaInfo& media);
    int getCardInformation(IXMLDOMNode* node, _CardInfo& card);
    int getTransferTemp(IXMLDOMNode* node, _TransferTempInfo& temps);
    int getTransferSpeed(IXMLDOMNode* node, _TransferSpeedInfo& speeds);
    int getLaminationAdjustments(IXMLDOMNode* node, _LaminationAdjustmentsNew& adjustments);
};

// Composes the card part of a catalogue (root media). Holds the document of its last
// composition; copies share it.
class CQVSetMedia {
public:
    CQVSetMedia();
    CQVSetMedia(const CQVSetMedia& other);
    ~CQVSetMedia();
    CQVSetMedia& operator=(const CQVSetMedia& other);

    // cardSelection 1 writes every card, any other value the cards of type 0 and 1.
    // directToCard leaves out the transfer temperatures and speeds. 1 when the text was copied
    // into out (outSize characters, NUL included); 0 with out untouched when a step failed or
    // the text does not fit. Only the cards list is read.
    int SetMedia(const _QVMediaInfo& media, WCHAR* out, int outSize, int cardSelection,
                 bool directToCard);

private:
    int addMedia(const _QVMediaInfo& media, int cardSelection);
    int addCardInfo(IXMLDOMElement* cards, const _CardInfo& card);
    int addCardInformation(IXMLDOMElement* information, const _CardInfo& card);
    int addLaminationAdjustments(IXMLDOMElement* parent,
                                 const _LaminationAdjustmentsNew& adjustments);
    IXMLDOMElementPtr addContainer(IXMLDOMNode* parent, const WCHAR* name);

    IXMLDOMDocumentPtr document;
    bool directToCard;
};

}  // namespace Corvix
