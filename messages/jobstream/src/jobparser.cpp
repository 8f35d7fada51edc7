/*
 * Splits a job stream into tagged chunks and reads the XML of its job chunks into records of store
 * and delete entries or of calibration numbers. ParseQVJBeginJob picks a stream parser from the
 * first header's kind; the data, font and calibration parsers then walk the stream, widen a
 * payload to UTF-16 and pass it to the text overload for the same job. That overload finds the
 * job's section and lets a step function fill the record. Entry texts are heap copies owned by the
 * record, so a record must start zeroed and end in FreeDataJobInfo.
 */
#include "qvj/jobparser.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "com/com.h"
#include "com/comutil.h"
#include "qvj/pattern.h"
#include "qvj/valuereaders.h"
#include "xml/dom.h"

namespace qvj {

// Lists the complete chunks in stream order, with offset pointing at the payload just behind the
// header. Trailing bytes too few for a header are dropped, and a payload of length zero still
// moves the walk on by one header, so the loop ends.
std::vector<StreamChunk> WalkChunks(std::span<const BYTE> stream) {
    std::vector<StreamChunk> chunks;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        if (stream.size() - pos < sizeof(_QVJCommand))
            break;
        StreamChunk c{};
        std::memcpy(&c.header, stream.data() + pos, sizeof c.header);
        c.offset = pos + sizeof c.header;
        // A length that runs past the stream ends the walk.
        if (c.header.length > stream.size() - c.offset)
            break;
        chunks.push_back(c);
        // With a header of H bytes and a first payload of 10, offset is H and the next header is
        // read at H + 10. The check above keeps this sum within the stream.
        pos = c.offset + c.header.length;
    }
    return chunks;
}

}  // namespace qvj

namespace {

constexpr int kTextBufferSize = 4096;

// Entries live in a block that remembers what they are, so that their texts can be freed.
enum class EntryKind : INT { kStore = 1, kDelete = 2 };
// Sits directly in front of the entry array: kind tells which texts an entry owns, capacity how
// many entries were allocated, which can be more than the record's count.
struct alignas(16) EntryBlockHeader {
    EntryKind kind;
    INT capacity;
};
static_assert(sizeof(EntryBlockHeader) == 16);

// Returns the address behind the header, not the start of the block, so the result must be freed
// by way of BlockOf. A negative or zero count gives a block with capacity 0.
_QVJDataJobEntry* AllocateEntries(EntryKind kind, long count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Zero-filled memory matters: entries not yet read hold null texts, which FreeDataJobInfo can
    // pass to free.
    void* raw = std::calloc(1, sizeof(EntryBlockHeader) + n * sizeof(_QVJDataJobEntry));
    if (raw == nullptr)
        _com_issue_error(E_OUTOFMEMORY);
    auto* header = static_cast<EntryBlockHeader*>(raw);
    header->kind = kind;
    header->capacity = static_cast<INT>(n);
    return reinterpret_cast<_QVJDataJobEntry*>(header + 1);
}

EntryBlockHeader* BlockOf(_QVJDataJobEntry* entries) {
    return reinterpret_cast<EntryBlockHeader*>(entries) - 1;
}

char* CopyText(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy == nullptr)
        _com_issue_error(E_OUTOFMEMORY);
    std::memcpy(copy, text, n);
    return copy;
}

// The decimal number of the attribute; unchanged when it is missing.
void ReadNumberAttribute(IXMLDOMNode* node, const char* name, INT& value) {
    QVJValueReaders::GetNumberFromAttr(node, name, value);
}

// The attribute's text as an 8-bit heap copy; empty when it is missing or too long.
char* ReadTextAttribute(IXMLDOMNode* node, const char* name) {
    char buffer[kTextBufferSize] = {};
    QVJValueReaders::GetString(node, name, buffer, kTextBufferSize);
    return CopyText(buffer);
}

// Looks at direct children in document order and gives the first with that name. Null stands for
// no match, a null node or a list that could not be read.
IXMLDOMNodePtr getNode(IXMLDOMNode* node, const char* name) {
    IXMLDOMNodeListPtr children;
    if (node == nullptr || FAILED(node->get_childNodes(&children)) || !children)
        return nullptr;
    long n = 0;
    if (FAILED(children->get_length(&n)))
        return nullptr;
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        if (FAILED(children->get_item(i, &child)) || !child)
            continue;
        BSTR raw = nullptr;
        if (FAILED(child->get_nodeName(&raw)))
            continue;
        // The false makes the _bstr_t take over the string without copying, so it is freed on each
        // way out.
        _bstr_t childName(raw, false);
        if (childName == name)
            return child;
    }
    return nullptr;
}

// Store or delete entries of one `store`/`delete` element; each call starts the record afresh.
bool parseEntries(IXMLDOMNode* element, _QVJDataJobInfo& info, EntryKind kind, const char* first,
                  const char* second) {
    IXMLDOMNodeListPtr children;
    if (FAILED(element->get_childNodes(&children)) || !children)
        return false;
    long n = 0;
    if (FAILED(children->get_length(&n)))
        return false;
    // The old entries go once the new child list is known to be readable, so an earlier failure
    // leaves the record as it was.
    QVJJobParser::FreeDataJobInfo(info);
    // Sized by the number of child nodes of whatever name, an upper bound: 5 children with 3
    // matches give capacity 5 and count 3.
    info.entries = AllocateEntries(kind, n);
    info.count = 0;
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        if (FAILED(children->get_item(i, &child)) || !child)
            return false;
        BSTR raw = nullptr;
        if (FAILED(child->get_nodeName(&raw)))
            continue;
        _bstr_t childName(raw, false);
        if (!(childName == first || (second != nullptr && childName == second)))
            continue;
        if (info.count >= BlockOf(info.entries)->capacity)
            break;
        _QVJDataJobEntry& entry = info.entries[info.count];
        if (kind == EntryKind::kStore) {
            ReadNumberAttribute(child, "reference", entry.store.reference);
            entry.store.destination = ReadTextAttribute(child, "destination");
            entry.store.name = ReadTextAttribute(child, "name");
        } else {
            entry.remove.location = ReadTextAttribute(child, "location");
            entry.remove.name = ReadTextAttribute(child, "name");
        }
        ++info.count;
    }
    return true;
}

bool parseStoreInfo(IXMLDOMNode* e, _QVJDataJobInfo& info) {
    return parseEntries(e, info, EntryKind::kStore, "template", "graphic");
}
bool parseDeleteInfo(IXMLDOMNode* e, _QVJDataJobInfo& info) {
    return parseEntries(e, info, EntryKind::kDelete, "template", "graphic");
}
bool parseStoreFontInfo(IXMLDOMNode* e, _QVJDataJobInfo& info) {
    return parseEntries(e, info, EntryKind::kStore, "font_file", nullptr);
}
bool parseDeleteFontInfo(IXMLDOMNode* e, _QVJDataJobInfo& info) {
    return parseEntries(e, info, EntryKind::kDelete, "font_file", nullptr);
}

using StepFn = bool (*)(IXMLDOMNode*, _QVJDataJobInfo&);

// Runs the matching step for each store or delete child in document order. A later step that can
// list its children replaces the earlier entries: a delete with 2 entries followed by a store with
// 3 leaves the 3 store entries. The result is that of the last step, or false when neither name
// occurs.
bool parseStoreDelete(IXMLDOMNode* parent, _QVJDataJobInfo& info, StepFn store, StepFn remove) {
    IXMLDOMNodeListPtr children;
    if (FAILED(parent->get_childNodes(&children)) || !children)
        return false;
    long n = 0;
    if (FAILED(children->get_length(&n)))
        return false;
    bool result = false;
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        if (FAILED(children->get_item(i, &child)) || !child)
            continue;
        BSTR raw = nullptr;
        if (FAILED(child->get_nodeName(&raw)))
            continue;
        _bstr_t name(raw, false);
        if (name == "delete") {
            result = remove(child, info);
        } else if (name == "store") {
            result = store(child, info);
        }
    }
    return result;
}

bool parseDataJob(IXMLDOMNode* data, _QVJDataJobInfo& info) {
    return parseStoreDelete(data, info, parseStoreInfo, parseDeleteInfo);
}
bool parseFontJob(IXMLDOMNode* font, _QVJDataJobInfo& info) {
    return parseStoreDelete(font, info, parseStoreFontInfo, parseDeleteFontInfo);
}

// Serves both passes of ParseCalibrationTableJob. With numbers null it just counts the lut
// children; with an array, info.count comes in as its size and goes out as the number found. For 3
// of them the first pass turns 0 into 3 and the second fills indexes 0 to 2. The result is false
// even then, so callers go by info.count.
bool parseCALTJob(IXMLDOMNode* table, _CALTJobInfo& info) {
    IXMLDOMNodeListPtr children;
    if (FAILED(table->get_childNodes(&children)) || !children)
        return false;
    long n = 0;
    if (FAILED(children->get_length(&n)))
        return false;
    const INT capacity = info.numbers != nullptr && info.count > 0 ? info.count : 0;
    INT count = 0;
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        if (FAILED(children->get_item(i, &child)) || !child)
            return false;
        BSTR raw = nullptr;
        if (FAILED(child->get_nodeName(&raw)))
            continue;
        _bstr_t name(raw, false);
        if (!(name == "lut"))
            continue;
        if (count < capacity)
            ReadNumberAttribute(child, "number", info.numbers[count]);
        ++count;
    }
    info.count = count;
    return false;
}

// Loads the text and hands the first `section` child of the first `qvj_job` to step, whose
// result is not looked at: true whenever the text loaded and its top-level nodes were listed.
template <class Info, class Step>
bool ReadJobXml(const WCHAR* text, const char* section, Info& info, Step step) {
    return qvj::ReadReply(text, {u"qvj_job"}, qvj::ResultRule::kLoadedReply, [&](IXMLDOMNode* job) {
               IXMLDOMNodePtr child = getNode(job, section);
               if (child)
                   step(child, info);
               return 1;
           }) == 1;
}

// BYTE is unsigned, so 0xE9 becomes U+00E9 without sign extension.
std::u16string WidenBytes(const BYTE* p, std::size_t n) {
    std::u16string text(n, u'\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char16_t>(p[i]);
    return text;
}

}  // namespace

// Frees by capacity rather than count, so an entry that was begun but not yet counted is released
// too; untouched ones hold null, which free ignores. Setting entries to null turns a second call
// into a no-op.
void QVJJobParser::FreeDataJobInfo(_QVJDataJobInfo& info) {
    if (info.entries != nullptr) {
        EntryBlockHeader* block = BlockOf(info.entries);
        for (INT i = 0; i < block->capacity; ++i) {
            _QVJDataJobEntry& e = info.entries[i];
            if (block->kind == EntryKind::kStore) {
                std::free(e.store.destination);
                std::free(e.store.name);
            } else {
                std::free(e.remove.location);
                std::free(e.remove.name);
            }
        }
        std::free(block);
    }
    info.entries = nullptr;
    info.count = 0;
}

// text is the first character of a NUL-terminated string, as the length is not used. info must be
// zeroed or hold entries from an earlier parse, because a store or delete element frees what it
// finds there.
bool QVJJobParser::ParseDataJob(WCHAR& text, int, _QVJDataJobInfo& info) {
    return ReadJobXml(&text, "data", info, parseDataJob);
}

bool QVJJobParser::ParseFontJob(WCHAR& text, int, _QVJDataJobInfo& info) {
    return ReadJobXml(&text, "font", info, parseFontJob);
}

bool QVJJobParser::ParseCALTJob(WCHAR& text, int, _CALTJobInfo& info) {
    return ReadJobXml(&text, "calibration_table", info, parseCALTJob);
}

// Returns -1 when the stream is null, shorter than 4 bytes or does not begin with the magic, else
// 0, whatever the chosen parser makes of the payload. The first header alone chooses that parser,
// which then walks the stream again from its start.
int QVJJobParser::ParseQVJBeginJob(unsigned char* stream, int length) {
    if (stream == nullptr || length < 4 || std::memcmp(stream, qvj::kChunkMagic, 4) != 0) {
        return -1;
    }
    if (static_cast<std::size_t>(length) < sizeof(_QVJCommand))
        return 0;
    _QVJCommand first;
    std::memcpy(&first, stream, sizeof first);
    if (!qvj::TagIs(first.tag, qvj::kTagBeginJob))
        return 0;
    switch (first.kind) {
        case qvj::kJobPrint:
            ParsePrintJob(stream, length);
            break;
        case qvj::kJobData:
            ParseDataJob(stream, length);
            break;
        case qvj::kJobFont:
            ParseFontJob(stream, length);
            break;
        case qvj::kJobCalibrationTable:
            ParseCalibrationTableJob(stream, length);
            break;
        default:
            break;
    }
    return 0;
}

namespace {

std::span<const BYTE> StreamSpan(const unsigned char* stream, int length) {
    if (stream == nullptr || length <= 0)
        return {};
    return {stream, static_cast<std::size_t>(length)};
}

// Each "BGJB" payload of the stream as UTF-16 text, one character per byte.
template <class Fn>
void ForEachJobXml(const unsigned char* stream, int length, Fn fn) {
    const auto bytes = StreamSpan(stream, length);
    for (const qvj::StreamChunk& c : qvj::WalkChunks(bytes)) {
        if (!qvj::TagIs(c.header.tag, qvj::kTagBeginJob))
            continue;
        // The walk has checked that this range lies inside the stream. The text lives for one call
        // of fn, so fn must not keep pointers into it.
        std::u16string text = WidenBytes(bytes.data() + c.offset, c.header.length);
        fn(text);
    }
}

}  // namespace

int QVJJobParser::ParsePrintJob(unsigned char* stream, int length) {
    qvj::WalkChunks(StreamSpan(stream, length));
    return 0;
}

int QVJJobParser::ParseDataJob(unsigned char* stream, int length) {
    ForEachJobXml(stream, length, [this](std::u16string& text) {
        // Zeroed because a parse frees what the record holds. The second parse releases the first
        // one's entries before allocating its own, so one FreeDataJobInfo at the end is enough.
        _QVJDataJobInfo info{};
        // Twice on purpose, as the calibration walker does: the first pass counts, the second
        // reads into what the first one set up.
        ParseDataJob(*text.data(), static_cast<int>(text.size()), info);
        ParseDataJob(*text.data(), static_cast<int>(text.size()), info);
        FreeDataJobInfo(info);
    });
    return 0;
}

int QVJJobParser::ParseFontJob(unsigned char* stream, int length) {
    ForEachJobXml(stream, length, [this](std::u16string& text) {
        _QVJDataJobInfo info{};
        // Twice on purpose, as the calibration walker does: the first pass counts, the second
        // reads into what the first one set up.
        ParseFontJob(*text.data(), static_cast<int>(text.size()), info);
        ParseFontJob(*text.data(), static_cast<int>(text.size()), info);
        FreeDataJobInfo(info);
    });
    return 0;
}

int QVJJobParser::ParseCalibrationTableJob(unsigned char* stream, int length) {
    ForEachJobXml(stream, length, [this](std::u16string& text) {
        // Twice on purpose: first with no array to count the numbers, then into an array of
        // that many.
        _CALTJobInfo info{0, nullptr};
        ParseCALTJob(*text.data(), static_cast<int>(text.size()), info);
        // The numbers start at 0, and a lut without a number attribute stays that way.
        std::vector<INT> numbers(info.count > 0 ? static_cast<std::size_t>(info.count) : 0);
        // With no lut found the pointer stays null and the second pass counts again without
        // writing.
        info.numbers = numbers.empty() ? nullptr : numbers.data();
        ParseCALTJob(*text.data(), static_cast<int>(text.size()), info);
    });
    return 0;
}
