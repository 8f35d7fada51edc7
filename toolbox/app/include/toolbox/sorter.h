// Ordering of list rows by a clicked column: numbers as numbers, texts without case.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toolbox {

// No character outside "0".."9"; an empty text counts as one.
bool IsWholeNumber(const std::u16string& text);
// Both whole numbers: compared as 32-bit numbers (a text that does not parse counts as 0);
// otherwise compared as texts without case. A missing side sorts first.
int CompareN(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b);

struct SortRow {
    int image = 0;
    std::vector<std::u16string> cells;  // cells[0] is the row's text
};

// ImageTextComparer: the smaller image index first, then the row texts by CompareN.
int CompareImageText(const SortRow& x, const SortRow& y);

class ListViewColumnSorter {
public:
    int ColumnToSort = 0;
    int OrderOfSort = 1;  // 1 ascending, 2 descending, other: unsorted

    int Compare(const SortRow& x, const SortRow& y) const;
    // A click on a column header.
    void ColumnClick(int column);
};

}  // namespace toolbox
