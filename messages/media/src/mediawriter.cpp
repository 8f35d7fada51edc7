// The media writer: the cards of a catalogue as a media message.
#include <cstring>
#include <string>

#include "qvj/configwriter.h"
#include "qvj/media.h"
#include "qvj/pattern.h"

namespace {

using namespace Corvix;

// A fixed 8-bit field, read no further than its size even without a terminator.
template <std::size_t N>
bool AddText(IXMLDOMDocument* doc, IXMLDOMNode* parent, const WCHAR* name, const char (&text)[N]) {
    // The copy supplies the NUL that a completely filled field lacks: 16 used bytes in a char[16]
    // become a 16-character string with its terminator.
    const std::string bounded(text, strnlen(text, N));
    // The const char& parameter stands for the start of a NUL-terminated text, not for one
    // character, which is why the first character is passed.
    return static_cast<bool>(qvj::CreateElementWithValue(doc, parent, name, *bounded.c_str()));
}

const WCHAR* CoercivityWord(unsigned value) {
    // The reader yields 0 to 2 only; other values are written as the empty text.
    switch (value) {
        case 0:
            return u"none";
        case 1:
            return u"low";
        case 2:
            return u"high";
        default:
            return u"";
    }
}

}  // namespace

namespace Corvix {

CQVSetMedia::CQVSetMedia() : document(nullptr), directToCard(false) {}
// Both objects refer to one document until either composes again; SetMedia then gives that object
// a new document and the other keeps the old one.
CQVSetMedia::CQVSetMedia(const CQVSetMedia& other)
    : document(other.document), directToCard(other.directToCard) {}
CQVSetMedia::~CQVSetMedia() = default;
CQVSetMedia& CQVSetMedia::operator=(const CQVSetMedia& other) {
    document = other.document;
    directToCard = other.directToCard;
    return *this;
}

int CQVSetMedia::SetMedia(const _QVMediaInfo& media, WCHAR* out, int outSize, int cardSelection,
                          bool directToCard_) {
    // COM has to be ready before CreateComposerDocument asks for a document.
    qvj::ComScope com;
    // addCardInfo reads the member, not the parameter, so it must be set before addMedia runs.
    directToCard = directToCard_;
    const int version = qvj::CreateComposerDocument(document);
    // Version 20 is refused although a document was created; composing goes on with 40 or 30.
    if (version == 0 || version == 20) {
        return 0;
    }
    // Goes in before the root element, because an XML declaration is valid only at the very start
    // of a document.
    if (!qvj::AppendXmlDeclaration(document)) {
        return 0;
    }
    if (addMedia(media, cardSelection) != 1) {
        return 0;
    }
    // A text that does not fit is refused with the caller's buffer untouched.
    _bstr_t text = document->Getxml();
    // Tested here because CopyComposedText would empty the buffer on a misfit. A text of 500
    // characters needs an outSize of 501. The sum is made in long long so that adding 1 cannot
    // overflow.
    if (out == nullptr || outSize < 1 || static_cast<long long>(text.length()) + 1 > outSize) {
        return 0;
    }
    return qvj::CopyComposedText(text, out, outSize);
}

// Builds media and cards even when no card qualifies, so an empty list gives a valid message with
// an empty cards element. A failing card stops the loop; the half-built document is then never
// copied out, and the next SetMedia replaces it.
int CQVSetMedia::addMedia(const _QVMediaInfo& media, int cardSelection) {
    IXMLDOMElementPtr root = addContainer(document, u"media");
    if (!root) {
        return 0;
    }
    IXMLDOMElementPtr cards = addContainer(root, u"cards");
    if (!cards) {
        return 0;
    }
    if (media.cards == nullptr) {
        return 1;  // an unbuilt catalogue has no cards to write
    }
    for (const _CardInfo* entry : *media.cards) {
        if (entry == nullptr) {
            continue;
        }
        const _CardInfo card = *entry;
        // A card left out by its type is no failure; the loop goes on with the next one.
        if (cardSelection != 1 && card.type != 0 && card.type != 1) {
            continue;
        }
        if (addCardInfo(cards, card) != 1) {
            return 0;
        }
    }
    return 1;
}

// Containers are appended before they are filled, so the order of the calls is the order of the
// elements in the message.
int CQVSetMedia::addCardInfo(IXMLDOMElement* cards, const _CardInfo& card) {
    IXMLDOMElementPtr element = addContainer(cards, u"card");
    if (!element) {
        return 0;
    }
    IXMLDOMElementPtr information = addContainer(element, u"information");
    if (!information || addCardInformation(information, card) != 1) {
        return 0;
    }
    if (!directToCard) {
        IXMLDOMElementPtr temps = addContainer(element, u"transfer_temps");
        if (!temps || qvj::config::WriteTransferTemps(document, temps, card.transfer_temps) != 1) {
            return 0;
        }
        IXMLDOMElementPtr speeds = addContainer(element, u"transfer_speeds");
        if (!speeds ||
            qvj::config::WriteTransferSpeeds(document, speeds, card.transfer_speeds) != 1) {
            return 0;
        }
    }
    IXMLDOMElementPtr adjustments = addContainer(element, u"laminator_adjustments");
    if (!adjustments || addLaminationAdjustments(adjustments, card.laminator_adjustments) != 1) {
        return 0;
    }
    // An int selects the "%d" writer among the overloads.
    const int calTable = card.cal_table;
    return qvj::CreateElementWithValue(document, element, u"cal_table", calTable) ? 1 : 0;
}

int CQVSetMedia::addCardInformation(IXMLDOMElement* information, const _CardInfo& card) {
    IXMLDOMDocument* doc = document;
    // The exact types choose the text form: type is written with "%d" and thickness with "%.4f",
    // so 0.76 becomes 0.7600.
    const int type = card.type;
    const float thickness = card.thickness;
    const std::uint8_t features = card.card_features;
    // The chain stops at the first element that cannot be created. The names must match those
    // getCardInformation reads, or a written card would not read back. Features 0x5 give yes, no,
    // yes for the three flags.
    return qvj::CreateElementWithValue(doc, information, u"type", type) &&
                   AddText(doc, information, u"tarsen_part_number", card.tarsen_part_number) &&
                   AddText(doc, information, u"description", card.description) &&
                   qvj::CreateElementWithValue(doc, information, u"thickness", thickness) &&
                   qvj::CreateElementWithValue(doc, information, u"coercivity",
                                               *CoercivityWord(card.coercivity)) &&
                   qvj::CreateBoolElement(doc, information, u"mag_stripe",
                                          (features & CARD_FEATURE_MAG_STRIPE) != 0) &&
                   qvj::CreateBoolElement(doc, information, u"contact_encode",
                                          (features & CARD_FEATURE_CONTACT_ENCODE) != 0) &&
                   qvj::CreateBoolElement(doc, information, u"non_contact_encode",
                                          (features & CARD_FEATURE_NON_CONTACT_ENCODE) != 0)
               ? 1
               : 0;
}

int CQVSetMedia::addLaminationAdjustments(IXMLDOMElement* parent,
                                          const _LaminationAdjustmentsNew& adjustments) {
    // The same block the configuration writer puts into its card sections.
    return qvj::config::WriteLaminatorAdjustments(document, parent, adjustments);
}

// Gives null on failure instead of a result code, so callers test the pointer before they use it
// as a parent.
IXMLDOMElementPtr CQVSetMedia::addContainer(IXMLDOMNode* parent, const WCHAR* name) {
    return qvj::AddContainer(document, parent, name);
}

}  // namespace Corvix
