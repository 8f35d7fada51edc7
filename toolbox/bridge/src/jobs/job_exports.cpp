// Spooler jobs that the bridge composes itself (a smart-card station pass, a magnetic encode or
// read) or replays from a saved job-stream file. A document whose stream could not be written
// whole is aborted, never reported as printed.
#include <cstring>
#include <string>
#include <vector>

#include "../access/access.h"
#include "../queue/devmode_access.h"
#include "base/fileapi.h"
#include "base/format.h"
#include "base/winerror.h"
#include "bridge/toolbridge.h"
#include "com/com.h"
#include "printer/cardblock.h"
#include "printer/devmode.h"
#include "prn_walker.h"
#include "qvj/jobxml.h"
#include "rpc/rpc.h"
#include "spooler/winspool.h"
#include "username.h"

namespace corvix::bridge {
namespace {

// Bytes fetched and written per step in SendJob. It must not fall below 4, since the length word
// is patched into the first piece.
constexpr ULONG kPiece = 100;

// Every successful initialisation, a repeated one included, is balanced by its own release.
class ComScope {
public:
    // Initialisation fails if the thread already belongs to another apartment model; owned_ is
    // then false and the destructor leaves COM alone.
    ComScope() : owned_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (owned_)
            CoUninitialize();
    }
    // A copy would release the same initialisation twice.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool owned_;
};

// A short write counts as a failure, because the rest of the data would be missing from the
// stream.
bool WriteAll(HANDLE printer, const void* data, DWORD size) {
    DWORD written = 0;
    return WritePrinter(printer, const_cast<void*>(data), size, &written) && written == size;
}

// A new job document with its GUID; the GUID's text in `id`.
bool CreateJob(CQVJXML& job, std::u16string* id) {
    GUID uuid{};
    const RPC_STATUS rc = UuidCreate(&uuid);
    // These two codes still come with a usable UUID, one that is only sure to be unique on this
    // machine, so they are accepted.
    if (rc != RPC_S_OK && rc != RPC_S_UUID_NO_ADDRESS && rc != RPC_S_UUID_LOCAL_ONLY)
        return false;
    if (!job.CreateXMLDoc(uuid))
        return false;
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&uuid, &text) != RPC_S_OK || text == nullptr)
        return false;
    *id = reinterpret_cast<const WCHAR*>(text);
    // The string belongs to the RPC runtime and has to be released with its own function, after
    // the text has been copied.
    RpcStringFreeW(&text);
    return true;
}

// Sends the composed job as one card block, then `log` when given, in one page of a document.
bool SendJob(HANDLE printer, CQVJXML& job, const WCHAR* docName, std::int32_t* jobId,
             const printer::JobLogRecord* log) {
    // Cleared first, so a failure before the document starts reports job 0. After an abort further
    // down, the id of the aborted job stays in place.
    if (jobId)
        *jobId = 0;
    job.SendXML(0, nullptr);
    if (!job.OpenJobXML())
        return false;
    DOC_INFO_1W doc{};
    doc.pDocName = const_cast<WCHAR*>(docName);
    const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (jobId)
        *jobId = static_cast<std::int32_t>(id);
    // 0 is the spooler's failure value. No document is open yet, so there is nothing to abort,
    // only the job stream to close.
    if (id == 0) {
        job.CloseJobXML();
        return false;
    }
    // The length counts the stream and the 16-byte trailer behind it: a stream of 1000 bytes gives
    // 1016. The sum is made in 64 bits, so it cannot wrap.
    const std::uint64_t blockSize = std::uint64_t(job.GetFileSize(0)) + 16;
    bool ok = StartPagePrinter(printer) != FALSE;
    std::uint64_t sent = 0;
    BYTE piece[kPiece];
    // The loop runs until the stream has no more data or a write fails; if the page did not start,
    // it does not run at all.
    for (bool first = true; ok; first = false) {
        ULONG copied = 0;
        // A read error and the normal end look alike here. The comparison with blockSize after the
        // loop tells them apart.
        if (!job.GetJobXML(piece, kPiece, &copied) || copied == 0)
            break;
        // The first four bytes of the stream are replaced by the length word, XORed with the mask
        // and stored low byte first. Before the mask, 1016 is 0x3F8, or F8 03 00 00. Nothing is
        // inserted, so the byte count does not change.
        if (first && copied >= 4) {
            const std::uint32_t word =
                static_cast<std::uint32_t>(blockSize) ^ printer::kBlockLengthMask;
            for (int i = 0; i < 4; ++i)
                piece[i] = static_cast<BYTE>(word >> (8 * i));
        }
        ok = WriteAll(printer, piece, copied);
        sent += copied;
    }
    job.CloseJobXML();
    // The block must be as long as its length word says.
    ok = ok && sent + 16 == blockSize;
    // Eight letters; the language fills the other eight bytes with zeros. Its size is the 16 used
    // in the two length sums above.
    static const BYTE kTrailer[16] = {'T', 'R', 'S', '1', 'E', 'N', 'J', 'B'};
    ok = ok && WriteAll(printer, kTrailer, sizeof kTrailer);
    // Also reached when the page did not start. The abort discards the document, so an incomplete
    // card block is not left to print.
    if (!ok) {
        AbortPrinter(printer);
        return false;
    }
    // The card is whole: the document ends even when its log record could not be written. The
    // spooler reports a failure of the buffered writes (a job deleted meanwhile) only here.
    const bool logged = log == nullptr || WriteAll(printer, log, sizeof *log);
    // Both calls are made and their results stored before they are combined. Written directly into
    // the return expression, a failed log write would skip them and leave the document open.
    const bool paged = EndPagePrinter(printer) != FALSE;
    const bool ended = EndDocPrinter(printer) != FALSE;
    return logged && paged && ended;
}

// The queue's DEVMODE, copied; false when it has none.
bool QueueDevMode(HANDLE printer, _tagCorvixDevMode* out) {
    // Copies a whole structure, so `out` must have room for a full _tagCorvixDevMode.
    return ReadDevMode(printer,
                       [&](const _tagCorvixDevMode& dm) { std::memcpy(out, &dm, sizeof dm); });
}

// Composes a smart-card encode for the front side and sends it without a log record. With
// stationOnly the card is also sent to "hold".
bool SmartCardJob(const WCHAR* queue, std::int32_t* jobId, bool contact, bool stationOnly,
                  bool secondFeeder) {
    // Declared first and therefore destroyed last, so the job object goes while COM is still
    // initialised.
    ComScope com;
    Queue q(queue);
    if (!q)
        return false;
    std::vector<BYTE> dmBytes(sizeof(_tagCorvixDevMode), 0);
    auto* dm = reinterpret_cast<_tagCorvixDevMode*>(dmBytes.data());
    const bool haveDm = QueueDevMode(q.handle(), dm);
    int source = 1;
    if (haveDm) {
        // Driver-defined paper sources start at 256, so 257 gives source 1 and 258 gives source 2.
        // Without a DEVMODE, source 1 stays.
        const std::int16_t raw = static_cast<std::int16_t>(dm->dmPublic.dmDefaultSource);
        source = raw - 256;
    }
    // A station pass takes source 2 when the caller asks for the second feeder or when the queue
    // has no DEVMODE; otherwise it keeps the queue's source.
    if (stationOnly && (secondFeeder || !haveDm))
        source = 2;
    CQVJXML job;
    std::u16string id;
    if (!CreateJob(job, &id))
        return false;
    job.AddCardAttributes(source, u"0", 1, u"no", 0, 30, stationOnly ? u"hold" : nullptr);
    job.AddSideAttributes(u"front", nullptr, nullptr, 0, u"normal");
    // The chip type and the two flags change together: contact is "yes" with true and false,
    // contactless is "mifare" with false and true.
    if (contact)
        job.AddSmartAttributes(u"front", nullptr, u"yes", true, false);
    else
        job.AddSmartAttributes(u"front", nullptr, u"mifare", false, true);
    return SendJob(q.handle(), job, u"Corvix SmartCard Encode", jobId, nullptr);
}

// The number is an index into the table: 2 gives "hold". Both 0 and numbers from 9 up give null,
// so the card attributes get no destination.
const WCHAR* DestinationText(std::uint8_t destination) {
    static const WCHAR* const kTexts[] = {nullptr,     u"reject",   u"hold",
                                          u"feeder",   u"lam_top",  u"lam_bottom",
                                          u"lam_both", u"lam_none", u"lam_any"};
    return destination < 9 ? kTexts[destination] : nullptr;
}

// Every value outside 2 to 5 falls back to "iso", 0 and 1 included.
const WCHAR* FormatText(std::uint8_t format) {
    switch (format) {
        case 2:
            return u"aamva";
        case 3:
            return u"custom";
        case 4:
            return u"binary";
        case 5:
            return u"jis";
        default:
            return u"iso";
    }
}

// Null marks an unknown format. TrackRecord turns it into an empty text, while the plain track
// call in QVWSendMagData passes it on as null.
const WCHAR* EncodingText(BYTE format) {
    return format == 0 ? u"ascii" : format == 1 ? u"hex" : nullptr;
}

// Cuts the text to the field and terminates it: "1234" in a field of 4 becomes "123". The capacity
// must be at least 1, or the subtraction wraps.
void Put(WCHAR* field, std::size_t capacity, const std::u16string& text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), n * sizeof(WCHAR));
    field[n] = 0;
}

// Builds the full description of one track, with numbers written as decimal text. The record
// starts zeroed, so fields not set here stay empty.
Corvix::_TrackAttributesString TrackRecord(int number, const TrackSettings& in) {
    TrackSettings t;
    std::memcpy(&t, &in, sizeof t);
    Corvix::_TrackAttributesString r{};
    Put(r.number, 4, FormatW(u"%d", number));
    const WCHAR* enc = EncodingText(t.TrackDataFormat);
    Put(r.data_encoding, 64, enc ? enc : u"");
    Put(r.bits, 4, FormatW(u"%d", int(t.CharSize)));
    // One character and its terminator. A sentinel of 0 reads as an empty text.
    Put(r.sentinel_start, 4, std::u16string(1, char16_t(t.SentinelStart)));
    Put(r.sentinel_end, 4, std::u16string(1, char16_t(t.SentinelEnd)));
    const std::int32_t density = t.TrackDensity;
    // Three digits just fit: 210 fills the field together with its terminator.
    Put(r.density, 4, FormatW(u"%d", static_cast<int>(density)));
    const std::int32_t parity = t.Parity;
    // 0 is odd and 1 is even; any other value means no parity.
    Put(r.parity, 8, parity == 0 ? u"odd" : parity == 1 ? u"even" : u"none");
    return r;
}

// The source is a fixed field that may be full and unterminated, so it is read only up to
// sourceChars. The temporary string supplies the terminator that SetRecordText gets to see.
void CopyField(WCHAR* field, std::size_t capacity, const WCHAR* source, std::size_t sourceChars) {
    std::u16string text;
    for (std::size_t i = 0; i < sourceChars && source[i] != 0; ++i)
        text.push_back(source[i]);
    printer::SetRecordText(field, capacity, text.c_str());
}

}  // namespace
}  // namespace corvix::bridge

using namespace corvix::bridge;

// The unnamed second number is accepted but has no effect; the same holds for the station variant
// below.
extern "C" bool QVWSendSmartCardJob(const WCHAR* queue, std::int32_t, std::int32_t* jobId,
                                    bool contact) {
    return Guarded(false, [&] { return SmartCardJob(queue, jobId, contact, false, false); });
}

extern "C" bool QVWSendSmartCardJobT(const WCHAR* queue, std::int32_t, std::int32_t* jobId,
                                     bool contact, bool secondFeeder) {
    return Guarded(false, [&] { return SmartCardJob(queue, jobId, contact, true, secondFeeder); });
}

// Reading and writing take their settings from different places: a read uses the queue's own
// DEVMODE and ignores the track texts, a write needs the caller's `devmode` and does not consult
// the queue's.
extern "C" bool QVWSendMagData(const WCHAR* queue, std::int32_t coercivity, const WCHAR* track1,
                               const WCHAR* track2, const WCHAR* track3, std::int32_t* jobId,
                               bool read, std::int32_t source, std::uint8_t format, bool remove,
                               std::int32_t thickness, std::uint8_t destination,
                               _tagCorvixDevMode* devmode) {
    return Guarded(false, [&] {
        ComScope com;
        Queue q(queue);
        if (!q)
            return false;
        CQVJXML job;
        std::u16string id;
        if (!CreateJob(job, &id))
            return false;
        const WCHAR* dest = DestinationText(destination);
        // A null track is treated as an empty text, so the code below can pass all three on
        // without a test.
        const WCHAR* tracks[3] = {track1 ? track1 : u"", track2 ? track2 : u"",
                                  track3 ? track3 : u""};
        std::vector<BYTE> own(sizeof(_tagCorvixDevMode), 0);
        auto* queueDm = reinterpret_cast<_tagCorvixDevMode*>(own.data());
        std::vector<corvix::printer::JobLogRecord> log;
        if (read) {
            // Without the queue's DEVMODE the encode type and densities are unknown, so the read
            // is refused.
            if (!QueueDevMode(q.handle(), queueDm))
                return false;
            job.AddCardAttributes(source, u"4", 1, u"mag", remove, thickness, dest);
            job.AddSideAttributes(u"back", nullptr, u"landscape", 0, u"normal");
            // Only encode type 1 lists the tracks with their densities; for other types the read
            // request goes out without track entries.
            if (queueDm->MagData.MagEncodeType == 1) {
                for (int t = 0; t < 3; ++t) {
                    TrackSettings ts;
                    // Copying into a local makes no demand on how the settings are aligned inside
                    // the DEVMODE.
                    std::memcpy(&ts, &queueDm->MagData.Tracks[t], sizeof ts);
                    job.AddTrackAttributes(t + 1, static_cast<int>(ts.TrackDensity));
                }
            }
        } else {
            if (devmode == nullptr)
                return false;
            job.AddCardAttributes(source, u"4", 1, u"no", remove, thickness, dest);
            job.AddSideAttributes(u"back", nullptr, u"landscape", 0, u"normal");
            // 0 is low and 1 is high coercivity. With any other value the job has no magnetic
            // element, and the type below becomes 0, which matches none of the track branches.
            const bool magnetic = coercivity == 0 || coercivity == 1;
            if (magnetic)
                job.AddMagneticAttributes(u"back", FormatText(format),
                                          coercivity == 0 ? u"low" : u"high", u"yes");
            // Tracks live in the magnetic element; without one there is nowhere to put them.
            const BYTE type = magnetic ? devmode->MagData.MagEncodeType : 0;
            for (int t = 0; t < 3; ++t) {
                TrackSettings ts;
                std::memcpy(&ts, &devmode->MagData.Tracks[t], sizeof ts);
                // Types 1 and 3 send every track with its full record, type 2 every track with its
                // encoding only, and type 5 only the first track that way. For type 5 the texts of
                // tracks 2 and 3 are therefore not encoded.
                if (type == 1 || type == 3)
                    job.AddTrackAttributes(TrackRecord(t + 1, ts), tracks[t]);
                else if (type == 2 || (type == 5 && t == 0))
                    job.AddTrackAttributes(t + 1, EncodingText(ts.TrackDataFormat), tracks[t]);
            }
            const std::uint32_t logBits = devmode->LogBits;
            // The record is made only if logging is switched on in the caller's DEVMODE; otherwise
            // the vector stays empty and SendJob gets null.
            if (logBits & corvix::printer::kLogEnabled) {
                log.push_back(corvix::printer::MakeJobLogRecord());
                corvix::printer::JobLogRecord& r = log.back();
                corvix::printer::SetRecordText(r.track1, 211, tracks[0]);
                corvix::printer::SetRecordText(r.track2, 211, tracks[1]);
                corvix::printer::SetRecordText(r.track3, 211, tracks[2]);
                WCHAR user[33] = {};
                // If the name cannot be had, the field keeps what MakeJobLogRecord put there, and
                // the job is still sent.
                if (CurrentUserName(user, 33)) {
                    user[32] = 0;
                    corvix::printer::SetRecordText(r.userName, 32, user);
                }
                WCHAR text[260];
                std::memcpy(text, devmode->LogFileName, sizeof text);
                CopyField(r.logFileName, 260, text, 260);
                // The buffer is reused and still holds the end of the file name behind these 128
                // characters. The same limit in CopyField keeps that remainder out of the field.
                std::memcpy(text, devmode->LogFormat, 128 * sizeof(WCHAR));
                CopyField(r.logFormat, 128, text, 128);
                std::memcpy(text, devmode->Seperator, 2 * sizeof(WCHAR));
                // The separator field holds one character and its terminator.
                CopyField(r.separator, 2, text, 2);
                // The same GUID the job document was created with, so the log record can be
                // matched to its job.
                corvix::printer::SetRecordText(r.jobId, 128, id.c_str());
                // The flag is stored as a 32-bit -1 or 0. It is copied by offset, which does not
                // depend on the field's alignment.
                const std::int32_t daily = (logBits & corvix::printer::kLogCreateEachDay) ? -1 : 0;
                std::memcpy(reinterpret_cast<BYTE*>(&r) +
                                offsetof(corvix::printer::JobLogRecord, dailyFile),
                            &daily, sizeof daily);
            }
        }
        return SendJob(q.handle(), job, u"Corvix Mag Encode", jobId,
                       log.empty() ? nullptr : &log.front());
    });
}

namespace {

// Lets the PRN walker read from an open file. It does not own the handle; QVWPrintPRN closes it.
class FileSource : public prn::Source {
public:
    explicit FileSource(HANDLE file) : file_(file) {}
    bool Read(BYTE* buffer, DWORD n, DWORD* got) override {
        // At the end of the file the call still succeeds and sets `got` to 0, so the end has to be
        // recognised by the count.
        return ReadFile(file_, buffer, n, got, nullptr) != FALSE;
    }
    bool Rewind() override {
        // The only position asked for is 0, so the failure value cannot be mistaken for a valid
        // position.
        return SetFilePointer(file_, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    }

private:
    HANDLE file_;
};

// Passes the walker's pages and data to the spooler. Write and EndPage return nothing, so a
// failure is remembered and has to be asked for with Failed() once the sending is over.
class PrinterSink : public prn::Sink {
public:
    explicit PrinterSink(HANDLE printer) : printer_(printer) {}
    bool StartPage() override { return StartPagePrinter(printer_) != FALSE; }
    void Write(const BYTE* data, std::size_t size) override {
        DWORD written = 0;
        if (!WritePrinter(printer_, const_cast<BYTE*>(data), static_cast<DWORD>(size), &written) ||
            written != size)
            failed_ = true;
    }
    void EndPage() override {
        if (!EndPagePrinter(printer_))
            failed_ = true;
    }
    // A write or a page end the spooler refused: the document must not print as it is.
    bool Failed() const { return failed_; }

private:
    HANDLE printer_;
    // Set once and not cleared again: a later successful write does not make up for a lost one.
    bool failed_ = false;
};

}  // namespace

// Replays a saved stream in one document. The order is to recognise the form, check the file,
// start the document, send, and then end or abort it.
extern "C" bool QVWPrintPRN(const WCHAR* queue, const WCHAR* path, std::int32_t* jobId) {
    return Guarded(false, [&] {
        if (path == nullptr)
            return false;
        Queue q(queue);
        if (!q)
            return false;
        // Opened without sharing, so the file cannot be changed by others between the check and
        // the sending.
        HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        FileSource source(file);
        bool ok = false;
        // A file of no known form skips the check and is not sent, but its document is still
        // started and ended.
        const prn::Form form = prn::FormOf(source);
        // A file with a block the buffer cannot hold is refused before a job starts.
        if (form == prn::Form::kNone || prn::Check(source, form)) {
            DOC_INFO_1W doc{};
            doc.pDocName = const_cast<WCHAR*>(u"Corvix PRN Test");
            const DWORD id = StartDocPrinterW(q.handle(), 1, reinterpret_cast<LPBYTE>(&doc));
            if (jobId)
                *jobId = static_cast<std::int32_t>(id);
            // An id of 0 means the document did not start, so there is nothing to end or abort,
            // and the result stays false.
            if (id != 0) {
                PrinterSink sink(q.handle());
                std::vector<BYTE> buffer;
                if (form != prn::Form::kNone)
                    prn::Send(source, form, sink, buffer);
                // The document is either aborted or ended, not both. Only a successful end makes
                // the result true.
                if (sink.Failed())
                    AbortPrinter(q.handle());
                else
                    ok = EndDocPrinter(q.handle()) != FALSE;
            }
        } else if (jobId) {
            *jobId = 0;
        }
        CloseHandle(file);
        return ok;
    });
}
