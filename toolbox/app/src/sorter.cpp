/*
 * Orders list rows for a clicked column. ColumnClick sets the column and direction that Compare
 * then reads. Compare takes column 0 by image and then text, and other columns through CompareN,
 * which picks numeric or case-blind text order. The comparisons return -1, 0 or 1, so descending
 * order is a plain negation.
 */
#include "toolbox/sorter.h"

#include <cerrno>
#include <cstdlib>

namespace toolbox {

namespace {

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = Lower(a[i]), y = Lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A whole number as a 32-bit integer; out of range or empty counts as 0.
long long ParseInt32(const std::u16string& text) {
    // Ten digits fit easily in long long, so the range test can wait until the end. "2147483648"
    // gives 0, and so does an eleven-digit text with leading zeros.
    if (text.empty() || text.size() > 10)
        return 0;
    long long v = 0;
    for (char16_t c : text)
        v = v * 10 + (c - u'0');
    return v > 2147483647LL ? 0 : v;
}

}  // namespace

bool IsWholeNumber(const std::u16string& text) {
    // An empty text passes and is later taken as the number 0.
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

int CompareN(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) {
    // Both texts must be digits for numeric order: "9" comes before "10", yet after "10a", which
    // is compared as text.
    if (a && b && IsWholeNumber(*a) && IsWholeNumber(*b)) {
        const long long x = ParseInt32(*a), y = ParseInt32(*b);
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    // An absent text sorts before a present one.
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return CompareNoCase(*a, *b);
}

int CompareImageText(const SortRow& x, const SortRow& y) {
    if (x.image != y.image)
        return x.image < y.image ? -1 : 1;
    auto text = [](const SortRow& r) { return r.cells.empty() ? std::u16string() : r.cells[0]; };
    return CompareN(text(x), text(y));
}

int ListViewColumnSorter::Compare(const SortRow& x, const SortRow& y) const {
    int result = 0;
    if (ColumnToSort == 0) {
        result = CompareImageText(x, y);
    } else {
        auto cell = [this](const SortRow& r) -> std::optional<std::u16string> {
            // A column the row does not have reads as an empty text.
            if (ColumnToSort < 0 || static_cast<std::size_t>(ColumnToSort) >= r.cells.size())
                return std::u16string();
            return r.cells[static_cast<std::size_t>(ColumnToSort)];
        };
        result = CompareN(cell(x), cell(y));
    }
    if (OrderOfSort == 1)
        return result;
    if (OrderOfSort == 2)
        return -result;
    // Any other order value makes all rows equal.
    return 0;
}

void ListViewColumnSorter::ColumnClick(int column) {
    if (column == ColumnToSort) {
        OrderOfSort = OrderOfSort == 1 ? 2 : 1;
    } else {
        ColumnToSort = column;
        OrderOfSort = 1;
    }
}

}  // namespace toolbox
