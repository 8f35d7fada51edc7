// democard: two-sided demonstration cards (colour and K on the front, K on the back), composed
// into their job-stream chunks by the message library. By default it writes the card-block
// stream that the graphics driver spools (two cards, a job-log record behind the first), to be
// printed through a queue of the language monitor; --framed writes one card framed in printer
// commands (for a RAW queue without the monitor) or sends it to a printer's TCP port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "com/com.h"
#include "printer/cardblock.h"
#include "qvj/jobcommand.h"
#include "qvj/jobxml.h"
#include "rpc/rpc.h"

namespace {

// The width keeps bitmap rows free of padding: 1024 * 3 = 3072 bytes in colour and 1024 / 8 = 128
// bytes at 1 bit per pixel are both multiples of 4. Another width would need padded rows in both
// panel functions.
constexpr int kWidth = 1024;  // 300 dpi card side, in dots
constexpr int kHeight = 648;
constexpr std::uint32_t kMaxPiece = 0x80000;  // the printer takes Write Data pieces up to this

// The code sits in byte 4 of a framed command, where sendTcp looks at it again to decide whether a
// reply is due.
enum : std::uint8_t { kStartAction = 160, kWriteData = 161, kEndAction = 162 };

// Writes the low byte first at a fixed offset. Like put32 it never grows the vector, so the caller
// must have sized it already.
void put16(std::vector<BYTE>& v, std::size_t at, std::uint16_t x) {
    v[at] = BYTE(x);
    v[at + 1] = BYTE(x >> 8);
}
void put32(std::vector<BYTE>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = BYTE(x >> (8 * i));
}

// The file and info headers of an uncompressed bitmap (and its palette for 1 bit per pixel).
std::vector<BYTE> bmpHead(int bits, std::uint32_t imageBytes) {
    // Two palette entries of 4 bytes each. The head is therefore 62 bytes for a K panel and 54 for
    // the colour panel, which has no palette.
    const std::uint32_t palette = bits == 1 ? 8 : 0;
    std::vector<BYTE> h(54 + palette, 0);
    h[0] = 'B';
    h[1] = 'M';
    // File size, head included: 54 + 1,990,656 = 1,990,710 for the colour panel and 62 + 82,944 =
    // 83,006 for a K panel.
    put32(h, 2, std::uint32_t(h.size()) + imageBytes);
    // Offset of the first pixel, which is the head's own length because the pixels follow it
    // directly.
    put32(h, 10, std::uint32_t(h.size()));
    put32(h, 14, 40);
    put32(h, 18, kWidth);
    // A positive height with the top row first, as the graphics driver writes its planes.
    put32(h, 22, kHeight);
    put16(h, 26, 1);
    put16(h, 28, std::uint16_t(bits));
    put32(h, 34, imageBytes);
    put32(h, 38, 11811);  // 300 dpi in dots per metre
    put32(h, 42, 11811);
    if (bits == 1) {
        // Index 0 white, index 1 black: a set bit is a dot of the panel.
        h[54] = h[55] = h[56] = 0xFF;
    }
    return h;
}

// Front colour: a hue sweep left to right that fades towards the bottom.
std::vector<BYTE> colourPanel() {
    std::vector<BYTE> px(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        const int row = y;  // top row first
        // Runs from 1.0 in the top row down to about 0.351 in the last one, so the bottom stays
        // tinted and does not reach white.
        const double fade = 0.35 + 0.65 * (1.0 - double(y) / kHeight);
        for (int x = 0; x < kWidth; ++x) {
            // h runs from 0 to just under 6, one unit for each sixth of the hue circle, and f is
            // the position within that sixth. At x = 256, h is 1.5: case 1 with f = 0.5, so r =
            // 0.5, g = 1, b = 0.
            const double h = 6.0 * x / kWidth;
            const double f = h - std::floor(h);
            double r = 0, g = 0, b = 0;
            switch (int(h) % 6) {
                case 0:
                    r = 1, g = f;
                    break;
                case 1:
                    r = 1 - f, g = 1;
                    break;
                case 2:
                    g = 1, b = f;
                    break;
                case 3:
                    g = 1 - f, b = 1;
                    break;
                case 4:
                    r = f, b = 1;
                    break;
                default:
                    r = 1, b = 1 - f;
                    break;
            }
            BYTE* p = &px[(std::size_t(row) * kWidth + x) * 3];
            // Mixes each channel towards white as fade falls. For b = 0 the byte is 0 in the top
            // row, and 82 at y = 324, where fade is 0.675.
            p[0] = BYTE(255 * (1 - fade * (1 - b)));  // B, G, R
            p[1] = BYTE(255 * (1 - fade * (1 - g)));
            p[2] = BYTE(255 * (1 - fade * (1 - r)));
        }
    }
    return px;
}

// A K panel: a border and horizontal bars, as text lines and a frame would print.
std::vector<BYTE> blackPanel(int bars) {
    const int stride = kWidth / 8;
    std::vector<BYTE> px(std::size_t(stride) * kHeight, 0);
    auto dot = [&](int x, int y) {
        const int row = y;
        // The leftmost dot is the highest bit of its byte: x = 10 lands in byte 1 as 0x80 >> 2 =
        // 0x20.
        px[std::size_t(row) * stride + x / 8] |= BYTE(0x80 >> (x % 8));
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool border = x < 24 || x >= kWidth - 24 || y < 24 || y >= kHeight - 24;
            const bool inner = x >= 40 && x < kWidth - 40 && y >= 40 && y < kHeight - 40;
            // Division truncates towards zero, so rows a little above 120 also come out as band 0;
            // the y >= 120 test below is what keeps them blank.
            const int band = (y - 120) / 70;
            // Bars are 30 rows high, start every 70 rows, and get shorter going down. With 4 bars
            // the widths are 864, 648, 432 and 216 dots; with 2 they are 864 and 432.
            const bool bar = y >= 120 && band < bars && (y - 120) % 70 < 30 && x >= 80 &&
                             x < 80 + (kWidth - 160) * (bars - band) / bars;
            if (border || (inner && bar))
                dot(x, y);
        }
    return px;
}

// Builds one card in a CQVJXML job, then reads it back as one run of bytes: the XML, the three
// images in slot order and an end chunk. False as soon as a checked step fails; `chunks` may then
// be empty or incomplete and must not be used.
bool composeCard(std::vector<BYTE>& chunks, std::u16string& jobId) {
    CQVJXML job;
    GUID id{};
    if (UuidCreate(&id) != RPC_S_OK)
        return false;
    // The job's methods report success as 1, so a test against 0 or for mere truth would read
    // their results wrongly.
    if (job.CreateXMLDoc(id) != 1)
        return false;
    jobId = job.JobId();
    job.AddCardAttributes(1, u"2", 1, u"no", 0, 0, nullptr);
    job.AddSideAttributes(u"front", nullptr, u"landscape", 0, u"normal");
    job.AddSideAttributes(u"back", nullptr, u"landscape", 0, u"normal");

    struct Panel {
        const char16_t* side;
        const char16_t* type;
        const char16_t* ref;
        int bits;
        std::vector<BYTE> data;
    };
    // The references "1", "2" and "3" run in step with the slot numbers that the loop below hands
    // to SendJobReferences; keep both in the same order when adding a panel.
    Panel panels[] = {{u"front", u"color", u"1", 24, colourPanel()},
                      {u"front", u"monok", u"2", 1, blackPanel(4)},
                      {u"back", u"monok", u"3", 1, blackPanel(2)}};
    // Slot 0 is kept for the XML in the read loop below, so images start at 1. After three panels
    // the counter stands at 4, which is that loop's end.
    int slot = 1;
    for (Panel& p : panels) {
        std::vector<BYTE> head = bmpHead(p.bits, std::uint32_t(p.data.size()));
        if (job.AddPrintAttributes(p.side, p.type, nullptr, 0, false, false) != 1 ||
            job.AddGraphicsAttributes(u"bmp", p.ref, kWidth, kHeight, 100) != 1 ||
            job.SendJobReferences(slot++, p.data.data(), int(p.data.size()), head.data(),
                                  int(head.size()), 0, nullptr) != 1)
            return false;
    }
    // Called after the loop so that the XML already describes all the panels.
    if (job.SendXML(0, nullptr) != 1)
        return false;

    chunks.clear();
    BYTE piece[65536];
    ULONG copied = 0;
    for (int s = 0; s < slot; ++s) {
        if (s == 0 ? job.OpenJobXML() != 1 : job.OpenImageData(s) != 1)
            return false;
        // Each slot is read in pieces of up to 64 KB until a call yields no more bytes, and the
        // pieces are joined without gaps.
        while ((s == 0 ? job.GetJobXML(piece, sizeof piece, &copied)
                       : job.GetImageData(s, piece, sizeof piece, &copied)) == 1 &&
               copied > 0)
            chunks.insert(chunks.end(), piece, piece + copied);
    }
    // The framed output keeps this chunk at the end of its data, while main cuts it off again
    // before it makes a card block.
    const _QVJCommand end = qvj::MakeChunkHeader(qvj::kTagEndJob, 0, 0, 0);
    const BYTE* e = reinterpret_cast<const BYTE*>(&end);
    chunks.insert(chunks.end(), e, e + sizeof end);
    return true;
}

// A command is a 16-byte header followed by its payload: the mark in bytes 0 to 3, the code in 4,
// the argument in 6, the value from 8 and the payload length from 12, low byte first. Bytes 5 and
// 7 stay zero. A 4-byte payload gives 20 bytes in all.
std::vector<BYTE> command(std::uint8_t code, std::uint8_t argument, std::uint32_t value,
                          const BYTE* payload, std::uint32_t length) {
    std::vector<BYTE> c(16 + length, 0);
    std::memcpy(c.data(), "QVC1", 4);
    c[4] = code;
    c[6] = argument;
    put32(c, 8, value);
    put32(c, 12, length);
    // Commands without a payload pass a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length)
        std::memcpy(c.data() + 16, payload, length);
    return c;
}

// The printer commands of one card action; Write Data pieces go unanswered.
std::vector<std::vector<BYTE>> frame(const std::vector<BYTE>& chunks) {
    std::vector<std::vector<BYTE>> out;
    std::vector<BYTE> len(4);
    // Start Action announces the total number of data bytes that the Write Data pieces will carry
    // together.
    put32(len, 0, std::uint32_t(chunks.size()));
    out.push_back(command(kStartAction, 0, 0, len.data(), 4));
    // Only the last piece may be shorter: 1,200,000 bytes would go out as 524,288, 524,288 and
    // 151,424. The order matters, as a piece carries no offset.
    for (std::size_t at = 0; at < chunks.size(); at += kMaxPiece) {
        const std::uint32_t n = std::uint32_t(std::min<std::size_t>(kMaxPiece, chunks.size() - at));
        out.push_back(command(kWriteData, 0, 0, chunks.data() + at, n));
    }
    out.push_back(command(kEndAction, 0, 0, nullptr, 0));
    return out;
}

// send may take only part of the buffer, so it is repeated from where it stopped until all bytes
// are handed over.
bool sendAll(int fd, const std::vector<BYTE>& b) {
    std::size_t at = 0;
    while (at < b.size()) {
        // MSG_NOSIGNAL turns a connection closed by the printer into an error return; without it
        // SIGPIPE would end the program.
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += std::size_t(n);
    }
    return true;
}

// Reads exactly one reply: the fixed 32 bytes, which TCP may deliver in several parts, then
// whatever extra data the reply announces. False when the connection closes or fails before that.
bool readReply(int fd, BYTE (&reply)[32]) {
    std::size_t got = 0;
    while (got < sizeof reply) {
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    // The last four bytes give the length of the data behind the reply, low byte first. It is read
    // and dropped so that the next reply starts at its own first byte.
    std::uint32_t extra = std::uint32_t(reply[28]) | std::uint32_t(reply[29]) << 8 |
                          std::uint32_t(reply[30]) << 16 | std::uint32_t(reply[31]) << 24;
    BYTE sink[256];
    while (extra > 0) {
        // Never asks for more than is left of this reply, so no byte of a following one is
        // swallowed.
        const ssize_t n = ::recv(fd, sink, std::min<std::size_t>(sizeof sink, extra), 0);
        if (n <= 0)
            return false;
        extra -= std::uint32_t(n);
    }
    return true;
}

// One connection per command, as a printer's network port takes them.
int sendTcp(const std::string& address, int port, const std::vector<std::vector<BYTE>>& cmds) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    // inet_pton takes a numeric IPv4 address only; a host name ends here with 2, the same exit
    // code as wrong usage.
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        std::fprintf(stderr, "democard: bad address %s\n", address.c_str());
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::fprintf(stderr, "democard: cannot reach %s:%d\n", address.c_str(), port);
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    int status = 0;
    // The commands go out in order over the socket opened above. A nonzero status ends the loop,
    // so nothing more is sent after a Start Action that the printer refuses.
    for (std::size_t i = 0; i < cmds.size() && status == 0; ++i) {
        if (!sendAll(fd, cmds[i])) {
            status = 1;
            break;
        }
        // Waiting for a reply here would block, since none comes for a data piece.
        if (cmds[i][4] == kWriteData)
            continue;
        BYTE reply[32];
        if (!readReply(fd, reply)) {
            status = 1;
            break;
        }
        // The error is a 16-bit number in bytes 13 and 14, the value a 32-bit one from byte 24,
        // both low byte first.
        const unsigned error = unsigned(reply[13]) | unsigned(reply[14]) << 8;
        const unsigned value = unsigned(reply[24]) | unsigned(reply[25]) << 8 |
                               unsigned(reply[26]) << 16 | unsigned(reply[27]) << 24;
        if (cmds[i][4] == kStartAction)
            std::printf("democard: Start Action: action id %u, error %u\n", value, error);
        else
            std::printf("democard: End Action: error %u\n", error);
        if (error != 0)
            status = 1;
    }
    ::close(fd);
    return status;
}

// Returns the exit code so that main can end with it directly.
int usage() {
    std::fprintf(stderr,
                 "usage: democard --out FILE           write the card-block stream (two cards and\n"
                 "                                      a job-log record) for a queue of the\n"
                 "                                      language monitor\n"
                 "       democard --framed --out FILE  write one card framed in printer commands\n"
                 "                                      for a RAW print\n"
                 "       democard --tcp ADDR PORT      send the framed card to a printer's TCP "
                 "port\n");
    return 2;
}

// The job-log record of a card, as the driver writes it behind the card's block.
corvix::printer::JobLogRecord logRecord(const std::u16string& jobId, int card) {
    corvix::printer::JobLogRecord r = corvix::printer::MakeJobLogRecord();
    // The number is made from a single digit character, so this works for cards 0 to 9: card 1
    // gives "Demo card 1".
    const std::u16string custom = u"Demo card " + std::u16string(1, char16_t(u'0' + card));
    corvix::printer::SetRecordText(r.customText, 100, custom.c_str());
    corvix::printer::SetRecordText(r.userName, 32, u"demo");
    corvix::printer::SetRecordText(r.separator, 2, u",");
    corvix::printer::SetRecordText(r.jobId, 128, jobId.c_str());
    return r;
}

bool writeFile(const char* path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only now. The stream is
    // therefore tested after the close, which also catches a file that never opened.
    out.close();
    if (!out) {
        std::fprintf(stderr, "democard: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

// Composes the cards first and writes or sends only when all of them succeeded, so a failure
// leaves no partial output. Exit codes are 0 for success, 1 for a failure and 2 for wrong usage or
// a bad address.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool framed = false;
    // Recognised only as the first argument. It is removed so that the checks below see the same
    // positions with and without it.
    if (!args.empty() && args[0] == "--framed") {
        framed = true;
        args.erase(args.begin());
    }
    const bool tcp = args.size() == 3 && args[0] == "--tcp";
    if (!tcp && !(args.size() == 2 && args[0] == "--out"))
        return usage();
    if (tcp)
        framed = true;

    // COM stays open while the cards are composed. The job objects live only inside composeCard
    // and leave plain bytes behind, so it can be closed before anything is written.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::vector<BYTE>> cards;
    std::vector<std::u16string> ids;
    bool ok = true;
    // Framed output holds one card, the card-block stream two. A failed card ends the loop, and
    // its incomplete bytes are never used because `ok` is tested first.
    for (int i = 0; ok && i < (framed ? 1 : 2); ++i) {
        std::vector<BYTE> chunks;
        std::u16string jobId;
        ok = composeCard(chunks, jobId);
        cards.push_back(std::move(chunks));
        ids.push_back(jobId);
    }
    CoUninitialize();
    if (!ok) {
        std::fprintf(stderr, "democard: the card could not be composed\n");
        return 1;
    }

    if (framed) {
        std::printf("democard: job %s, card block of %zu bytes\n",
                    std::string(ids[0].begin(), ids[0].end()).c_str(), cards[0].size());
        const auto cmds = frame(cards[0]);
        if (tcp)
            return sendTcp(args[1], std::atoi(args[2].c_str()), cmds);
        // The file gets the same commands that --tcp would send, joined end to end.
        std::vector<BYTE> bytes;
        for (const auto& c : cmds)
            bytes.insert(bytes.end(), c.begin(), c.end());
        return writeFile(args[1].c_str(), bytes) ? 0 : 1;
    }

    std::vector<BYTE> stream;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // The composer's end chunk becomes the block's trailer.
        std::vector<BYTE> chunks(cards[i].begin(),
                                 cards[i].end() - corvix::printer::kBlockTrailerSize);
        // Each card gets its own block, made from its chunks without the end chunk cut off above.
        const std::vector<BYTE> block = corvix::printer::MakeCardBlock(chunks);
        stream.insert(stream.end(), block.begin(), block.end());
        std::printf("democard: card %zu of job %s, card block of %zu bytes\n", i + 1,
                    std::string(ids[i].begin(), ids[i].end()).c_str(), block.size());
        // The record goes between the two blocks as the struct's raw bytes, so the stream reads
        // block, record, block. It carries the first card's job id.
        if (i == 0) {
            const corvix::printer::JobLogRecord r = logRecord(ids[i], int(i) + 1);
            const BYTE* b = reinterpret_cast<const BYTE*>(&r);
            stream.insert(stream.end(), b, b + sizeof r);
        }
    }
    return writeFile(args[1].c_str(), stream) ? 0 : 1;
}
