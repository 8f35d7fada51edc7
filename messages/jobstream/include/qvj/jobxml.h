// The job composer: the job XML of one card and the job-stream chunks that carry it and the
// card's images to the printer.
//
//   CoInitializeEx(nullptr, COINIT_MULTITHREADED);   // the caller's thread owns COM
//   auto* job = new CQVJXML;
//   job->CreateXMLDoc(uuid);
//   job->AddCardAttributes(1, u"3", 1, u"no", 0, 0, nullptr);
//   job->AddSideAttributes(u"front", nullptr, u"landscape", 0, u"normal");
//   job->AddPrintAttributes(u"front", u"color", nullptr, -51, false, false);
//   job->AddGraphicsAttributes(u"bmp", u"1", 1024, 648, 100);
//   job->SendJobReferences(1, pixels, pixelBytes, headers, headerBytes, 0, nullptr);
//   job->SendXML(0, nullptr);
//   // then per slot: OpenJobXML / GetFileSize / GetJobXML until 0 bytes / CloseJobXML
//   delete job;
#pragma once

#include "base/wintypes.h"
#include "com/comutil.h"
#include "qvj/jobcommand.h"
#include "qvj/jobslots.h"
#include "qvj/valuereaders.h"
#include "xml/dom.h"

namespace Corvix {

// The texts of one magnetic track, as the graphics driver and the toolbox bridge fill them.
struct _TrackAttributesString {
    WCHAR number[4];
    WCHAR data_encoding[64];
    WCHAR bits[4];
    WCHAR sentinel_start[4];
    WCHAR sentinel_end[4];
    WCHAR reserved[4];
    WCHAR density[4];
    WCHAR parity[8];
};
static_assert(sizeof(_TrackAttributesString) == 192);
static_assert(offsetof(_TrackAttributesString, data_encoding) == 8);
static_assert(offsetof(_TrackAttributesString, bits) == 136);
static_assert(offsetof(_TrackAttributesString, sentinel_start) == 144);
static_assert(offsetof(_TrackAttributesString, sentinel_end) == 152);
static_assert(offsetof(_TrackAttributesString, reserved) == 160);
static_assert(offsetof(_TrackAttributesString, density) == 168);
static_assert(offsetof(_TrackAttributesString, parity) == 176);

}  // namespace Corvix

class CQVJXML {
    using R = QVJValueReaders;

public:
    CQVJXML();
    // Copies share the document and its elements; each copy owns its own chunk buffers.
    CQVJXML(const CQVJXML& other);
    ~CQVJXML();
    CQVJXML& operator=(const CQVJXML& other);

    // ---- Job XML ----
    int CreateXMLDoc(GUID& uuid);
    int AddJobUUID();
    int AddCardAttributes(int source, const WCHAR* type, int copies, const WCHAR* read, int erase,
                          int thickness, const WCHAR* destination);
    int AddSideAttributes(const WCHAR* side, const WCHAR* kMode, const WCHAR* orientation,
                          int rotation, const WCHAR* sharpness);
    int AddSmartAttributes(const WCHAR* side, const WCHAR* kind, const WCHAR* contactless,
                           bool programContact, bool programContactless);
    int AddPrintAttributes(const WCHAR* side, const WCHAR* type, const WCHAR* overprint,
                           int preheat, bool fill, bool obscure);
    int AddGraphicsAttributes(const WCHAR* type, const WCHAR* reference, int width, int height,
                              int opacity);
    int SetGraphicsLocation(int x, int y);
    int AddGraphicsNodeValues(const WCHAR* fileName, int height, int width, int, int);
    int AddGraphicsNodeValues(int, int, int, int, int) { return 1; }
    int AddMagneticAttributes(const WCHAR* side, const WCHAR* format, const WCHAR* coercivity,
                              const WCHAR* verify);
    int AddTrackAttributes(int number, const WCHAR* encoding, const WCHAR* data);
    int AddTrackAttributes(int number, int density);
    int AddTrackAttributes(const Corvix::_TrackAttributesString& track, const WCHAR* data);
    int AddSendFontData(int reference, const WCHAR* destination, const WCHAR* name);
    int AddColorTable(int number);
    int EndJob() { return 0; }
    int SendFontData() { return 0; }
    int SendColorTables() { return 0; }

    // ---- Job-stream chunks ----
    void SetEncryption(int flags);
    int SendXML(int encrypt, unsigned char* key);
    int SendJobReferences(int slot, unsigned char* data, int dataLength, unsigned char* head,
                          int headLength, int encrypt, unsigned char* key);
    int SendJobReferences(int slot, void* head, int headLength, unsigned char* data,
                          int dataLength);
    int SendJobReferences(int slot, unsigned char* data, int offset, int stride, int rows,
                          int rowLength, unsigned char* head, int headLength);
    int EncryptPrintData(unsigned char* key, unsigned char* buffer, int length, int& outLength);
    int BuildFirmwareUpgradeMsg(_QVJCommand& header, int length);

    int OpenJobXML();
    int GetJobXML(unsigned char* buffer, ULONG capacity, ULONG* copied);
    int CloseJobXML() { return 1; }
    int OpenImageData(int slot);
    int GetImageData(int slot, unsigned char* buffer, ULONG capacity, ULONG* copied);
    int CloseImageData(int slot);
    ULONG GetFileSize(int slot);

    // ---- Value readers and word converters, carried with the class ----
    static int GetString(IXMLDOMNode* n, char& out, int size) { return R::GetString(n, out, size); }
    static int GetString(IXMLDOMNode* n, const char* name, char* out, int size) {
        return R::GetString(n, name, out, size);
    }
    static int GetBool(IXMLDOMNode* n, int& v) { return R::GetBool(n, v); }
    static int GetBool(IXMLDOMNode* n, bool& v) { return R::GetBool(n, v); }
    static int GetBool(IXMLDOMNode* n, const char* name, int& v) { return R::GetBool(n, name, v); }
    static int GetShort(IXMLDOMNode* n, const char* name, unsigned short& v) {
        return R::GetShort(n, name, v);
    }
    static int GetIP(IXMLDOMNode* n, const char* name, ULONG& v) { return R::GetIP(n, name, v); }
    static int GetNumber(IXMLDOMNode* n, int& v, bool useValue) {
        return R::GetNumber(n, v, useValue);
    }
    static int GetNumber(IXMLDOMNode* n, LONGLONG& v, bool useValue) {
        return R::GetNumber(n, v, useValue);
    }
    static int GetNumber(IXMLDOMNode* n, float& v, bool useValue) {
        return R::GetNumber(n, v, useValue);
    }
    static int GetNumberFromAttr(IXMLDOMNode* n, const char* name, int& v) {
        return R::GetNumberFromAttr(n, name, v);
    }
    static int GetNumberFromAttr(IXMLDOMNode* n, const char* name, float& v) {
        return R::GetNumberFromAttr(n, name, v);
    }
    static int GetInt(IXMLDOMNode* n, const char* name, int& v) { return R::GetInt(n, name, v); }
    static int RibbonNameToInt(const char* w) { return R::RibbonNameToInt(w); }
    static int RibbonTypeToInt(const char* w) { return R::RibbonTypeToInt(w); }
    static int FeederSmartToInt(const char* w) { return R::FeederSmartToInt(w); }
    static int FeederTypeToInt(const char* w) { return R::FeederTypeToInt(w); }
    static int CoercivityToInt(const char* w) { return R::CoercivityToInt(w); }
    static int LaminationTypeToInt(const char* w) { return R::LaminationTypeToInt(w); }
    static int CommsChannelToInt(const char* w) { return R::CommsChannelToInt(w); }
    static int ContactlessEncToInt(const char* w) { return R::ContactlessEncToInt(w); }
    static int LaminatorWidthToInt(const char* w) { return R::LaminatorWidthToInt(w); }
    static int LaminatorRegistrationToInt(const char* w) {
        return R::LaminatorRegistrationToInt(w);
    }
    static int PanelToInt(const WCHAR* w) { return R::PanelToInt(w); }

    // The job id as text ("xxxxxxxx-xxxx-..."), empty before CreateXMLDoc.
    const WCHAR* JobId() const { return jobId_; }

private:
    IXMLDOMElementPtr getSide(const WCHAR* side);
    IXMLDOMNodePtr jobRoot();

    IXMLDOMDocumentPtr document_;
    IXMLDOMElementPtr card_;
    IXMLDOMElementPtr currentSide_;
    IXMLDOMNodePtr lastAppended_;
    IXMLDOMElementPtr frontSide_;
    IXMLDOMElementPtr backSide_;
    IXMLDOMElementPtr currentPrint_;
    IXMLDOMNodePtr currentMagdata_;
    IXMLDOMElementPtr currentGraphic_;
    qvj::JobChunkSlots slots_;
    WCHAR jobId_[64];
    GUID jobGuid_;
    DWORD chunkFlags_;
    INT referenceMode_;
    INT referenceCount_;
};

class CCaltJobCreator {
public:
    // Writes the calibration-table job file; false when the file cannot be written whole (no
    // partial file is left).
    bool CreateCALTJobFile(unsigned char* data, ULONG length, char* path);
};
