// Jobs the bridge composes or replays, through the language monitor to the simulated printer by
// USB and by the network port monitor: smart-card station passes, magnetic encodes and saved
// job-stream files, as the printer stored them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bridge_loader.h"
#include "lm_queue.h"
#include "printer/cardblock.h"
#include "printer/devmode.h"
#include "spooler/winspool.h"

namespace bridgetest {
namespace {

using lmtest::Link;
namespace fs = std::filesystem;

// Sends jobs through the bridge's exports and a language-monitor queue to a simulated printer,
// then checks what the printer stored. A test usually puts a DEVMODE on the queue, calls an
// export, waits for the n-th card's folder and looks into its job.xml or block.bin. Cards are
// numbered from 1 across all jobs of a test, so a new job changes the numbers of those after it.
// The fixture holds the queue and the simulator, and the suite runs once for USB and once for the
// network link.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class JobsSimTest : public ::testing::TestWithParam<Link> {
protected:
    // A failed ASSERT here skips the test body, so the tests can rely on a loaded bridge and a
    // running queue.
    void SetUp() override {
        ASSERT_NE(TheBridge().handle(), nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(q_.Start(GetParam(), &error)) << error;
    }
    // googletest calls this after a failed SetUp too, so Stop has to cope with a queue that did
    // not start.
    void TearDown() override { q_.Stop(); }
    const WCHAR* queue() const { return q_.queue.c_str(); }

    std::vector<BYTE> DevMode() {
        // The image holds the public DEVMODE followed by the private part. dmSize and
        // dmDriverExtra give the sizes of the two, and fields not set here stay zero.
        std::vector<BYTE> image(sizeof(_tagCorvixDevMode), 0);
        auto* d = reinterpret_cast<DEVMODEW*>(image.data());
        d->dmSpecVersion = 0x400;
        d->dmDriverVersion = 0x200;
        d->dmSize = corvix::printer::kDevModePublicSize;
        d->dmDriverExtra = corvix::printer::kDevModeDriverExtra;
        return image;
    }
    // The image is taken by value, so callers keep their own buffer and pointers into it stay
    // valid.
    void StoreDevMode(std::vector<BYTE> image) {
        DWORD need = 0;
        // This first call has no buffer and is expected to fail; it is made for the size it leaves
        // in need.
        GetPrinterW(q_.printer, 2, nullptr, 0, &need);
        std::vector<BYTE> buf(need);
        ASSERT_TRUE(GetPrinterW(q_.printer, 2, buf.data(), need, &need));
        // Only the DEVMODE pointer is replaced; the other fields go back as they were read. The
        // strings of the structure lie in buf, so buf and image must both live until SetPrinterW
        // returns.
        reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode =
            reinterpret_cast<DEVMODEW*>(image.data());
        ASSERT_TRUE(SetPrinterW(q_.printer, 2, buf.data(), 0)) << GetLastError();
    }
    void StoreSource(short source) {
        std::vector<BYTE> image = DevMode();
        auto* d = reinterpret_cast<DEVMODEW*>(image.data());
        d->dmDefaultSource = source;
        StoreDevMode(image);
    }
    // The folder of the n-th card (from 1) once the printer stored it; empty on a time-out.
    fs::path CardFolder(std::size_t n) {
        // Up to 500 rounds of 10 ms, about five seconds. The folder can be known before its files
        // are written, so job.xml must exist as well.
        for (int i = 0; i < 500; ++i) {
            const auto s = q_.sim->state();
            if (s.cards.size() >= n && !s.cards[n - 1].folder.empty() &&
                fs::exists(s.cards[n - 1].folder / "job.xml"))
                return s.cards[n - 1].folder;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    std::string CardXml(std::size_t n) {
        const fs::path f = CardFolder(n);
        // On a time-out the placeholder contains none of the XML parts the tests look for, so a
        // check for a part fails and prints it.
        return f.empty() ? std::string("<no card>") : ReadAll(f / "job.xml");
    }
    lmtest::LmQueue q_;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each smart-card job's card stops at its station until "Job Control" lets it go.
TEST_P(JobsSimTest, SmartCardStationPasses) {
    auto ids = BRIDGE_FN(QVWGetIDs);
    // The value of a request once it reads want (or what it read last, after ten seconds).
    auto wait_id = [&](const WCHAR* request, std::int32_t want) {
        // Starts at -2 so that a request that never succeeded shows up in the failure message.
        std::int32_t v = -2;
        for (int i = 0; i < 1000; ++i) {
            if (ids(queue(), request, &v) && v == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return v;
    };
    auto wait_position = [&](std::size_t n, const std::string& want) {
        std::string last;
        for (int i = 0; i < 1000; ++i) {
            const auto s = q_.sim->state();
            // The assignment inside the condition keeps the last position seen; it stays empty if
            // the card never appears.
            if (s.cards.size() >= n && (last = s.cards[n - 1].position) == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    };
    auto job_control = BRIDGE_FN(QVWJobControl);

    // The stored paper source reaches the card's XML: 258 comes out as source "2" here, and 257 as
    // "1" in the next job.
    StoreSource(258);
    std::int32_t job = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWSendSmartCardJob)(queue(), 0, &job, true));
    EXPECT_GT(job, 0);
    std::string xml = CardXml(1);
    EXPECT_TRUE(Has(xml, "source=\"2\"")) << xml;
    EXPECT_TRUE(Has(xml, "program_contact=\"yes\"")) << xml;
    EXPECT_FALSE(Has(xml, "destination")) << xml;
    EXPECT_EQ(wait_id(u"Get JobID", job), job);
    EXPECT_EQ(wait_id(u"GetContactStatus", 26), 26);
    // The pause gives a job that wrongly runs on time to end. The job number must still be
    // reported afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(wait_id(u"Get JobID", job), job) << "the job ended while its card was held";
    // Marks the end of the log before the call, so that only lines written from here on are
    // searched for the command.
    const std::size_t before = q_.LogSize();
    job_control(queue(), 1);
    bool sent = false;
    for (const auto& l : q_.LogSince(before))
        sent = sent || l == "Job Control 1";
    EXPECT_TRUE(sent);
    // The card goes on and the job ends.
    EXPECT_EQ(wait_position(1, "not_in_printer"), "not_in_printer");
    // The job number reads 0 once no job is running.
    EXPECT_EQ(wait_id(u"Get JobID", 0), 0);

    StoreSource(257);
    ASSERT_TRUE(BRIDGE_FN(QVWSendSmartCardJobT)(queue(), 0, &job, false, false));
    xml = CardXml(2);
    EXPECT_TRUE(Has(xml, "source=\"1\"")) << xml;
    EXPECT_TRUE(Has(xml, "destination=\"hold\"")) << xml;
    EXPECT_TRUE(Has(xml, "contactless=\"mifare\"")) << xml;
    EXPECT_EQ(wait_id(u"GetContactlessStatus", 26), 26);
    job_control(queue(), 1);
    // "hold" keeps the card in the printer once its job is done.
    EXPECT_EQ(wait_position(2, "held"), "held");
    EXPECT_EQ(wait_id(u"Get JobID", 0), 0);
    // The job is already over here, so 5 also works on a card that is merely held in the printer.
    job_control(queue(), 5);
    EXPECT_EQ(wait_position(2, "not_in_printer"), "not_in_printer");

    // The queue still has source 257, which gave "1" in the job before. With both flags true the
    // card takes source "2" instead.
    ASSERT_TRUE(BRIDGE_FN(QVWSendSmartCardJobT)(queue(), 0, &job, true, true));
    xml = CardXml(3);
    EXPECT_TRUE(Has(xml, "source=\"2\"")) << xml;
    EXPECT_EQ(wait_id(u"GetContactStatus", 26), 26);
    // 5 ejects the card from the station and ends its job.
    job_control(queue(), 5);
    EXPECT_EQ(wait_id(u"Get JobID", 0), 0);
    // Ejecting the card at the station still counts as a completed card, not as a failed one.
    EXPECT_EQ(q_.sim->state().cards[2].outcome, "printed");

    // An unknown queue makes the call return false.
    EXPECT_FALSE(BRIDGE_FN(QVWSendSmartCardJob)(u"No Such Queue", 0, &job, true));
}

TEST_P(JobsSimTest, MagneticEncodes) {
    std::vector<BYTE> image = DevMode();
    // dm is a typed view of the bytes in image, so changes through it show up in the image and the
    // other way round.
    auto* dm = reinterpret_cast<_tagCorvixDevMode*>(image.data());
    dm->MagData.MagEncodeType = 1;
    TrackSettings t{};
    t.TrackDataFormat = 1;
    t.CharSize = 5;
    t.SentinelStart = ';';
    t.SentinelEnd = '?';
    t.TrackDensity = 75;
    t.Parity = 0;
    // Index 1 is the second track. Its settings are expected back in the XML as words or quoted
    // numbers: format 1 as "hex", parity 0 as "odd", density 75 as "75".
    std::memcpy(&dm->MagData.Tracks[1], &t, sizeof t);
    StoreDevMode(image);
    auto send = BRIDGE_FN(QVWSendMagData);
    std::int32_t job = 0;
    ASSERT_TRUE(send(queue(), 0, u"TRACK1", u"12345", u"678", &job, false, 1, 2, false, 30, 0, dm));
    EXPECT_NE(job, 0);
    std::string xml = CardXml(1);
    EXPECT_FALSE(Has(xml, "destination")) << xml;
    EXPECT_TRUE(Has(xml, "aamva")) << xml;
    EXPECT_TRUE(Has(xml, "low")) << xml;
    EXPECT_TRUE(Has(xml, "12345")) << xml;
    // The quotes belong to the search text: a bare 5 would also be found inside 75 or 12345.
    for (const char* part : {"\"hex\"", "\"5\"", "\";\"", "\"?\"", "\"75\"", "\"odd\""})
        EXPECT_TRUE(Has(xml, part)) << part << " in " << xml;

    // This changes the local image and not the DEVMODE stored on the queue; the new type reaches
    // the bridge through the dm argument.
    dm->MagData.MagEncodeType = 5;
    ASSERT_TRUE(send(queue(), 1, u"ONLY1", u"22222", u"333", &job, false, 1, 9, false, 30, 2, dm));
    xml = CardXml(2);
    EXPECT_TRUE(Has(xml, "destination=\"hold\"")) << xml;
    EXPECT_TRUE(Has(xml, "high")) << xml;
    EXPECT_TRUE(Has(xml, "iso")) << xml;
    EXPECT_TRUE(Has(xml, "ONLY1")) << xml;
    // Just the first track's text may reach the card here, although data for all three is passed.
    EXPECT_FALSE(Has(xml, "22222")) << xml;

    job = -1;
    // The arguments 7, 3 and 12 replace the 1, 9 and 2 of the call before. The job is still
    // accepted, but its card has no destination, coercivity or track entry.
    ASSERT_TRUE(send(queue(), 7, u"A", u"1", u"2", &job, false, 1, 3, false, 30, 12, dm)) << job;
    xml = CardXml(3);
    EXPECT_FALSE(Has(xml, "destination")) << xml;
    EXPECT_FALSE(Has(xml, "coercivity")) << xml;
    EXPECT_FALSE(Has(xml, "<track")) << xml;
}

// A card block of the composer's framing around a job XML.
std::vector<BYTE> Block(const std::string& xml) {
    // The chunk has a 16-byte header: the magic in bytes 0 to 7, zeros in 8 to 11 and the XML's
    // length in 12 to 15. An XML of 100 characters gives 116 bytes.
    std::vector<BYTE> chunk(16 + xml.size(), 0);
    std::memcpy(chunk.data(), "TRS1BGJB", 8);
    const std::uint32_t n = static_cast<std::uint32_t>(xml.size());
    std::memcpy(chunk.data() + 12, &n, 4);
    std::memcpy(chunk.data() + 16, xml.data(), xml.size());
    return chunk;
}

std::vector<BYTE> Masked(std::vector<BYTE> chunks) {
    // The trailer is not passed in, yet the record file built from such a block below must be
    // stored with one.
    return corvix::printer::MakeCardBlock(chunks);
}

const char* kCardXml =
    "<?xml version=\"1.0\"?><job><card source=\"1\" type=\"4\" copies=\"1\" read=\"no\">"
    "<side name=\"back\"/></card></job>";

TEST_P(JobsSimTest, SavedFilesPrintByteForByte) {
    // The export gets Windows paths; C:\two.prn is the file two.prn in this folder under the
    // queue's root.
    const fs::path dir = q_.root.path() / "drive_c";
    fs::create_directories(dir);
    // A chunked file of two cards: each block as the printer receives it.
    std::vector<BYTE> chunked;
    std::vector<std::vector<BYTE>> blocks;
    for (int i = 0; i < 2; ++i) {
        std::vector<BYTE> b = Block(kCardXml);
        // The eight characters are followed by eight zero bytes, as the rest of the array is
        // zero-initialised. This trailer closes a card in a chunked file.
        const BYTE trailer[16] = {'T', 'R', 'S', '1', 'E', 'N', 'J', 'B'};
        b.insert(b.end(), trailer, trailer + 16);
        chunked.insert(chunked.end(), b.begin(), b.end());
        blocks.push_back(Masked(Block(kCardXml)));
    }
    // A cut third block is not sent.
    const std::vector<BYTE> cut = Block(kCardXml);
    // The third block has its full XML but no trailer, and that is what makes it incomplete.
    chunked.insert(chunked.end(), cut.begin(), cut.end());
    {
        std::ofstream out(dir / "two.prn", std::ios::binary);
        out.write(reinterpret_cast<const char*>(chunked.data()), chunked.size());
    }
    std::int32_t job = 0;
    ASSERT_TRUE(BRIDGE_FN(QVWPrintPRN)(queue(), u"C:\\two.prn", &job));
    EXPECT_NE(job, 0);
    // The printer stores each block with its first chunk's magic restored.
    std::vector<BYTE> plain = Block(kCardXml);
    const BYTE trailer[16] = {'T', 'R', 'S', '1', 'E', 'N', 'J', 'B'};
    plain.insert(plain.end(), trailer, trailer + 16);
    const std::string want(plain.begin(), plain.end());
    for (std::size_t n = 1; n <= 2; ++n) {
        const fs::path f = CardFolder(n);
        ASSERT_FALSE(f.empty()) << n;
        EXPECT_EQ(ReadAll(f / "block.bin"), want) << n;
    }
    // Gives a wrongly sent third card time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(q_.sim->state().cards.size(), 2u);

    // A record file with a job-log record before its block.
    std::vector<BYTE> records;
    corvix::printer::JobLogRecord log = corvix::printer::MakeJobLogRecord();
    const BYTE* lp = reinterpret_cast<const BYTE*>(&log);
    // The log record goes first and unchanged, so the export must get past it to reach the block.
    records.insert(records.end(), lp, lp + sizeof log);
    records.insert(records.end(), blocks[0].begin(), blocks[0].end());
    {
        std::ofstream out(dir / "records.prn", std::ios::binary);
        out.write(reinterpret_cast<const char*>(records.data()), records.size());
    }
    ASSERT_TRUE(BRIDGE_FN(QVWPrintPRN)(queue(), u"C:\\records.prn", &job));
    // Card 3, because the two cards of the first file are counted as well.
    const fs::path f = CardFolder(3);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(ReadAll(f / "block.bin"), want);

    // Refused before a job starts: block lengths 1 and 31, and one beyond the buffer.
    for (std::uint32_t length : {1u, 31u, 8388609u}) {
        SCOPED_TRACE(length);
        // The length word is stored XORed with the mask, so applying the mask again gives the
        // length back.
        const std::uint32_t word = length ^ corvix::printer::kBlockLengthMask;
        // The file has 64 bytes, more than 1 or 31, so those two lengths cannot be refused because
        // the file is too short. 8388609 is 8 MiB plus one byte.
        std::vector<BYTE> bad(64, 0);
        std::memcpy(bad.data(), &word, 4);
        {
            std::ofstream out(dir / "bad.prn", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bad.data()), bad.size());
        }
        // Set to -1 so that the 0 checked below can only have been written by the export.
        job = -1;
        EXPECT_FALSE(BRIDGE_FN(QVWPrintPRN)(queue(), u"C:\\bad.prn", &job));
        EXPECT_EQ(job, 0);
    }
    EXPECT_FALSE(BRIDGE_FN(QVWPrintPRN)(queue(), u"C:\\missing.prn", &job));
}

INSTANTIATE_TEST_SUITE_P(Links, JobsSimTest, ::testing::Values(Link::kUsb, Link::kNet),
                         [](const auto& info) {
                             // The returned name becomes the last part of the test name, as in
                             // Links/JobsSimTest.MagneticEncodes/Usb. googletest requires these
                             // names to be unique and free of spaces.
                             return info.param == Link::kUsb ? std::string("Usb")
                                                             : std::string("Net");
                         });

}  // namespace
}  // namespace bridgetest
