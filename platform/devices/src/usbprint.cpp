/*
 * Walks a fresh read of the device tree and turns each USBPRINT node that a kernel printer device
 * or a simulated socket serves into a list entry, in tree order.
 */
#include "devices/usbprint.h"

#include <fstream>

#include "base/codepage.h"
#include "base/wstr.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace corvix::devices {

std::vector<UsbPrinter> PresentUsbPrinters() {
    std::vector<UsbPrinter> out;
    auto tree = ReadTree();
    for (DWORD d : tree->order) {
        const Node& n = tree->nodes.at(d);
        if (ToUpperAscii(n.instanceId).rfind(u"USBPRINT\\", 0) != 0)
            continue;
        UsbPrinter p;
        p.instanceId = n.instanceId;
        // The hardware id is all before the last backslash: USBPRINT\OTHER\1 gives USBPRINT\OTHER.
        std::size_t cut = n.instanceId.rfind(u'\\');
        p.hardwareId = n.instanceId.substr(0, cut);
        // A missing usbmisc folder sets ec, which ends the loop with devicePath empty.
        std::error_code ec;
        // The kernel's printer-class driver lists its device node under "usbmisc".
        for (fs::directory_iterator it(n.folder / "usbmisc", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("lp", 0) == 0)
                p.devicePath = "/dev/usb/" + name;
        }
        std::ifstream in(n.folder / "usb_socket");
        std::getline(in, p.socketPath);
        // getline drops the newline but keeps a carriage return or trailing blanks, which would
        // spoil the path.
        while (!p.socketPath.empty() && (p.socketPath.back() == '\r' || p.socketPath.back() == ' '))
            p.socketPath.pop_back();
        if (p.devicePath.empty() && p.socketPath.empty())
            continue;  // nothing carries its data (yet)
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace corvix::devices
