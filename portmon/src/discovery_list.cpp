// The discovered printers in a report list view: address, MAC address, serial number.
#include "portmon/discovery.h"
#include "ui/commctrl.h"

namespace corvix::portmon {

// Empties the list view, runs a full discovery and adds one item per printer, so the call blocks
// while the network is searched. The result counts the printers found, including one whose item
// could not be inserted.
int CPrinterDiscovery::FillPrinterListView(HWND list) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    std::vector<DiscoveredPrinter> rows;
    Discover(kNetworkModels, &rows);
    int at = 0;
    for (DiscoveredPrinter& row : rows) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = at;
        item.pszText = row.address;
        int index = static_cast<int>(
            SendMessageW(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        if (index < 0)
            continue;
        // The view may place the item elsewhere than asked, so the columns use the returned index.
        item.iSubItem = 1;
        item.pszText = row.macAddress;
        SendMessageW(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 2;
        item.pszText = row.serialNumber;
        SendMessageW(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item));
        ++at;
    }
    return static_cast<int>(rows.size());
}

}  // namespace corvix::portmon
