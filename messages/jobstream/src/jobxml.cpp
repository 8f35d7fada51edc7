/*
 * Builds a job as a DOM tree, step by step. CreateXMLDoc must come first, since it makes the
 * document and its qvj_job root; card, side, print and graphic then follow in that order, because
 * the methods keep the current element of a kind in a member and hang the next one below it.
 * Magnetic tracks go under the current magdata element or side. The Add methods return 1 for
 * success and 0 for failure, while going through a pointer that is not yet set raises a COM error.
 */
#include "qvj/jobxml.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/codepage.h"
#include "base/paths.h"
#include "base/wstr.h"
#include "com/com.h"
#include "qvj/jobchunks.h"
#include "qvj/pattern.h"
#include "rpc/rpc.h"

namespace {

std::u16string Decimal(int value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

bool EqualsNoCase(const WCHAR* a, const char16_t* b) {
    return a != nullptr && _wcsicmp(a, b) == 0;
}

bool Equals(const WCHAR* a, const char16_t* b) {
    return a != nullptr && std::u16string_view(a) == std::u16string_view(b);
}

// An attribute as a string value; a text that is not given is written empty.
bool SetAttr(IXMLDOMElement* element, const char16_t* name, const WCHAR* value) {
    return SUCCEEDED(qvj::SetAttributeText(element, name, value));
}

bool SetAttr(IXMLDOMElement* element, const char16_t* name, int value) {
    return SetAttr(element, name, Decimal(value).c_str());
}

// Appends child to parent (a missing parent raises the COM error); the appended node or null.
IXMLDOMNodePtr Append(const IXMLDOMNodePtr& parent, IXMLDOMNode* child) {
    IXMLDOMNodePtr appended;
    if (FAILED(parent->raw_appendChild(child, &appended)))
        return nullptr;
    return appended;
}

IXMLDOMNodePtr AsNode(const IXMLDOMElementPtr& e) {
    return IXMLDOMNodePtr(e);
}

}  // namespace

CQVJXML::CQVJXML() : jobId_{}, jobGuid_{}, chunkFlags_(0), referenceMode_(0), referenceCount_(0) {}

// Copies the pointers, not the nodes, so the copy and its source add to the same DOM tree.
CQVJXML::CQVJXML(const CQVJXML& other) = default;

CQVJXML& CQVJXML::operator=(const CQVJXML& other) = default;

CQVJXML::~CQVJXML() = default;

// The name must match in case too. Null means either an unknown name or a side not added yet;
// AddSideAttributes tells the two apart itself.
IXMLDOMElementPtr CQVJXML::getSide(const WCHAR* side) {
    if (Equals(side, u"front"))
        return frontSide_;
    if (Equals(side, u"back"))
        return backSide_;
    return nullptr;
}

// Takes the GUID as job id, creates the document and gives it the XML declaration and root.
// Returns 0 when the GUID cannot be turned into text or neither of the two accepted parser
// versions can be created.
int CQVJXML::CreateXMLDoc(GUID& uuid) {
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&uuid, &text) != RPC_S_OK || text == nullptr)
        return 0;
    jobGuid_ = uuid;
    std::u16string_view id(text);
    // Caps the copy at 63 characters and a NUL. A GUID text has 36, so the NUL lands at index 36.
    const std::size_t n = std::min<std::size_t>(id.size(), 63);
    std::memcpy(jobId_, id.data(), n * sizeof(WCHAR));
    jobId_[n] = 0;
    RpcStringFreeW(&text);

    document_ = nullptr;
    if (FAILED(document_.CreateInstance(u"MSXML2.DOMDocument.4.0")) &&
        FAILED(document_.CreateInstance(u"MSXML2.DOMDocument.3.0"))) {
        // The oldest version is not good enough for a job; only its attempt is made.
        document_.CreateInstance(u"MSXML2.DOMDocument.2.0");
        document_ = nullptr;
        return 0;
    }
    IXMLDOMProcessingInstructionPtr pi =
        document_->createProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\"");
    // The declaration has to stand before the root, which AddJobUUID appends next from the jobId_
    // set above.
    document_->appendChild(pi);
    AddJobUUID();
    return 1;
}

int CQVJXML::AddJobUUID() {
    IXMLDOMElementPtr job = document_->createElement(u"qvj_job");
    if (!SetAttr(job, u"number", jobId_))
        return 0;
    document_->appendChild(job);
    return 1;
}

// Starts a new current card below the root; a side added later goes to it. A thickness of 0 and a
// null destination leave their attributes out.
int CQVJXML::AddCardAttributes(int source, const WCHAR* type, int copies, const WCHAR* read,
                               int erase, int thickness, const WCHAR* destination) {
    card_ = document_->createElement(u"card");
    // The mask used with this table keeps the index within 0 to 3: erase 2 gives
    // "no_reprint_suppress", 5 becomes 1 and gives "yes", and -1 becomes 3 and gives "no".
    static const char16_t* const kDelete[4] = {u"no", u"yes", u"no_reprint_suppress", u"no"};
    bool ok = SetAttr(card_, u"source", source) && SetAttr(card_, u"type", type) &&
              SetAttr(card_, u"copies", copies) && SetAttr(card_, u"read", read) &&
              SetAttr(card_, u"delete", kDelete[erase & 3]);
    if (ok && thickness != 0)
        ok = SetAttr(card_, u"thickness", thickness);
    if (ok && destination != nullptr)
        ok = SetAttr(card_, u"destination", destination);
    if (!ok)
        return 0;
    IXMLDOMNodePtr root = AsNode(document_->GetdocumentElement());
    return Append(root, card_) ? 1 : 0;
}

// A side that exists already counts as success: nothing is changed, so the new attributes are not
// applied and currentSide_ stays. Rotation and sharpness are written only along with an
// orientation.
int CQVJXML::AddSideAttributes(const WCHAR* side, const WCHAR* kMode, const WCHAR* orientation,
                               int rotation, const WCHAR* sharpness) {
    if (getSide(side))
        return 1;
    const bool front = Equals(side, u"front");
    if (!front && !Equals(side, u"back"))
        return 0;
    IXMLDOMElementPtr element = document_->createElement(u"side");
    (front ? frontSide_ : backSide_) = element;
    currentSide_ = element;
    bool ok = SetAttr(element, u"name", side);
    if (ok && orientation != nullptr) {
        ok = SetAttr(element, u"orientation", orientation) &&
             SetAttr(element, u"rotation", rotation) && SetAttr(element, u"sharpness", sharpness);
    }
    if (ok && kMode != nullptr)
        ok = SetAttr(element, u"k_mode", kMode);
    if (!ok)
        return 0;
    IXMLDOMNodePtr appended = Append(AsNode(card_), element);
    if (!appended)
        return 0;
    // AddGraphicsNodeValues appends to the element kept here, so the latest successful side, print
    // or graphic call decides where its nodes go.
    lastAppended_ = appended;
    return 1;
}

// The side must have been added before. The contactless text is written just when contactless
// programming is asked for; with both flags false a smart element without attributes is appended.
int CQVJXML::AddSmartAttributes(const WCHAR* side, const WCHAR*, const WCHAR* contactless,
                                bool programContact, bool programContactless) {
    IXMLDOMElementPtr parent = getSide(side);
    if (!parent)
        return 0;
    IXMLDOMElementPtr smart = document_->createElement(u"smart");
    bool ok = true;
    if (programContactless)
        ok = SetAttr(smart, u"contactless", contactless);
    if (ok && programContact)
        ok = SetAttr(smart, u"program_contact", u"yes");
    if (ok && programContactless)
        ok = SetAttr(smart, u"program_contactless", u"yes");
    if (!ok)
        return 0;
    return Append(AsNode(parent), smart) ? 1 : 0;
}

// Graphics added afterwards go below the print element made here, whichever side it belongs to.
int CQVJXML::AddPrintAttributes(const WCHAR* side, const WCHAR* type, const WCHAR* overprint,
                                int preheat, bool fill, bool obscure) {
    IXMLDOMElementPtr parent = getSide(side);
    if (!parent)
        return 0;
    currentPrint_ = document_->createElement(u"print");
    bool ok = SetAttr(currentPrint_, u"type", type);
    if (ok && overprint != nullptr)
        ok = SetAttr(currentPrint_, u"overprint", overprint);
    if (ok && fill)
        ok = SetAttr(currentPrint_, u"fill", u"1");
    if (ok && obscure)
        ok = SetAttr(currentPrint_, u"obscure", u"yes");
    // Below -50 the attribute is left out: -50 is written, -51 is not.
    if (ok && preheat >= -50)
        ok = SetAttr(currentPrint_, u"preheat", preheat);
    if (!ok)
        return 0;
    IXMLDOMNodePtr appended = Append(AsNode(parent), currentPrint_);
    if (!appended)
        return 0;
    lastAppended_ = appended;
    return 1;
}

// Needs a print element from AddPrintAttributes. The graphic is appended even when an attribute
// fails; the result covers type, source, opacity and the append, but not height and width.
int CQVJXML::AddGraphicsAttributes(const WCHAR* type, const WCHAR* reference, int width, int height,
                                   int opacity) {
    // The exact text "job" turns on reference mode, in which AddGraphicsNodeValues writes a number
    // instead of a file name.
    referenceMode_ = Equals(reference, u"job") ? 1 : 0;
    currentGraphic_ = document_->createElement(u"graphic");
    const bool ok = SetAttr(currentGraphic_, u"type", type) &&
                    SetAttr(currentGraphic_, u"source", u"job") &&
                    SetAttr(currentGraphic_, u"opacity", opacity);
    SetAttr(currentGraphic_, u"height", height);
    SetAttr(currentGraphic_, u"width", width);
    currentGraphic_->Puttext(_bstr_t(reference != nullptr ? reference : u""));
    IXMLDOMNodePtr appended = Append(AsNode(currentPrint_), currentGraphic_);
    if (!appended)
        return 0;
    lastAppended_ = appended;
    return ok ? 1 : 0;
}

// Works on the latest graphic; with none there is nothing to place and the call counts as success.
// y is still tried when x fails.
int CQVJXML::SetGraphicsLocation(int x, int y) {
    if (!currentGraphic_)
        return 1;
    const bool okX = SetAttr(currentGraphic_, u"x", x);
    const bool okY = SetAttr(currentGraphic_, u"y", y);
    return okX && okY ? 1 : 0;
}

// Appends data and size nodes to the last appended element, so it belongs right after
// AddGraphicsAttributes. Height comes before width here, the other way round from that method.
int CQVJXML::AddGraphicsNodeValues(const WCHAR* fileName, int height, int width, int, int) {
    // A file that exists gets the next number, counted on from the constructor's 0; a missing one
    // switches reference mode off and is written by name. With files present, missing and present,
    // and a "job" graphic before each, the data nodes carry reference 1, a name and reference 2.
    if (referenceMode_ != 0) {
        std::error_code ec;
        const bool exists =
            fileName != nullptr && std::filesystem::exists(corvix::MapWindowsPath(fileName), ec);
        if (!exists) {
            referenceMode_ = 0;
        } else {
            ++referenceCount_;
        }
    }
    IXMLDOMElementPtr data = document_->createElement(u"data");
    if (referenceMode_ != 0) {
        SetAttr(data, u"reference", referenceCount_);
    } else {
        SetAttr(data, u"name", fileName);
    }
    lastAppended_->appendChild(data);
    IXMLDOMElementPtr size = document_->createElement(u"size");
    SetAttr(size, u"height", height);
    SetAttr(size, u"width", width);
    return Append(lastAppended_, size) ? 1 : 0;
}

// Null texts leave their attribute out. The element becomes the target for tracks once it is
// appended, so a failure leaves the earlier target in place.
int CQVJXML::AddMagneticAttributes(const WCHAR* side, const WCHAR* format, const WCHAR* coercivity,
                                   const WCHAR* verify) {
    IXMLDOMElementPtr parent = getSide(side);
    if (!parent)
        return 0;
    IXMLDOMElementPtr magdata = document_->createElement(u"magdata");
    bool ok = true;
    if (format != nullptr)
        ok = SetAttr(magdata, u"format", format);
    if (ok && coercivity != nullptr)
        ok = SetAttr(magdata, u"coercivity", coercivity);
    if (ok && verify != nullptr)
        ok = SetAttr(magdata, u"verify", verify);
    if (!ok)
        return 0;
    IXMLDOMNodePtr appended = Append(AsNode(parent), magdata);
    if (!appended)
        return 0;
    currentMagdata_ = appended;
    return 1;
}

// The data becomes the element's text, with null written as empty. AddMagneticAttributes must have
// run before, as the track goes below its element.
int CQVJXML::AddTrackAttributes(int number, const WCHAR* encoding, const WCHAR* data) {
    IXMLDOMElementPtr track = document_->createElement(u"track");
    SetAttr(track, u"number", number);
    if (EqualsNoCase(encoding, u"hex"))
        SetAttr(track, u"data_encoding", encoding);
    track->Puttext(_bstr_t(data != nullptr ? data : u""));
    return Append(currentMagdata_, track) ? 1 : 0;
}

// Goes below the current side, not below a magdata element.
int CQVJXML::AddTrackAttributes(int number, int density) {
    IXMLDOMElementPtr track = document_->createElement(u"track");
    SetAttr(track, u"number", number);
    SetAttr(track, u"density", density);
    return Append(AsNode(currentSide_), track) ? 1 : 0;
}

int CQVJXML::AddTrackAttributes(const Corvix::_TrackAttributesString& t, const WCHAR* data) {
    // The record's fields are fixed arrays; a field without its NUL is cut at its end.
    auto field = [](const WCHAR* p, std::size_t n) {
        // For a 4-element field, '2' and a NUL give "2", while four digits without a NUL give all
        // four.
        std::size_t len = 0;
        while (len < n && p[len] != 0)
            ++len;
        return std::u16string(p, len);
    };
    IXMLDOMElementPtr track = document_->createElement(u"track");
    SetAttr(track, u"number", field(t.number, 4).c_str());
    const std::u16string encoding = field(t.data_encoding, 64);
    // Here ascii is the one encoding left out, whereas the overload with separate arguments names
    // just hex.
    if (!EqualsNoCase(encoding.c_str(), u"ascii")) {
        SetAttr(track, u"data_encoding", encoding.c_str());
    }
    SetAttr(track, u"density", field(t.density, 4).c_str());
    SetAttr(track, u"bits", field(t.bits, 4).c_str());
    SetAttr(track, u"parity", field(t.parity, 8).c_str());
    SetAttr(track, u"sentinel_start", field(t.sentinel_start, 4).c_str());
    SetAttr(track, u"sentinel_end", field(t.sentinel_end, 4).c_str());
    track->Puttext(_bstr_t(data != nullptr ? data : u""));
    return Append(currentMagdata_, track) ? 1 : 0;
}

// The job root for the font-store and calibration-table trees: the document's root when it has
// one (a document holds one root, and the job-stream reader looks below it), else a new one.
IXMLDOMNodePtr CQVJXML::jobRoot() {
    IXMLDOMElementPtr root = document_->GetdocumentElement();
    if (root)
        return AsNode(root);
    IXMLDOMElementPtr job = document_->createElement(u"qvj_job");
    return Append(AsNode(document_), job);
}

// Builds font, store and font_file below the root, the shape that parseFontJob reads. A node is
// appended before its child, so if an attribute fails the outer two stay in the tree.
int CQVJXML::AddSendFontData(int reference, const WCHAR* destination, const WCHAR* name) {
    IXMLDOMNodePtr jobNode = jobRoot();
    if (!jobNode)
        return 0;
    IXMLDOMElementPtr font = document_->createElement(u"font");
    IXMLDOMNodePtr fontNode = Append(jobNode, font);
    if (!fontNode)
        return 0;
    IXMLDOMElementPtr store = document_->createElement(u"store");
    IXMLDOMNodePtr storeNode = Append(fontNode, store);
    if (!storeNode)
        return 0;
    IXMLDOMElementPtr file = document_->createElement(u"font_file");
    if (!SetAttr(file, u"reference", reference) || !SetAttr(file, u"destination", destination) ||
        !SetAttr(file, u"name", name)) {
        return 0;
    }
    return Append(storeNode, file) ? 1 : 0;
}

// Adds one calibration_table holding one lut per call; parseCALTJob reads the number back from
// there.
int CQVJXML::AddColorTable(int number) {
    IXMLDOMNodePtr jobNode = jobRoot();
    if (!jobNode)
        return 0;
    IXMLDOMElementPtr table = document_->createElement(u"calibration_table");
    IXMLDOMNodePtr tableNode = Append(jobNode, table);
    if (!tableNode)
        return 0;
    IXMLDOMElementPtr lut = document_->createElement(u"lut");
    if (!SetAttr(lut, u"number", number))
        return 0;
    return Append(tableNode, lut) ? 1 : 0;
}
