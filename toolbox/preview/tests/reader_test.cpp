// The chunk table of a job file and the job record of its job XML.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/paths.h"
#include "com/com.h"
#include "jobfile.h"
#include "preview/previewjob.h"
#include "xml/dom.h"

namespace preview = corvix::preview;
using namespace preview_test;

namespace {

// Rows of 24 bytes times 4, after 54 header bytes, make 150 bytes, far below the 1 << 20 that one
// case claims for it.
const Bytes kPicture = SolidBmp(8, 4, 24, RGB(200, 10, 10));

// One damaged or whole file with the expected result: status 0 for a completed walk, 2 for a
// malformed file, and the number of chunks left in the table.
struct ChunkCase {
    const char* what;
    Bytes file;
    int status;
    int entries;
};

// BGJB, BTMP and ENJB chunks each take a table entry; the other known kinds are skipped by length,
// and an unknown tag ends the walk with status 2. Entries made before a failure stay: a file cut
// after two pictures fails but keeps 3. A bad first chunk leaves none.
TEST(ChunkTable, WalksTheFileAndKeepsWhatItRecorded) {
    const Bytes xml = Text("<qvj_job/>");
    const Bytes job = Chunk("BGJB", xml);
    const Bytes pic = Chunk("BTMP", kPicture);
    const Bytes end = Chunk("ENJB", {});
    std::vector<Bytes> seven(7, pic);
    // With the job in front and the end behind, the file has nine chunks. The case expects 8
    // entries and still status 0, so a full table does not make the file malformed.
    seven.insert(seven.begin(), job);
    seven.push_back(end);
    const ChunkCase cases[] = {
        {"a whole job", Join({job, pic, pic, end}), 0, 4},
        {"any magic before a BGJB tag", Join({Chunk("BGJB", xml, -1, "XYZ!"), pic, end}), 0, 3},
        {"first chunk BTMP", Join({pic, job, end}), 2, 0},
        {"short first header", Bytes(job.begin(), job.begin() + 10), 2, 0},
        {"empty file", Bytes{}, 2, 0},
        {"cut after two BTMP", Join({job, pic, pic}), 2, 3},
        {"unknown tag", Join({job, pic, Chunk("ABCD", {}), pic, end}), 2, 2},
        {"unrecorded kinds passed by their length",
         Join({job, Chunk("TMPL", Text("template")), pic, Chunk("FONT", Text("f")),
               Chunk("CALT", Text("c")), Chunk("JPEG", Text("j")), pic, end}),
         0, 4},
        {"job length 2^31 - 1", Join({Chunk("BGJB", xml, 0x7FFFFFFF), pic, end}), 2, 0},
        {"job length past the end", Join({Chunk("BGJB", xml, 4096)}), 2, 0},
        {"picture past the end", Join({job, pic, Chunk("BTMP", kPicture, 1 << 20), end}), 2, 2},
        {"length over 2^31", Join({job, Chunk("BTMP", kPicture, 0xFFFFFFF0), end}), 2, 1},
        {"more pictures than entries", Join(seven), 0, 8},
    };
    TempDir dir;
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same job.prn and reads it through a new PreviewJob, so no table
        // carries over from the case before.
        preview::PreviewJob pj(dir.Write("job.prn", c.file));
        EXPECT_EQ(preview::ReadJobFileChunks(pj), c.status);
        EXPECT_EQ(pj.chunkCount, c.entries);
        for (int i = 0; i < pj.chunkCount; ++i) {
            // Added in 64 bits so that a huge offset or length cannot wrap round and pass. It
            // holds for failed walks too, as the entries they keep must also lie inside the file.
            EXPECT_LE(std::uint64_t(pj.chunks[i].offset) + std::uint64_t(pj.chunks[i].length),
                      c.file.size());
        }
    }
}

// The TMPL chunk in the middle gets no entry, so the pictures sit at indexes 1 and 2, and the
// index in the table is not the chunk's position in the file.
TEST(ChunkTable, EntriesPointAtThePayloads) {
    TempDir dir;
    const Bytes other = SolidBmp(2, 2, 8, RGB(1, 2, 3));
    const Bytes file = Join({Chunk("BGJB", Text("<x/>")), Chunk("TMPL", Text("t")),
                             Chunk("BTMP", kPicture), Chunk("BTMP", other), Chunk("ENJB", {})});
    preview::PreviewJob pj(dir.Write("job.prn", file));
    ASSERT_EQ(preview::ReadJobFileChunks(pj), 0);
    ASSERT_EQ(pj.chunkCount, 4);
    // Offsets point past the 16-byte header at the payload itself; the 4 bytes are the text <x/>.
    EXPECT_EQ(pj.chunks[0].offset, 16u);
    EXPECT_EQ(pj.chunks[0].length, 4);
    EXPECT_EQ(pj.ReadPayload(1), kPicture);
    EXPECT_EQ(pj.ReadPayload(2), other);
    EXPECT_EQ(pj.chunks[3].length, 0);
    // The last chunk has no payload, so its offset is exactly the file size. An offset equal to
    // the size is therefore valid when the length is 0.
    EXPECT_EQ(pj.chunks[3].offset, file.size());
    EXPECT_TRUE(pj.ReadPayload(3).empty());
    // Indexes just past the table and below zero read as empty, the same answer as a chunk without
    // payload.
    EXPECT_TRUE(pj.ReadPayload(4).empty());
    EXPECT_TRUE(pj.ReadPayload(-1).empty());
}

// Status 1 is kept for files that cannot be read at all, as opposed to 2 for bad contents. A
// folder counts as unreadable, not as an empty file.
TEST(ChunkTable, MissingFileIsOne) {
    TempDir dir;
    preview::PreviewJob pj(corvix::ToWindowsPath(dir.path() / "none.prn"));
    EXPECT_EQ(preview::ReadJobFileChunks(pj), 1);
    EXPECT_EQ(pj.chunkCount, 0);
    preview::PreviewJob folder(corvix::ToWindowsPath(dir.path()));
    EXPECT_EQ(preview::ReadJobFileChunks(folder), 1);
}

// Sets the XML text directly, so the parser is tested without a file or chunk table. The result is
// 1 when a job was read and 0 when not.
int Parse(preview::PreviewJob& pj, const std::string& xml) {
    pj.xmlText = xml;
    return preview::ParseJobXml(pj);
}

// The values are chosen to show which source wins. The job has a second card with type 9 and a
// third side, and the checks on the first card's type -4 and on sides 0 and 1 show that neither
// extra replaces what was read.
TEST(JobXml, ReadsCardSidesPrintsAndGraphics) {
    preview::PreviewJob pj(u"");
    const std::string xml =
        "<?xml version=\"1.0\"?><!-- saved --><qvj_job number=\"6F1D2C3B-4A59-4E6F-8A7B-"
        "1C2D3E4F5A6B\"><card source=\"2\" type=\"-4\" copies=\"7\" thickness=\"40\" "
        "read=\"iso\" delete=\"yes\" destination=\"hopper\">"
        "<side name=\"front\" orientation=\"landscape\" rotation=\"1\" sharpness=\"high\">"
        "<print type=\"overlay\"><graphic type=\"image\" source=\"job\" opacity=\"9\" "
        "height=\"5\" width=\"6\" x=\"7\" y=\"8\">3<size height=\"638\" width=\"1012\"/>"
        "<location x=\"11\" y=\"12\"/></graphic><graphic type=\"two\">4</graphic>"
        "<graphic type=\"three\"/></print></side>"
        "<side name=\"back\" orientation=\"portrait\"><magdata format=\"iso\" "
        "coercivity=\"high\" verify=\"yes\"/><print type=\"mono\"><graphic source=\"x\">"
        "<data reference=\"2\"/></graphic></print><print type=\"overlay\"/>"
        "<print type=\"gray\"/></side><side name=\"third\"/></card><card type=\"9\"/></qvj_job>";
    ASSERT_EQ(Parse(pj, xml), 1);
    const preview::JobRecord& j = pj.job;
    // The number is written with upper-case hex digits and gives the same GUID as lower case
    // would.
    EXPECT_EQ(j.number.Data1, 0x6f1d2c3bu);
    EXPECT_EQ(j.card.source, 2);
    EXPECT_EQ(j.card.type, -4);
    EXPECT_EQ(j.card.copies, 7);
    EXPECT_EQ(j.card.thickness, 40);
    EXPECT_STREQ(j.card.read, "iso");
    EXPECT_STREQ(j.card.deleteText, "yes");
    EXPECT_STREQ(j.card.destination, "hopper");

    const preview::JobSide& f = j.sides[0];
    EXPECT_STREQ(f.name, "front");
    // Landscape is 1 and portrait 0.
    EXPECT_EQ(f.orientation, 1);
    EXPECT_STREQ(f.rotation, "1");
    EXPECT_STREQ(f.sharpness, "high");
    EXPECT_EQ(f.prints[0].type, 3);
    const preview::Graphic& g = f.prints[0].graphics[0];
    EXPECT_STREQ(g.type, "image");
    EXPECT_STREQ(g.source, "job");
    EXPECT_EQ(g.opacity, 9);
    // The child elements override the attributes: size turns 6 by 5 into 1012 by 638, and location
    // turns 7, 8 into 11, 12.
    EXPECT_EQ(g.width, 1012);
    EXPECT_EQ(g.height, 638);
    EXPECT_EQ(g.x, 11);
    EXPECT_EQ(g.y, 12);
    // The reference may be the graphic's own text, as here, or the reference attribute of a data
    // child, as on the back side.
    EXPECT_STREQ(g.reference, "3");
    EXPECT_STREQ(f.prints[0].graphics[1].type, "two");
    EXPECT_STREQ(f.prints[0].graphics[1].reference, "4");
    // Type -1 marks a print position that nothing filled; 0 cannot, because it is the type of
    // "color".
    EXPECT_EQ(f.prints[1].type, -1);

    // The magnetic data takes position 0, so the prints move on by one; the fourth is beyond.
    const preview::JobSide& b = j.sides[1];
    EXPECT_STREQ(b.name, "back");
    EXPECT_EQ(b.orientation, 0);
    EXPECT_STREQ(b.magdata.coercivity, "high");
    EXPECT_EQ(b.prints[0].type, -1);
    EXPECT_EQ(b.prints[1].type, 1);
    EXPECT_STREQ(b.prints[1].graphics[0].source, "x");
    EXPECT_STREQ(b.prints[1].graphics[0].reference, "2");
    EXPECT_EQ(b.prints[2].type, 3);
}

// Covers the conditions under which child elements are skipped and the lengths at which text is
// cut.
TEST(JobXml, WhatIsNotReadAndWhatIsCut) {
    preview::PreviewJob pj(u"");
    const std::string longText(40, 'a');
    const std::string longRef(300, '7');
    const std::string xml =
        "<qvj_job number=\"6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b\"><card read=\"" + longText +
        "\"><side rotation=\"r\"><print type=\"color\"><graphic type=\"t\"/></print></side>"
        "<side name=\"back\"><print><graphic type=\"t\"/></print>"
        "<print type=\"color\"><graphic height=\"4\">" +
        longRef + "<size height=\"9\"/></graphic></print></side></card></qvj_job>";
    ASSERT_EQ(Parse(pj, xml), 1);
    const preview::JobRecord& j = pj.job;
    // The 40 letters are cut to 31 and the parse still succeeds; long text is shortened, not
    // refused.
    EXPECT_EQ(std::string(j.card.read), longText.substr(0, 31));
    // No name and no orientation: attributes kept, children not read.
    EXPECT_STREQ(j.sides[0].rotation, "r");
    EXPECT_EQ(j.sides[0].prints[0].type, -1);
    EXPECT_STREQ(j.sides[0].prints[0].graphics[0].type, "");
    // A print without a type reads no graphics.
    EXPECT_STREQ(j.sides[1].prints[0].graphics[0].type, "");
    // A graphic with none of type, source, opacity reads no children.
    EXPECT_EQ(j.sides[1].prints[1].graphics[0].height, 4);
    EXPECT_EQ(std::string(j.sides[1].prints[1].graphics[0].reference), longRef.substr(0, 255));
}

// In turn: no text, an unfinished tag, another root, a job without a number, a number in braces, a
// card with no known attribute, and a side outside a card. The last cases are well-formed XML, so
// a result of 0 does not mean a syntax error.
TEST(JobXml, JobsThatReadAsClear) {
    const char* cases[] = {
        "",
        "<qvj_job",
        "<other/>",
        "<qvj_job><card type=\"1\"><side name=\"front\"/></card></qvj_job>",
        "<qvj_job number=\"{6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b}\"><card type=\"1\">"
        "<side name=\"front\"/></card></qvj_job>",
        "<qvj_job number=\"6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b\"><card other=\"1\">"
        "<side name=\"front\"/></card></qvj_job>",
        "<qvj_job number=\"6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b\"><side name=\"front\"/>"
        "</qvj_job>",
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        preview::PreviewJob pj(u"");
        // Dirties the record first. A parser that merely returned 0 early would leave the x in
        // place and fail the next check but one.
        pj.job.sides[0].name[0] = 'x';
        EXPECT_EQ(Parse(pj, xml), 0);
        EXPECT_STREQ(pj.job.sides[0].name, "");
        EXPECT_EQ(pj.job.sides[0].prints[0].type, -1);
    }
}

TEST(JobXml, TextIsTheAnsiCodePage) {
    // The payload is taken byte by byte as Windows-1252 and narrowed back the same way, so a
    // UTF-8 name comes back as its bytes.
    preview::PreviewJob pj(u"");
    // The bytes C3 A9 are one letter in UTF-8 but two characters in Windows-1252, and both
    // survive. The lone E9 bytes would be invalid as UTF-8 yet are read without error.
    const std::string xml =
        "<qvj_job number=\"6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b\"><card destination=\"caf\xc3\xa9"
        "\" delete=\"\xe9t\xe9\"/></qvj_job>";
    ASSERT_EQ(Parse(pj, xml), 1);
    EXPECT_STREQ(pj.job.card.destination, "caf\xc3\xa9");
    EXPECT_STREQ(pj.job.card.deleteText, "\xe9t\xe9");
}

// The parser must leave the thread's COM state as it found it, on success, on bad XML and when no
// document can be created, whether or not the caller had initialised COM.
TEST(JobXml, ComIsBalancedOnEveryPath) {
    const std::string good =
        "<qvj_job number=\"6f1d2c3b-4a59-4e6f-8a7b-1c2d3e4f5a6b\"><card type=\"1\"/></qvj_job>";
    auto run = [&](int unavailable, const std::string& xml, DWORD model, int expect) {
        // COM initialisation belongs to a thread, so each run gets a new one that starts clean.
        // Joining at once keeps the runs in sequence and the captured references alive.
        std::thread([&] {
            // The model DWORD(-1) stands for a caller that never initialised COM.
            if (model != DWORD(-1)) {
                ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, model)));
            }
            // Taken after the caller's own initialisation, so the later comparison shows only what
            // the parser added or failed to release.
            const auto before = corvix::com::CurrentApartment();
            corvix::xml::SetUnavailableDomVersions(unavailable);
            preview::PreviewJob pj(u"");
            EXPECT_EQ(Parse(pj, xml), expect);
            // Put back to 0 so the setting does not carry over into later runs.
            corvix::xml::SetUnavailableDomVersions(0);
            const auto after = corvix::com::CurrentApartment();
            EXPECT_EQ(after.count, before.count);
            EXPECT_EQ(after.model, before.model);
            if (model != DWORD(-1)) {
                CoUninitialize();
            }
        }).join();
    };
    run(0, good, DWORD(-1), 1);
    run(0, "<broken", DWORD(-1), 0);
    run(2, good, DWORD(-1), 0);  // no version 3.0 document
    run(1, good, DWORD(-1), 1);  // only 4.0 gone: 3.0 is what is used
    run(0, good, COINIT_APARTMENTTHREADED, 1);
    // The parser has to work inside a multithreaded apartment as well, without changing the model
    // it finds there.
    run(0, good, COINIT_MULTITHREADED, 1);
}

// Matching is exact: a capital, a trailing space or an extra letter gives -1. An unknown type has
// panel flag 0, which "inhibit" has too, so the flag alone does not show that a type is unknown.
TEST(PrintTypes, TheWholeTable) {
    struct Row {
        const char* text;
        int type;
        int panel;
    };
    // Several types share a flag: monouv and grayuv both give 4, gray and graydye 16, and
    // monok_nopanels gives the same 1 as mono.
    const Row rows[] = {
        {"color", 0, 2},   {"monok", 1, 1},   {"mono", 1, 1},     {"monouv", 2, 4},
        {"overlay", 3, 8}, {"gray", 4, 16},   {"graydye", 5, 16}, {"monok_nopanels", 6, 1},
        {"inhibit", 7, 0}, {"grayuv", 8, 4},  {"Color", -1, 0},   {"", -1, 0},
        {"mono ", -1, 0},  {"monokx", -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(preview::PrintTypeOf(r.text), r.type);
        EXPECT_EQ(preview::PanelFlagOf(preview::PrintTypeOf(r.text)), r.panel);
    }
}

}  // namespace
