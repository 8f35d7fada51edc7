// The value readers and word converters that every reader of the library uses to turn reply
// texts into record fields. The job composer class carries them as its static members; they
// hold no state and run in the caller's COM apartment.
#pragma once

#include "base/wintypes.h"
#include "xml/dom.h"

// Ribbon kinds, as configuration and media status hold them.
enum RIBBON_NAME : std::int32_t {
    RIBBON_YMC = 0,
    RIBBON_YMCK = 1,
    RIBBON_YMCKK = 2,
    RIBBON_YMCUVK = 3,
    RIBBON_YMCKH = 4,
    RIBBON_YMCKI = 5,
    RIBBON_YMCKKI = 6,
    RIBBON_YMCUVKH = 7,
    RIBBON_BLACK_MONO = 8,
    RIBBON_YMCKO = 9,
    RIBBON_HALF_YMCKO = 10,
    RIBBON_THIRD_YMCKO = 11,
    RIBBON_QUARTER_YMCKO = 12,
    RIBBON_EIGHTH_YMCKO = 13,
    RIBBON_YMCKOK = 14,
    RIBBON_KDO = 15,
    RIBBON_KRO = 16,
    RIBBON_WHITE = 17,
    RIBBON_RED = 18,
    RIBBON_BLUE = 19,
    RIBBON_GOLD = 20,
    RIBBON_SILVER = 21,
    RIBBON_UNKNOWN = 22,
};
static_assert(sizeof(RIBBON_NAME) == 4);

class QVJValueReaders {
public:
    // Node text by the text rule into the buffer that begins at out (capacity size bytes): stored
    // only when shorter than size. 1; 0 when the text cannot be fetched.
    static int GetString(IXMLDOMNode* node, char& out, int size);
    // The same on attribute name; 0 when there is no such attribute.
    static int GetString(IXMLDOMNode* node, const char* name, char* out, int size);

    // 1 for "enabled" or "yes" (exactly), else 0.
    static int GetBool(IXMLDOMNode* node, int& value);
    static int GetBool(IXMLDOMNode* node, bool& value);
    static int GetBool(IXMLDOMNode* node, const char* name, int& value);

    // Decimal, low 16 bits; 0 when the text cannot be fetched.
    static int GetShort(IXMLDOMNode* node, const char* name, unsigned short& value);
    // Dotted IPv4 text as inet_addr gives it (network order in memory, INADDR_NONE for no
    // address); 0 when the text cannot be fetched.
    static int GetIP(IXMLDOMNode* node, const char* name, ULONG& value);

    // useValue: the node's value (attributes); else the node's text (elements).
    static int GetNumber(IXMLDOMNode* node, int& value, bool useValue);
    static int GetNumber(IXMLDOMNode* node, LONGLONG& value, bool useValue);
    static int GetNumber(IXMLDOMNode* node, float& value, bool useValue);
    static int GetNumberFromAttr(IXMLDOMNode* node, const char* name, int& value);
    static int GetNumberFromAttr(IXMLDOMNode* node, const char* name, float& value);
    static int GetInt(IXMLDOMNode* node, const char* name, int& value);

    // Word converters; every text maps to a number.
    static int RibbonNameToInt(const char* word);
    static int RibbonTypeToInt(const char* word);
    static int FeederSmartToInt(const char* word);
    static int FeederTypeToInt(const char* word);
    static int CoercivityToInt(const char* word);
    static int LaminationTypeToInt(const char* word);
    static int CommsChannelToInt(const char* word);
    static int ContactlessEncToInt(const char* word);
    static int LaminatorWidthToInt(const char* word);
    static int LaminatorRegistrationToInt(const char* word);
    static int PanelToInt(const WCHAR* word);
};
