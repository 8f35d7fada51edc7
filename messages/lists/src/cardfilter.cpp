// The allowed-card list reader.
#include "qvj/cardfilter.h"

#include "qvj/numbers.h"
#include "qvj/pattern.h"

namespace Corvix {

int QVJCardFilter::GetCards(const WCHAR& text, int, char* names, int& card_capacity) {
    return qvj::ReadReply(
        &text, {u"allowed_cards"}, qvj::ResultRule::kLoadedReply,
        [&](IXMLDOMNode* root) { return parseCardFilter(root, names, card_capacity); });
}

int QVJCardFilter::parseCardFilter(IXMLDOMNode* node, char* names, int& card_capacity) {
    IXMLDOMNodeListPtr children;
    long n = 0;
    if (FAILED(node->get_childNodes(&children)) || !children || FAILED(children->get_length(&n))) {
        return 0;
    }
    // The limit is the child's position, not the number of names stored so far.
    const long limit = names == nullptr ? 0 : card_capacity;
    // Counts stored names and so never passes i, which keeps the write below the limit. With
    // children card, note, card and a capacity of 2, one name is stored in slot 0, the third child
    // is not reached and card_capacity becomes 3.
    long slot = 0;
    for (long i = 0; i < n && i < limit; ++i) {
        IXMLDOMNodePtr child;
        if (FAILED(children->get_item(i, &child)) || !child) {
            continue;
        }
        qvj::OwnedText name;
        if (FAILED(child->get_nodeName(name.Out())) || !qvj::TextEquals(name.Chars(), u"card")) {
            continue;
        }
        qvj::NodeTextToField(child, names + slot * kNameSlot, kNameSlot);
        // The slot is used up even when the name was too long to store, and it then keeps the
        // caller's old bytes.
        ++slot;
    }
    card_capacity = static_cast<int>(n);
    return 1;
}

}  // namespace Corvix
