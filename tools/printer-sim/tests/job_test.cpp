// Print actions: cards received, stored and moved through the printer, and scripted faults.
#include <png.h>

#include <functional>

#include "sim_fixture.h"

#include <crypto/crypto.h>

namespace sim_test {
namespace {

const std::string kJobXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job><card destination=\"hold\"/></job>";

std::uint32_t red_blue(int x, int y) {
    return (x % 2 ? 0xff0000u : 0x0000ffu) + y;
}
std::uint32_t green(int, int y) {
    return 0x00ff00u + std::uint32_t(y);
}

struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

std::optional<Png> read_png(const std::filesystem::path& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Png out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        return std::nullopt;
    return out;
}

void expect_png_matches(const std::filesystem::path& p, int w, int h,
                        std::uint32_t (*colour)(int, int)) {
    auto png = read_png(p);
    ASSERT_TRUE(png.has_value()) << p;
    ASSERT_EQ(png->width, std::uint32_t(w));
    ASSERT_EQ(png->height, std::uint32_t(h));
    // A panel's first stored row is its top; bmp24 stores the picture bottom-up, so the PNG
    // shows it upside down.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, h - 1 - y);
            const std::uint8_t* px = &png->rgb[(y * w + x) * 3];
            EXPECT_EQ(px[0], (c >> 16) & 0xff) << p << " " << x << "," << y;
            EXPECT_EQ(px[1], (c >> 8) & 0xff) << p << " " << x << "," << y;
            EXPECT_EQ(px[2], c & 0xff) << p << " " << x << "," << y;
        }
    }
}

TEST_F(SimFixture, TwoCardJobIsStoredByteForByte) {
    start();
    const std::string img1 = bmp24(4, 3, red_blue);
    const std::string img2 = bmp24(5, 2, green);
    const std::string job2 = kJobXml + "<!-- second -->";
    const std::string block1 = card_block(kJobXml, {img1});
    const std::string block2 = card_block(job2, {img1, img2});
    const std::uint32_t a1 = print_block(block1, 100);
    ASSERT_NE(a1, 0u);
    EXPECT_EQ(wait_print_state(a1, "done_ok"), "done_ok");
    const std::uint32_t a2 = print_block(block2, 77);
    ASSERT_NE(a2, 0u);
    EXPECT_NE(a1, a2);
    EXPECT_EQ(wait_print_state(a2, "done_ok"), "done_ok");

    auto st = sim_->state();
    ASSERT_EQ(st.cards.size(), 2u);
    EXPECT_EQ(st.total_cards_done, 2);
    const auto f1 = st.cards[0].folder, f2 = st.cards[1].folder;
    EXPECT_EQ(read_file(f1 / "block.bin"), block1);
    EXPECT_EQ(read_file(f2 / "block.bin"), block2);
    EXPECT_EQ(read_file(f1 / "job.xml"), kJobXml);
    EXPECT_EQ(read_file(f2 / "job.xml"), job2);
    EXPECT_EQ(read_file(f1 / "panel-1.bmp"), img1);
    EXPECT_EQ(read_file(f2 / "panel-2.bmp"), img2);
    EXPECT_FALSE(std::filesystem::exists(f1 / "panel-2.bmp"));
    expect_png_matches(f1 / "panel-1.png", 4, 3, red_blue);
    expect_png_matches(f2 / "panel-1.png", 4, 3, red_blue);
    expect_png_matches(f2 / "panel-2.png", 5, 2, green);
    EXPECT_TRUE(log_has("card 2 action " + std::to_string(a2) + " stored in"));

    auto done = job_status(a1);
    EXPECT_EQ(element(done->payload, "ready_for_next_job"), "yes");
    EXPECT_EQ(element(done->payload, "position_in_transport"), "held");  // its destination
    EXPECT_EQ(element(done->payload, "action_id"), std::to_string(a1));
    EXPECT_EQ(element(transact(port(), 168, 8, 0, 65536)->payload, "total_cards_done"), "2");
    auto general = transact(port(), 168, 10, 0, 8192)->payload;
    EXPECT_EQ(element(general, "num_jobs_done_ok"), "2");
    EXPECT_EQ(element(general, "printer_state"), "idle");
    EXPECT_EQ(element(general, "action_id_next"), std::to_string(a2 + 1));
    auto list = transact(port(), 168, 3, 0, 8192)->payload;
    EXPECT_NE(list.find("<action_id>" + std::to_string(a1) + "</action_id>"), std::string::npos);
    EXPECT_NE(list.find("<action_id>" + std::to_string(a2) + "</action_id>"), std::string::npos);
}

TEST_F(SimFixture, HeldMemoryIsReportedUntilTheCardLeaves) {
    start("free_memory = 100000\n");
    arm("error code=4003 card=1 stage=feed");  // keeps the card in the printer
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.value, 100000u);
    const std::string block = card_block(kJobXml, {});
    auto s = transact(port(), 160, 0, 0, 0, u32le(static_cast<std::uint32_t>(block.size())));
    ASSERT_TRUE(s && s->command_error() == 0);
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.value, 100000u - block.size());
    transact(port(), 161, 0, 1, 0, block);
    transact(port(), 162);
    for (int i = 0; i < 2000 && sim_->state().printer_error != 4003; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sim_->state().printer_error, 4003);
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.value, 100000u - block.size());
    // A card that fits only once the first has left is refused as busy; one larger than the
    // whole memory as never fitting.
    auto busy = transact(port(), 160, 0, 0, 0, u32le(100000));
    EXPECT_EQ(busy->command_error(), 13008);
    EXPECT_EQ(busy->hdr.value, 0u);
    EXPECT_EQ(transact(port(), 160, 0, 0, 0, u32le(100001))->command_error(), 13004);
    transact(port(), 185);
    EXPECT_EQ(wait_print_state(s->hdr.value, "done_ok"), "done_ok");
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.value, 100000u);
}

TEST_F(SimFixture, UnansweredWriteDataPiecesOnOneConnection) {
    start();
    const std::string block = card_block(kJobXml, {bmp24(2, 2, green)});
    Connection c = Connection::tcp("127.0.0.1", port());
    auto s = c.command(160, 0, 0, 0, u32le(static_cast<std::uint32_t>(block.size())));
    ASSERT_TRUE(s && s->command_error() == 0);
    for (std::size_t at = 0; at < block.size(); at += 64) {
        std::string piece = block.substr(at, 64);
        auto h = header_bytes(161, 0, 0, 0, static_cast<std::uint32_t>(piece.size()));
        h.insert(h.end(), piece.begin(), piece.end());
        ASSERT_TRUE(c.send(h));
    }
    auto e = c.command(162);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->hdr.reply_type, 162);  // nothing came back for the pieces
    EXPECT_EQ(e->command_error(), 0);
    EXPECT_EQ(wait_print_state(s->hdr.value, "done_ok"), "done_ok");
    EXPECT_EQ(read_file(sim_->state().cards[0].folder / "block.bin"), block);
}

TEST_F(SimFixture, ActionMistakesAreRefused) {
    start("action_timeout_ms = 60000\n");
    // Write Data without an action.
    EXPECT_EQ(transact(port(), 161, 0, 1, 0, "abc")->command_error(), 3017);
    // More data than announced: the piece is refused and the card fails at End Action.
    auto s1 = transact(port(), 160, 0, 0, 0, u32le(40));
    ASSERT_EQ(s1->command_error(), 0);
    EXPECT_EQ(transact(port(), 161, 0, 1, 0, std::string(50, 'x'))->command_error(), 3013);
    EXPECT_EQ(transact(port(), 162)->command_error(), 3013);
    EXPECT_EQ(element(job_status(s1->hdr.value)->payload, "print_state"), "done_error");
    // Less data than announced.
    auto s2 = transact(port(), 160, 0, 0, 0, u32le(100));
    transact(port(), 161, 0, 1, 0, std::string(50, 'x'));
    EXPECT_EQ(transact(port(), 162)->command_error(), 3012);
    auto st2 = job_status(s2->hdr.value)->payload;
    EXPECT_EQ(element(st2, "print_state"), "done_error");
    EXPECT_EQ(element(st2, "error_code"), "3012");
    // A block that is not a chunk sequence: End Action says so, and the bytes are kept.
    const std::string junk(64, 'j');
    auto s3 = transact(port(), 160, 0, 0, 0, u32le(64));
    transact(port(), 161, 0, 1, 0, junk);
    EXPECT_EQ(transact(port(), 162)->command_error(), 3019);
    auto st3 = job_status(s3->hdr.value);
    EXPECT_EQ(element(st3->payload, "print_state"), "done_error");
    EXPECT_EQ(element(st3->payload, "error_code"), "3019");
    EXPECT_EQ(read_file(sim_->state().cards.back().folder / "block.bin"), junk);
    // A job XML that is not XML fails the card after a sound End Action.
    const std::uint32_t s4 = print_block(card_block("not xml", {}));
    EXPECT_EQ(element(job_status(s4)->payload, "error_code"), "1003");
    // A second Start Action while one is open is refused.
    auto s5 = transact(port(), 160, 0, 0, 0, u32le(64));
    ASSERT_EQ(s5->command_error(), 0);
    auto s6 = transact(port(), 160, 0, 0, 0, u32le(64));
    EXPECT_EQ(s6->command_error(), 3018);
    EXPECT_EQ(s6->hdr.value, 0u);
    EXPECT_EQ(sim_->state().open_action, s5->hdr.value);
}

TEST_F(SimFixture, DownloadsAreTakenWithoutPrintingACard) {
    start();
    struct Case {
        const char* name;
        std::string data;
        const char* file;
        std::string content;
    };
    const std::string image(3000, '\x42');
    const std::string lut = "\x01\x02\x03 calibration";
    const Case cases[] = {
        {"firmware", chunk("UPGR", 0, 0, image), "firmware.bin", image},
        {"calibration", chunk("BGJB", 0, 3, lut) + chunk("ENJB", 0, 0, ""), "calibration.bin", lut},
        {"font", chunk("BGJB", 0, 4, "font") + chunk("ENJB", 0, 0, ""), "font.bin", "font"},
    };
    for (const auto& c : cases) {
        const std::uint32_t a = print_block(c.data);
        ASSERT_NE(a, 0u) << c.name;
        auto st = job_status(a)->payload;
        EXPECT_EQ(element(st, "print_state"), "done_ok") << c.name;
        EXPECT_EQ(read_file(sim_->state().cards.back().folder / c.file), c.content) << c.name;
    }
    EXPECT_EQ(sim_->state().total_cards_done, 0);
    // Nothing but the end chunk is no job at all.
    ASSERT_EQ(transact(port(), 160, 0, 0, 0, u32le(16))->command_error(), 0);
    transact(port(), 161, 0, 1, 0, chunk("ENJB", 0, 0, ""));
    EXPECT_EQ(transact(port(), 162)->command_error(), 3019);
}

TEST_F(SimFixture, QuietOpenActionIsGivenUpAtTheNextStart) {
    start("action_timeout_ms = 0\n");
    auto s1 = transact(port(), 160, 0, 0, 0, u32le(64));
    transact(port(), 161, 0, 1, 0, std::string(10, 'x'));
    auto s2 = transact(port(), 160, 0, 0, 0, u32le(64));
    ASSERT_EQ(s2->command_error(), 0);
    EXPECT_EQ(element(job_status(s1->hdr.value)->payload, "print_state"), "cancelled_by_user");
    EXPECT_EQ(sim_->state().open_action, s2->hdr.value);
    EXPECT_TRUE(log_has("timed out and is dropped"));
}

TEST_F(SimFixture, CancelActionEndsTheCard) {
    start();
    auto s = transact(port(), 160, 0, 0, 0, u32le(500));
    ASSERT_EQ(s->command_error(), 0);
    transact(port(), 161, 0, 1, 0, std::string(100, 'x'));
    EXPECT_EQ(element(job_status(s->hdr.value)->payload, "print_state"), "receiving");
    auto c = transact(port(), 163, 1, 0, s->hdr.value);
    EXPECT_EQ(c->command_error(), 0);
    auto st = job_status(s->hdr.value)->payload;
    EXPECT_EQ(element(st, "print_state"), "cancelled_by_user");
    EXPECT_EQ(element(st, "ready_for_next_job"), "yes");
    EXPECT_EQ(transact(port(), 162)->command_error(), 3017);
}

// The host's code for a nonce, computed apart from the printer's check: HMAC-SHA1 of the
// model's first 12 bytes, the serial and the nonce under the profile's host_auth_key.
std::string host_code(std::uint32_t nonce, const std::string& model = "KWX Q2",
                      std::uint32_t serial = 104233,
                      const char* key_hex = "8f1e2d3c4b5a69788796a5b4c3d2e1f0") {
    std::uint8_t key[16];
    HexToBytes(key_hex, 32, key, 16);
    std::uint8_t message[20] = {};
    std::memcpy(message, model.data(), std::min<std::size_t>(model.size(), 12));
    for (int i = 0; i < 4; ++i) {
        message[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
        message[16 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    std::uint8_t code[20];
    ComputeHMACSHA1(key, 16, message, 20, code);
    return std::string(reinterpret_cast<const char*>(code), 20);
}

TEST_F(SimFixture, HostAuthenticationNeedsTheCodeOfAFreshNonce) {
    start("host_auth = 1\n");
    const std::string block = card_block(kJobXml, {});
    const std::string length = u32le(static_cast<std::uint32_t>(block.size()));
    EXPECT_EQ(transact(port(), 160, 0, 0, 0, length + host_code(0))->command_error(), 16003);
    auto fresh_nonce = [&] {
        auto n = transact(port(), 189, 0, 0, 260);
        EXPECT_TRUE(n && n->command_error() == 0);
        // The nonce text is hexadecimal: the host scans it with "%x".
        const std::string text = n ? element(n->payload, "nonce") : "";
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    };
    const std::uint32_t first = fresh_nonce();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(transact(port(), 160, 0, 0, first, length)->command_error(), 16003);  // no code
    EXPECT_TRUE(log_has("host authentication refused: no code"));

    struct Wrong {
        const char* what;
        std::function<std::string(std::uint32_t)> code;
    };
    const Wrong wrongs[] = {
        {"any 20 bytes", [](std::uint32_t) { return std::string(20, '\x5a'); }},
        {"another key",
         [](std::uint32_t n) {
             return host_code(n, "KWX Q2", 104233, "00112233445566778899aabbccddeeff");
         }},
        {"another model", [](std::uint32_t n) { return host_code(n, "KWX Q3"); }},
        {"another serial", [](std::uint32_t n) { return host_code(n, "KWX Q2", 104234); }},
        {"another nonce", [](std::uint32_t n) { return host_code(n + 1); }},
    };
    for (const Wrong& w : wrongs) {
        const std::uint32_t n = fresh_nonce();
        EXPECT_EQ(transact(port(), 160, 0, 0, n, length + w.code(n))->command_error(), 16003)
            << w.what;
    }
    EXPECT_TRUE(log_has("host authentication refused: wrong code"));

    const std::uint32_t good = fresh_nonce();
    auto ok = transact(port(), 160, 0, 0, good, length + host_code(good));
    ASSERT_EQ(ok->command_error(), 0);
    EXPECT_NE(ok->hdr.value, 0u);
    EXPECT_EQ(ok->hdr.flags & 0x80, 0x80);
    transact(port(), 163, 1, 0, ok->hdr.value);
    // A nonce is good for one action only.
    EXPECT_EQ(transact(port(), 160, 0, 0, good, length + host_code(good))->command_error(), 16003);
    EXPECT_TRUE(log_has("host authentication refused: stale nonce"));
}

TEST_F(SimFixture, HostAuthenticationWithoutAValidKeyRefusesEveryCode) {
    start("host_auth = 1\nhost_auth_key = 1234\n");
    auto n = transact(port(), 189, 0, 0, 260);
    ASSERT_TRUE(n.has_value());
    const auto nonce =
        static_cast<std::uint32_t>(std::stoul(element(n->payload, "nonce"), nullptr, 16));
    EXPECT_EQ(transact(port(), 160, 0, 0, nonce, u32le(100) + host_code(nonce))->command_error(),
              16003);
    EXPECT_TRUE(log_has("no valid host_auth_key"));
}

TEST_F(SimFixture, BusyRefusalKeepsTheNonceForTheRetry) {
    start("host_auth = 1\nfree_memory = 100000\n");
    arm("error code=4003 card=1 stage=feed");  // keeps the first card's memory held
    auto nonce_now = [&] {
        auto n = transact(port(), 189, 0, 0, 260);
        return n ? static_cast<std::uint32_t>(std::stoul(element(n->payload, "nonce"), nullptr, 16))
                 : 0u;
    };
    const std::string block = card_block(kJobXml, {});
    const std::uint32_t first = nonce_now();
    auto s = transact(port(), 160, 0, 0, first,
                      u32le(static_cast<std::uint32_t>(block.size())) + host_code(first));
    ASSERT_TRUE(s && s->command_error() == 0);
    transact(port(), 161, 0, 1, 0, block);
    transact(port(), 162);
    for (int i = 0; i < 2000 && sim_->state().printer_error != 4003; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sim_->state().printer_error, 4003);
    // The host answers 13008 by waiting and sending the same Start Action again.
    const std::uint32_t nonce = nonce_now();
    const std::string big = u32le(100000) + host_code(nonce);
    EXPECT_EQ(transact(port(), 160, 0, 0, nonce, big)->command_error(), 13008);
    transact(port(), 185);
    EXPECT_EQ(wait_print_state(s->hdr.value, "done_ok"), "done_ok");
    auto retry = transact(port(), 160, 0, 0, nonce, big);
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(retry->command_error(), 0);
    EXPECT_NE(retry->hdr.value, 0u);
}

std::string encrypt(const std::string& plain, const std::uint8_t* key) {
    AESContext ctx;
    AESInit(&ctx);
    AESSetBlockAndKeySize(&ctx, 128, 128);
    AESExpandKey(&ctx, key);
    std::vector<std::uint8_t> in(plain.begin(), plain.end());
    in.resize(plain.size() + 16);
    std::vector<std::uint8_t> out((plain.size() / 16 + 2) * 16);
    int n = AESEncrypt(&ctx, in.data(), out.data(), static_cast<int>(plain.size()), AES_MODE_CBC,
                       nullptr);
    return std::string(out.begin(), out.begin() + n);
}

TEST_F(SimFixture, EncryptedCardIsDecryptedWithTheProfileKey) {
    const std::uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    start("data_key = 1032547698BADCFE0123456789abcdef\nencryption = 1\n");
    const std::string img = bmp24(3, 3, red_blue);
    const std::string block = chunk("BGJB", 1, 1, encrypt(kJobXml, key)) +
                              chunk("BTMP", 1, 1, encrypt(img, key)) + chunk("ENJB", 0, 0, "");
    const std::uint32_t a = print_block(block);
    EXPECT_EQ(wait_print_state(a, "done_ok"), "done_ok");
    const auto folder = sim_->state().cards[0].folder;
    EXPECT_EQ(read_file(folder / "block.bin"), block);
    EXPECT_EQ(read_file(folder / "job.xml"), kJobXml);
    EXPECT_EQ(read_file(folder / "panel-1.bmp"), img);
    expect_png_matches(folder / "panel-1.png", 3, 3, red_blue);
    EXPECT_TRUE(log_has(", decrypted"));

    // Under another key the card fails as a decrypt error; the printer goes on.
    const std::uint8_t other[16] = {1};
    const std::string bad = chunk("BGJB", 1, 1, encrypt(kJobXml, other)) + chunk("ENJB", 0, 0, "");
    const std::uint32_t b = print_block(bad);
    auto st = job_status(b)->payload;
    EXPECT_EQ(element(st, "print_state"), "done_error");
    EXPECT_EQ(element(st, "error_code"), "1012");
    // Not whole blocks: refused before the cipher sees it.
    const std::string cut =
        chunk("BGJB", 1, 1, encrypt(kJobXml, key).substr(0, 40)) + chunk("ENJB", 0, 0, "");
    EXPECT_EQ(element(job_status(print_block(cut))->payload, "error_code"), "1012");
}

TEST_F(SimFixture, PlainDataFailsWhileEncryptionIsOn) {
    const std::uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    start("data_key = 1032547698BADCFE0123456789abcdef\nencryption = 1\n");
    const std::string img = bmp24(3, 3, red_blue);
    const std::string blocks[] = {
        card_block(kJobXml, {img}),
        chunk("BGJB", 1, 1, encrypt(kJobXml, key)) + chunk("BTMP", 0, 1, img) +
            chunk("ENJB", 0, 0, ""),
    };
    for (const std::string& block : blocks) {
        auto st = job_status(print_block(block))->payload;
        EXPECT_EQ(element(st, "print_state"), "done_error");
        EXPECT_EQ(element(st, "error_code"), "1012");
    }
    EXPECT_TRUE(log_has("plain BGJB while encryption is on"));
    EXPECT_TRUE(log_has("plain BTMP while encryption is on"));
}

// A card stopped by an error at each stage shows that stage in its job status.
struct StageCase {
    const char* stage;
    const char* print_state;
    const char* position;
};

void PrintTo(const StageCase& c, std::ostream* os) {
    *os << c.stage;
}

class SimStageErrors : public SimFixture, public ::testing::WithParamInterface<StageCase> {};

TEST_P(SimStageErrors, CardHaltsAtTheStageUntilClearError) {
    start();
    const auto& c = GetParam();
    arm(std::string("error code=4003 card=2 stage=") + c.stage);
    const std::uint32_t a1 = print_block(card_block(kJobXml, {}));
    EXPECT_EQ(wait_print_state(a1, "done_ok"), "done_ok");  // card 1 is not touched
    const std::uint32_t a2 = print_block(card_block(kJobXml, {}));
    std::optional<Reply> st;
    for (int i = 0; i < 2000; ++i) {
        st = job_status(a2);
        if (st && st->hdr.printer_error == 4003)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(st->hdr.printer_error, 4003);
    EXPECT_EQ(st->hdr.flags & 0x20, 0x20);
    EXPECT_EQ(element(st->payload, "print_state"), c.print_state);
    EXPECT_EQ(element(st->payload, "position_in_transport"), c.position);
    EXPECT_EQ(element(st->payload, "ready_for_next_job"), "no");
    auto general = transact(port(), 168, 10, 0, 8192)->payload;
    EXPECT_EQ(element(general, "printer_state"), "alarm_handling");
    EXPECT_EQ(element(general, "error"), "4003");
    // It stays there while the error stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(element(job_status(a2)->payload, "position_in_transport"), c.position);
    EXPECT_EQ(transact(port(), 185)->command_error(), 0);
    EXPECT_EQ(wait_print_state(a2, "done_ok"), "done_ok");
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.printer_error, 0);
    EXPECT_TRUE(log_has(std::string("fault fired: error code=4003 card=2 stage=") + c.stage));
}

INSTANTIATE_TEST_SUITE_P(SimStages, SimStageErrors,
                         ::testing::Values(StageCase{"receive", "parsed", "not_in_printer"},
                                           StageCase{"feed", "in_progress", "feeding"},
                                           StageCase{"print", "yellow", "in_process"},
                                           StageCase{"transfer", "clear", "transfer_wait"},
                                           StageCase{"eject", "clear", "held"}),
                         [](const auto& info) { return std::string(info.param.stage); });

TEST_F(SimFixture, ErrorClearsAfterItsTime) {
    start();
    arm("error code=4012 card=1 stage=print clear_after=30");
    const std::uint32_t a = print_block(card_block(kJobXml, {}));
    EXPECT_EQ(wait_print_state(a, "done_ok"), "done_ok");
    EXPECT_TRUE(log_has("error 4012 raised"));
    EXPECT_TRUE(log_has("cleared after its time"));
}

TEST_F(SimFixture, DoorOpenHoldsTheCardAndClearErrorDoesNotCloseIt) {
    start();
    arm("door card=1 stage=transfer");
    const std::uint32_t a = print_block(card_block(kJobXml, {}));
    for (int i = 0; i < 2000 && !sim_->state().door_open; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(sim_->state().door_open);
    auto st = job_status(a);
    EXPECT_EQ(st->hdr.printer_error, 7008);
    // The card the door stopped carries the door's code until the door closes.
    EXPECT_EQ(element(st->payload, "error_code"), "7008");
    EXPECT_EQ(element(transact(port(), 168, 7, 0, 10240)->payload, "door_open"), "yes");
    transact(port(), 185);
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.printer_error, 7008);
    sim_->set_door_open(false);
    EXPECT_EQ(element(job_status(a)->payload, "error_code"), "0");
    EXPECT_EQ(wait_print_state(a, "done_ok"), "done_ok");
    EXPECT_EQ(element(transact(port(), 168, 7, 0, 10240)->payload, "door_open"), "no");
}

TEST_F(SimFixture, DoorOpenedOnAJammedCardKeepsTheCardsError) {
    start();
    arm("error code=4003 card=1 stage=print");
    const std::uint32_t a = print_block(card_block(kJobXml, {}));
    for (int i = 0; i < 2000 && sim_->state().printer_error != 4003; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sim_->state().printer_error, 4003);
    EXPECT_EQ(element(job_status(a)->payload, "error_code"), "4003");
    // The host picks its door-open question from the error the card had before.
    sim_->set_door_open(true);
    auto st = job_status(a);
    EXPECT_EQ(st->hdr.printer_error, 7008);
    EXPECT_EQ(element(st->payload, "error_code"), "4003");
    EXPECT_EQ(element(st->payload, "ready_for_next_job"), "no");
    sim_->set_door_open(false);
    transact(port(), 185);
    EXPECT_EQ(wait_print_state(a, "done_ok"), "done_ok");
}

TEST_F(SimFixture, MediaRunsOut) {
    start();
    arm("media_out media=cards after=1");
    const std::uint32_t a1 = print_block(card_block(kJobXml, {}));
    EXPECT_EQ(wait_print_state(a1, "done_ok"), "done_ok");
    const std::uint32_t a2 = print_block(card_block(kJobXml, {}));
    std::string code;
    for (int i = 0; i < 2000 && code != "4001"; ++i) {
        code = element(job_status(a2)->payload, "error_code");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(code, "4001");
    transact(port(), 185);  // the operator refilled the feeder
    EXPECT_EQ(wait_print_state(a2, "done_ok"), "done_ok");

    arm("media_out media=ribbon after=0");
    EXPECT_EQ(element(transact(port(), 168, 6, 0, 8160)->payload, "panels_remaining"), "0");
    const std::uint32_t a3 = print_block(card_block(kJobXml, {}));
    for (int i = 0; i < 2000 && code != "5001"; ++i) {
        code = element(job_status(a3)->payload, "error_code");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(code, "5001");
    EXPECT_TRUE(log_has("ribbon used up"));
}

TEST_F(SimFixture, CommandFaultsSeenByTheHost) {
    start();
    arm("drop command=168 selector=10\n"
        "slow delay=50 command=171\n"
        "no_reply command=166\n"
        "refuse command=160 error=13008 count=2\n");
    // Dropped: the connection ends without a reply; the next query is answered.
    EXPECT_FALSE(transact(port(), 168, 10, 0, 8192).has_value());
    EXPECT_TRUE(transact(port(), 168, 10, 0, 8192).has_value());
    // Slow: the reply still comes.
    auto id = transact(port(), 171, 0, 0, 4096);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->command_error(), 0);
    // Missing: nothing comes back, and the connection still serves the next command.
    Connection c = Connection::tcp("127.0.0.1", port());
    auto h = header_bytes(166, 0, 0, 65536, 0);
    ASSERT_TRUE(c.send(h));
    EXPECT_FALSE(c.read_reply(200).has_value());
    auto next = c.command(171, 0, 0, 4096);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->hdr.reply_type, 171);
    // Refused twice, then taken.
    const std::string length = u32le(64);
    for (int i = 0; i < 2; ++i) {
        auto r = transact(port(), 160, 0, 0, 0, length);
        EXPECT_EQ(r->command_error(), 13008);
        EXPECT_EQ(r->hdr.value, 0u);
    }
    auto ok = transact(port(), 160, 0, 0, 0, length);
    EXPECT_EQ(ok->command_error(), 0);
    EXPECT_NE(ok->hdr.value, 0u);
    for (const char* f :
         {"drop command=168", "slow delay=50", "no_reply command=166", "refuse command=160"}) {
        EXPECT_TRUE(log_has(std::string("fault fired: ") + f)) << f;
        EXPECT_TRUE(log_has(std::string("fault armed: ") + f)) << f;
    }
}

TEST_F(SimFixture, DropDuringWriteDataLeavesTheActionOpenForTheHost) {
    start();
    arm("drop command=161 skip=1");
    const std::string block = card_block(kJobXml, {});
    auto s = transact(port(), 160, 0, 0, 0, u32le(static_cast<std::uint32_t>(block.size())));
    EXPECT_EQ(transact(port(), 161, 0, 1, 0, block.substr(0, 20))->command_error(), 0);
    EXPECT_FALSE(transact(port(), 161, 0, 1, 0, block.substr(20)).has_value());
    // The dropped piece was not taken; the host cancels and starts the card again.
    EXPECT_EQ(sim_->state().cards.back().bytes_received, 20u);
    EXPECT_EQ(transact(port(), 163, 1, 0, s->hdr.value)->command_error(), 0);
    const std::uint32_t again = print_block(block);
    EXPECT_EQ(wait_print_state(again, "done_ok"), "done_ok");
}

TEST_F(SimFixture, FaultFileIsArmedAtStart) {
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "faults.txt") << "# from a file\nerror code=5001\n";
    start("", [&](printer_sim::SimulatorOptions& o) { o.fault_file = root_ / "faults.txt"; });
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.printer_error, 5001);

    std::ofstream(root_ / "bad.txt") << "error code=5001\nbogus\n";
    printer_sim::SimulatorOptions o;
    o.tcp_port = 0;
    o.output_dir = root_ / "out2";
    o.fault_file = root_ / "bad.txt";
    printer_sim::Simulator other(o);
    std::string err;
    EXPECT_FALSE(other.start(&err));
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
}

}  // namespace
// Every position and print state a card shows on its way, by destination, with and without a
// laminator: the print state names the panel being printed and keeps the last one from the
// transfer on.
TEST_F(SimFixture, CardWalksThePositionsOfItsDestination) {
    struct Case {
        const char* destination;
        bool laminator;
        std::vector<std::string> positions;  // in order, each seen at least once
        const char* donePosition;
    };
    const Case cases[] = {
        {"eject",
         false,
         {"feeding", "in_process", "transfer_wait", "transferring", "ejecting_eject"},
         "not_in_printer"},
        {"reject", false, {"in_process", "transferring", "ejecting_reject"}, "not_in_printer"},
        {"feeder", false, {"in_process", "transferring", "ejecting_feeder"}, "not_in_printer"},
        {"hold", false, {"in_process", "transferring", "held"}, "held"},
        {"lam_top",
         true,
         {"transferring", "laminate", "laminate_insert", "laminating", "ejecting_eject"},
         "not_in_printer"},
        {"lam_any", false, {"transferring", "ejecting_eject"}, "not_in_printer"},  // none fitted
    };
    // Each stage lasts a few steps of the clock: long enough that a status poll on a loaded
    // machine still sees every one of them.
    start("", [](printer_sim::SimulatorOptions& o) { o.step_ms = 80; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        ASSERT_EQ(sim_->control(std::string("set laminator ") + (c.laminator ? "1" : "0")), "ok");
        const std::string xml = std::string("<?xml version=\"1.0\"?><job><card destination=\"") +
                                c.destination + "\"/></job>";
        const std::uint32_t a = print_block(card_block(xml, {}));
        std::vector<std::pair<std::string, std::string>> seen;
        for (int i = 0; i < 4000; ++i) {
            auto r = job_status(a);
            if (!r)
                continue;
            const std::string ps = element(r->payload, "print_state");
            const std::string pos = element(r->payload, "position_in_transport");
            if (seen.empty() || seen.back() != std::make_pair(ps, pos))
                seen.emplace_back(ps, pos);
            if (ps == "done_ok")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::make_pair(std::string("done_ok"), std::string(c.donePosition)));
        std::size_t next = 0;
        for (const auto& [ps, pos] : seen)
            if (next < c.positions.size() && pos == c.positions[next])
                ++next;
        EXPECT_EQ(next, c.positions.size()) << "positions missing or out of order";
        for (const auto& [ps, pos] : seen) {
            if (pos == "feeding") {
                EXPECT_EQ(ps, "in_progress");
            }
            if (pos == "transfer_wait" || pos == "transferring" || pos == "laminating" ||
                pos.rfind("ejecting", 0) == 0) {
                EXPECT_EQ(ps, "clear") << pos;
            }
        }
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                [](const auto& s) { return s.first == "yellow"; }));
        EXPECT_EQ(sim_->state().cards.back().destination, c.destination);
    }
}

TEST_F(SimFixture, PanelCancelFreeMemoryAndCheckingWithoutStoring) {
    start("", [](printer_sim::SimulatorOptions& o) { o.check_only = true; });
    // A card cancelled at the panel ends cancelled by the user and is not ready for the next job.
    arm("panel_cancel card=1 stage=print");
    const std::uint32_t a1 = print_block(card_block(kJobXml, {}));
    EXPECT_EQ(wait_print_state(a1, "cancelled_by_user"), "cancelled_by_user");
    EXPECT_EQ(element(job_status(a1)->payload, "ready_for_next_job"), "no");
    EXPECT_TRUE(log_has("cancelled at the panel"));
    // Checked, logged, not stored.
    const std::uint32_t a2 = print_block(card_block(kJobXml, {}));
    EXPECT_EQ(wait_print_state(a2, "done_ok"), "done_ok");
    EXPECT_TRUE(log_has("action " + std::to_string(a2) + " checked"));
    EXPECT_TRUE(sim_->state().cards.back().folder.empty());
    // Free memory set for a time, then back.
    EXPECT_EQ(sim_->control("set free_memory 9437184 40"), "ok");
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.value, 9437184u);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.value, 64u << 20);
    // A reply value through the profile.
    EXPECT_EQ(sim_->control("set laminator_state door_open"), "ok");
    EXPECT_EQ(element(job_status(a2)->payload, "laminator_state"), "door_open");
    for (const char* bad : {"set", "set free_memory lots", "set laminator_state x 50"})
        EXPECT_EQ(sim_->control(bad).rfind("error:", 0), 0u) << bad;
    std::string error;
    EXPECT_FALSE(sim_->add_faults("panel_cancel card=1", &error));
    EXPECT_NE(error.find("card= and stage="), std::string::npos) << error;
}

}  // namespace sim_test
