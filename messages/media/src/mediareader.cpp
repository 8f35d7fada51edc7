// The media catalogue and its reader.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "qvj/media.h"
#include "qvj/numbers.h"
#include "qvj/pattern.h"
#include "qvj/valuereaders.h"

namespace {

using namespace Corvix;
using qvj::TextEquals;
using VR = QVJValueReaders;

// A failed query counts as no children, so callers treat an unreadable node like an empty one.
bool HasChildren(IXMLDOMNode* node) {
    VARIANT_BOOL has = VARIANT_FALSE;
    return SUCCEEDED(node->raw_hasChildNodes(&has)) && has != VARIANT_FALSE;
}

// Only the value of a triple is read; min and max stay as they are, nothing is clamped.
void ReadValue(IXMLDOMNode* node, std::int32_t& field) {
    int value = 0;
    // The number goes through a local, so when GetNumber reports failure the field keeps what it
    // had, such as the 0 that ReadEntry put there.
    if (VR::GetNumber(node, value, false)) {
        field = value;
    }
}

// The type of the field picks the overload, so the same call serves integer and float members.
void ReadValue(IXMLDOMNode* node, float& field) {
    float value = 0;
    if (VR::GetNumber(node, value, false)) {
        field = value;
    }
}

template <class Entry>
using List = std::vector<Entry*>;

// Reads one entry element into a new zeroed entry and appends it; nothing for an element
// without children. The entry is owned until the list holds it, so an allocation failure
// leaves no half-written pointer behind.
template <class Entry, class Fill>
int ReadEntry(IXMLDOMNode* node, List<Entry>* list, Fill&& fill) {
    // A null list means the catalogue was not built; the entry is skipped before it is allocated,
    // since nothing would own it.
    if (list == nullptr || !HasChildren(node)) {
        return 0;
    }
    auto entry = std::make_unique<Entry>();
    // Members the reply leaves out read as 0 or as an empty text. Clearing raw bytes is valid only
    // while Entry stays a plain struct; a member with a constructor, such as a std::string, would
    // be corrupted by it.
    std::memset(entry.get(), 0, sizeof(Entry));
    // The result is not looked at: an entry whose children cannot be listed is still appended,
    // with its zeros.
    qvj::ForEachChild(node,
                      [&](IXMLDOMNode* child, const WCHAR* name) { fill(child, name, *entry); });
    // push_back can throw, so release must come after it; from then on FreeLists is what deletes
    // the entry.
    list->push_back(entry.get());
    entry.release();
    return 1;
}

// Serves films, ribbons and laminates, which share one entry layout. A text must leave room for
// its NUL: a part number of 15 bytes is stored, one of 16 is refused and the field stays as it
// was.
void FillRibbon(IXMLDOMNode* child, const WCHAR* name, _MediaRibbonInfo& entry) {
    if (TextEquals(name, u"tarsen_part_number")) {
        qvj::NodeTextToField(child, entry.tarsen_part_number, sizeof entry.tarsen_part_number);
    } else if (TextEquals(name, u"description")) {
        qvj::NodeTextToField(child, entry.description, sizeof entry.description);
    }
}

// Calls visit for the children named entryName and passes over the others. An element without
// children gives 0; otherwise the result is 1, whatever visit or the listing returned.
template <class Visit>
int ReadListElement(IXMLDOMNode* node, const WCHAR* entryName, Visit&& visit) {
    if (!HasChildren(node)) {
        return 0;
    }
    qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, entryName)) {
            visit(child);
        }
    });
    return 1;
}

// Frees the entries before the lists, which hold the pointers to them. The lists may be null in
// any combination, and the pointers are null afterwards, so a second call does nothing.
void FreeLists(_QVMediaInfo* media) {
    if (media->cards != nullptr) {
        for (_CardInfo* card : *media->cards) {
            delete card;
        }
    }
    for (List<_MediaRibbonInfo>* list : {media->films, media->ribbons, media->laminates}) {
        if (list != nullptr) {
            for (_MediaRibbonInfo* entry : *list) {
                delete entry;
            }
        }
    }
    delete media->cards;
    delete media->films;
    delete media->ribbons;
    delete media->laminates;
    media->cards = nullptr;
    media->films = nullptr;
    media->ribbons = nullptr;
    media->laminates = nullptr;
}

}  // namespace

namespace Corvix {

_QVMediaInfo* GetQVMedia() {
    auto* media = new (std::nothrow) _QVMediaInfo;
    // The plain new leaves the four pointers indeterminate. They must be null before BuildQVMedia
    // or DestroyQVMedia sees them, because FreeLists would otherwise follow them.
    if (media != nullptr) {
        *media = _QVMediaInfo{nullptr, nullptr, nullptr, nullptr};
    }
    return media;
}

// On a catalogue already in use this empties it, so entry pointers a caller took from the old
// lists are dangling afterwards.
void BuildQVMedia(_QVMediaInfo* media) {
    if (media == nullptr) {
        return;
    }
    // Building twice must not strand the first lists and their entries.
    FreeLists(media);
    // These allocations can throw. FreeLists has just nulled the four pointers, so the lists not
    // yet made are still null and DestroyQVMedia can free a partly built catalogue.
    media->cards = new List<_CardInfo>;
    media->films = new List<_MediaRibbonInfo>;
    media->ribbons = new List<_MediaRibbonInfo>;
    media->laminates = new List<_MediaRibbonInfo>;
}

void DestroyQVMedia(_QVMediaInfo* media) {
    if (media == nullptr) {
        return;
    }
    // Must come before the delete, as the catalogue holds the pointers to its lists.
    FreeLists(media);
    delete media;
}

CQVMedia::CQVMedia() = default;
CQVMedia::~CQVMedia() = default;

// Nothing is cleared first: reading a second reply into the same catalogue adds its entries behind
// the earlier ones. Only std::bad_alloc is turned into 0; a _com_error passes on to the caller.
int CQVMedia::GetMedia(const WCHAR& text, int, _QVMediaInfo& media) {
    try {
        return qvj::ReadReply(&text, {u"media"}, qvj::ResultRule::kLoadedReply,
                              [&](IXMLDOMNode* root) { return parseMedia(root, media); });
    } catch (const std::bad_alloc&) {
        // Out of memory: the entries already appended stay in their lists.
        return 0;
    }
}

// Sends each known section to its list reader, in whatever order the sections come; a section that
// occurs twice appends to the same list. The section results are dropped, so an empty films
// element does not turn the reply into a failure.
int CQVMedia::parseMedia(IXMLDOMNode* node, _QVMediaInfo& media) {
    if (!HasChildren(node)) {
        return 0;
    }
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"cards")) {
            getCardsInfo(child, media);
        } else if (TextEquals(name, u"films")) {
            getFilmsInfo(child, media);
        } else if (TextEquals(name, u"ribbons")) {
            getRibbonsInfo(child, media);
        } else if (TextEquals(name, u"laminates")) {
            getLaminatesInfo(child, media);
        }
    });
}

int CQVMedia::getCardsInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadListElement(node, u"card", [&](IXMLDOMNode* c) { getCardInfo(c, media); });
}

int CQVMedia::getFilmsInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadListElement(node, u"film", [&](IXMLDOMNode* c) { getFilmInfo(c, media); });
}

int CQVMedia::getRibbonsInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadListElement(node, u"ribbon", [&](IXMLDOMNode* c) { getRibbonInfo(c, media); });
}

int CQVMedia::getLaminatesInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadListElement(node, u"laminate", [&](IXMLDOMNode* c) { getLaminateInfo(c, media); });
}

// Fills the card while ReadEntry still owns it. A block missing from the reply keeps its zeros,
// and for a block that comes twice the later values overwrite the earlier ones.
int CQVMedia::getCardInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadEntry(node, media.cards,
                     [&](IXMLDOMNode* child, const WCHAR* name, _CardInfo& card) {
                         if (TextEquals(name, u"information")) {
                             getCardInformation(child, card);
                         } else if (TextEquals(name, u"transfer_temps")) {
                             getTransferTemp(child, card.transfer_temps);
                         } else if (TextEquals(name, u"transfer_speeds")) {
                             getTransferSpeed(child, card.transfer_speeds);
                         } else if (TextEquals(name, u"laminator_adjustments")) {
                             getLaminationAdjustments(child, card.laminator_adjustments);
                         } else if (TextEquals(name, u"cal_table")) {
                             ReadValue(child, card.cal_table);
                         }
                     });
}

int CQVMedia::getFilmInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadEntry(node, media.films, FillRibbon);
}

int CQVMedia::getRibbonInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadEntry(node, media.ribbons, FillRibbon);
}

int CQVMedia::getLaminateInfo(IXMLDOMNode* node, _QVMediaInfo& media) {
    return ReadEntry(node, media.laminates, FillRibbon);
}

int CQVMedia::getCardInformation(IXMLDOMNode* node, _CardInfo& card) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        // Sets or clears one bit and leaves the others alone. With features 0x5, a true
        // contact_encode gives 0x5 | 0x2 = 0x7, and a false mag_stripe then gives 0x7 & ~0x1 =
        // 0x6. The cast is needed because the operators work on int.
        const auto feature = [&](std::uint8_t bit) {
            // Starts as false, so the bit is cleared when GetBool stores nothing.
            bool set = false;
            VR::GetBool(child, set);
            card.card_features = static_cast<std::uint8_t>(set ? card.card_features | bit
                                                               : card.card_features & ~bit);
        };
        if (TextEquals(name, u"type")) {
            ReadValue(child, card.type);
        } else if (TextEquals(name, u"tarsen_part_number")) {
            qvj::NodeTextToField(child, card.tarsen_part_number, sizeof card.tarsen_part_number);
        } else if (TextEquals(name, u"description")) {
            qvj::NodeTextToField(child, card.description, sizeof card.description);
        } else if (TextEquals(name, u"thickness")) {
            ReadValue(child, card.thickness);
        } else if (TextEquals(name, u"coercivity")) {
            // Zeroed because NodeTextToField may store nothing: for a text of 32 bytes or more, or
            // one that cannot be fetched, CoercivityToInt then gets an empty word instead of stray
            // bytes.
            char word[32] = {};
            qvj::NodeTextToField(child, word, sizeof word);
            card.coercivity = static_cast<std::uint8_t>(VR::CoercivityToInt(word));
        } else if (TextEquals(name, u"mag_stripe")) {
            feature(CARD_FEATURE_MAG_STRIPE);
        } else if (TextEquals(name, u"contact_encode")) {
            feature(CARD_FEATURE_CONTACT_ENCODE);
        } else if (TextEquals(name, u"non_contact_encode")) {
            feature(CARD_FEATURE_NON_CONTACT_ENCODE);
        }
    });
}

// Fills the value of the four temperatures. Their min and max stay at the zeros of the new entry,
// so a catalogue read here carries no usable limits.
int CQVMedia::getTransferTemp(IXMLDOMNode* node, _TransferTempInfo& temps) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"top_single")) {
            ReadValue(child, temps.top_single.value);
        } else if (TextEquals(name, u"bot_single")) {
            ReadValue(child, temps.bot_single.value);
        } else if (TextEquals(name, u"top_double")) {
            ReadValue(child, temps.top_double.value);
        } else if (TextEquals(name, u"bot_double")) {
            ReadValue(child, temps.bot_double.value);
        }
    });
}

// Works like getTransferTemp: an element that is missing or has no readable number leaves its
// speed at 0, which a caller cannot tell from a 0 in the reply.
int CQVMedia::getTransferSpeed(IXMLDOMNode* node, _TransferSpeedInfo& speeds) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"input_single")) {
            ReadValue(child, speeds.input_single.value);
        } else if (TextEquals(name, u"output_single")) {
            ReadValue(child, speeds.output_single.value);
        } else if (TextEquals(name, u"input_double")) {
            ReadValue(child, speeds.input_double.value);
        } else if (TextEquals(name, u"output_double")) {
            ReadValue(child, speeds.output_double.value);
        }
    });
}

// Element names are matched exactly, including letter case, and unknown ones are ignored, so a
// reply with additional elements still reads.
int CQVMedia::getLaminationAdjustments(IXMLDOMNode* node, _LaminationAdjustmentsNew& adjustments) {
    return qvj::ForEachChild(node, [&](IXMLDOMNode* child, const WCHAR* name) {
        if (TextEquals(name, u"top_temp_adjust")) {
            ReadValue(child, adjustments.top_temp_adjust.value);
        } else if (TextEquals(name, u"bot_temp_adjust")) {
            ReadValue(child, adjustments.bot_temp_adjust.value);
        } else if (TextEquals(name, u"speed_adjust")) {
            ReadValue(child, adjustments.speed_adjust.value);
        }
    });
}

}  // namespace Corvix
