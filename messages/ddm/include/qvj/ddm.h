// An editor for three settings of a driver settings file (root CorvixPrinterSettings): it reads
// the magnetic-encoding choices from the document text it is given, and sets the print side or
// the encoder-identification choice and saves the document to the file it was made for. It
// never reads its file.
#pragma once

#include "base/wintypes.h"
#include "xml/dom.h"

namespace Corvix {

class QVJDDMParser {
public:
    // Print sides and encoder-identification choices, as the driver settings number them.
    enum Side : int { kFront = 1, kBack = 2, kBoth = 3 };
    enum Ein : int { kEinNone = 0, kEinMagnetic = 1, kEinBarcode = 2 };
    static constexpr int kPathUnits = 65536;

    // path: the settings file as a Windows path; a longer one is cut to fit with its
    // terminator, a null one is empty.
    explicit QVJDDMParser(const WCHAR* path);
    QVJDDMParser& operator=(const QVJDDMParser& other) = default;

    // Each member works on text (the NUL-terminated UTF-16 document); the int is not used.
    // Each returns 0 without touching anything on a thread that already uses COM, when no
    // document can be made or the text does not parse; 1 with nothing done when the text has
    // another root. A save that fails raises the COM error; the old file then stays intact.

    // MagData/MagEncodeEnabled and MagData/MagEncodeOnly: 1 for exactly "yes", else 0.
    int ParseXML(const WCHAR& text, int unused, int& magEncodeOnly, int& magEncodeEnabled);
    // PrintSide becomes "front", "back" or "both" (any other side leaves it); then saved.
    int SetSide(const WCHAR& text, int unused, int side);
    // MagData/EinRequired becomes "none", "magnetic" or "barcode"; then saved.
    int SetEIN(const WCHAR& text, int unused, int ein);

private:
    int parseXML(IXMLDOMNode* root, int& magEncodeOnly, int& magEncodeEnabled);
    int setSide(IXMLDOMNode* root, int side);
    int setEIN(IXMLDOMNode* root, int ein);

    WCHAR path_[kPathUnits];
};
static_assert(sizeof(QVJDDMParser) == 131072);

}  // namespace Corvix
