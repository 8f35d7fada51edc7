// Card answers as they come back to the card classes: the first byte picks the card and the
// operation, the rest is what the card answers to every command of that operation.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bridge/smartcard_exports.h"
#include "scard_fake/fake_reader.h"

using namespace corvix::scard::fake;

namespace {

struct Target {
    const char* reader;
    std::int32_t contact;
    const char* cardName;
};
// The selector in the fuzz entry takes its index modulo 4, so a fifth row would need that number
// changed too, and Setup would have to add its reader and card.
constexpr Target kTargets[] = {
    {"ACS ACR38U 0", 1, "SLE4442"},
    {"ACS ACR38U-CCID 0", 1, "SLE4428"},
    {"SCM Microsystems Inc. SDI010 Contactless Reader 0", 0, "MIFARE1K"},
    {"Generic Reader 0", 1, "GemClub"},
};

// Pairs readers and cards with kTargets by index, so reordering the table means reordering these
// calls. The result is built once and kept for all inputs.
FakeReaders* Setup() {
    static std::string root = (std::filesystem::temp_directory_path() / "corvix-scfuzz").string();
    setenv("CORVIX_ROOT", root.c_str(), 1);
    auto* fake = new FakeReaders();
    fake->AddReader(kTargets[0].reader, ReaderKind::Acr38);
    fake->AddReader(kTargets[1].reader, ReaderKind::Acr38Ccid);
    fake->AddReader(kTargets[2].reader, ReaderKind::Pcsc);
    fake->AddReader(kTargets[3].reader, ReaderKind::Pcsc);
    fake->Insert(kTargets[0].reader, MakeCard(CardKind::Sle4442));
    fake->Insert(kTargets[1].reader, MakeCard(CardKind::Sle4428));
    fake->Insert(kTargets[2].reader, MakeCard(CardKind::Mifare1K));
    fake->Insert(kTargets[3].reader, MakeCard(CardKind::GemClub));
    return fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FakeReaders* fake = Setup();
    if (size < 1 || size > 600)
        return 0;
    // Bits 0-1 pick the operation, bits 2-3 the target and bit 4 the hex form. For example 0x16 is
    // a raw write (2) to target 5 % 4 = 1, the SLE4428, with hex on.
    const Target& t = kTargets[(data[0] >> 2) % 4];
    std::u16string reader(t.reader, t.reader + std::char_traits<char>::length(t.reader));
    if (!QVWSCConnect(reader.c_str(), t.contact, t.cardName)) {
        QVWSCDisconnect();
        return 0;
    }
    const std::uint8_t pin[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    QVWSetPIN(pin, 6);  // a stored code: no settings are read
    const Bytes answer(data + 1, data + size);
    fake->AnswerTransmits(answer, 8);
    WCHAR* text = nullptr;
    std::int32_t length = 0;
    const bool hex = data[0] & 0x10;
    // Only the low eight bits survive: an answer of 300 bytes asks for 44.
    const auto len = static_cast<std::uint8_t>(answer.size());
    switch (data[0] & 3) {
        case 0:
            QVWSCReadData(4, len, &text, &length, hex);
            break;
        case 1:
            QVWSCWriteData(4, u"0123456789abcdefghij", 20, &text, &length, hex);
            break;
        case 2:
            // The raw command is the whole input, selector byte included.
            QVWSCWriteRawData(data, static_cast<std::int32_t>(size), &text, &length, hex);
            break;
        default:
            QVWSCGetATR(&text, &length);
            break;
    }
    // Count 0 frees just this one text; it is still null when the operation handed nothing out.
    QVWSCDeleteMemory(&text, 0);
    fake->AnswerTransmits({}, 0);
    QVWSCDisconnect();
    fake->ClearLog();
    return 0;
}
