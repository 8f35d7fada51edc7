// The allowed-card list: the card names of an allowed_cards message into the caller's slots.
#pragma once

#include "base/wintypes.h"
#include "xml/dom.h"

namespace Corvix {

class QVJCardFilter {
public:
    // Each slot holds one name of at most 63 characters with its terminator.
    static constexpr int kNameSlot = 64;

    QVJCardFilter& operator=(const QVJCardFilter&) = default;

    // text: NUL-terminated UTF-16; textLength is not used. names: card_capacity slots of
    // kNameSlot bytes. Child i of allowed_cards, when named card and i < card_capacity, goes
    // into the next free slot; card_capacity then becomes the number of children (call with 0
    // to learn it). 1 when the message loaded (without allowed_cards nothing is touched); 0
    // when it does not load or the children cannot be counted.
    int GetCards(const WCHAR& text, int textLength, char* names, int& card_capacity);

private:
    int parseCardFilter(IXMLDOMNode* node, char* names, int& card_capacity);
};

}  // namespace Corvix
