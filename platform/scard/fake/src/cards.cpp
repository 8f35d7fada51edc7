// The cards' answers to the commands listed in fake_reader.h.
#include <algorithm>
#include <cstring>

#include "scard_fake/fake_reader.h"
#include "scard_fake/felica_auth.h"

namespace corvix::scard::fake {

namespace {

const Bytes kOk = {0x90, 0x00};
const Bytes kWrongLength = {0x67, 0x00};
const Bytes kSecurity = {0x69, 0x82};
const Bytes kNotAllowed = {0x69, 0x86};
const Bytes kWrongParams = {0x6A, 0x86};
const Bytes kNotFound = {0x6A, 0x82};
const Bytes kRange = {0x6B, 0x00};
const Bytes kWrongType = {0x6A, 0x81};
const Bytes kNoIns = {0x6D, 0x00};
const Bytes kAuthFailed = {0x63, 0x00};
const Bytes kNoClass = {0x6E, 0x00};

Bytes WithOk(Bytes data) {
    data.insert(data.end(), kOk.begin(), kOk.end());
    return data;
}

bool IsMemory(CardKind k) {
    return k == CardKind::Sle4428 || k == CardKind::Sle4442 || k == CardKind::GemClub;
}
bool IsMifare(CardKind k) {
    return k == CardKind::Mifare1K || k == CardKind::Mifare4K;
}
int MifareBlocks(CardKind k) {
    return k == CardKind::Mifare1K ? 64 : 256;
}

// The body of a short APDU: Lc and its data. False when the lengths disagree.
bool Body(const Bytes& c, Bytes* data) {
    if (c.size() < 5 || c.size() != 5u + c[4])
        return false;
    data->assign(c.begin() + 5, c.end());
    return true;
}

Bytes ReadMemory(const Card& card, std::size_t address, std::size_t n) {
    if (address > card.memory.size() || n > card.memory.size() - address)
        return kRange;
    return WithOk(Bytes(card.memory.begin() + static_cast<long>(address),
                        card.memory.begin() + static_cast<long>(address + n)));
}

Bytes WriteMemory(Card& card, std::size_t address, const Bytes& data) {
    if (!card.verified)
        return kSecurity;
    if (address > card.memory.size() || data.size() > card.memory.size() - address)
        return kRange;
    std::copy(data.begin(), data.end(), card.memory.begin() + static_cast<long>(address));
    return kOk;
}

Bytes Verify(Card& card, const Bytes& code) {
    if (code.size() != card.code.size())
        return kWrongLength;
    card.verified = code == card.code;
    return card.verified ? kOk : kAuthFailed;
}

Bytes MemoryCard(ReaderKind reader, std::uint32_t selected, Card& card, const Bytes& c) {
    Bytes data;
    const std::size_t address = (std::size_t(c[2]) << 8) | c[3];
    if (card.kind == CardKind::GemClub) {
        if (c[0] == 0x00 && c[1] == 0x20) {
            if (c[2] != 0x00 || c[3] != 0x07)
                return kWrongParams;
            return Body(c, &data) ? Verify(card, data) : kWrongLength;
        }
        if (c[0] == 0x80 && c[1] == 0xBE)
            return c.size() == 5 ? ReadMemory(card, std::size_t(c[3]) * 4, c[4]) : kWrongLength;
        if (c[0] == 0x80 && c[1] == 0xDE) {
            if (!Body(c, &data) || data.size() != 4)
                return kWrongLength;
            return WriteMemory(card, std::size_t(c[3]) * 4, data);
        }
    }
    if (c[0] != 0xFF)
        return kNoClass;
    switch (c[1]) {
        case 0xA4: {  // SELECT CARD TYPE, on the ACR38 readers only
            if (reader == ReaderKind::Pcsc)
                return kNoIns;
            if (!Body(c, &data) || data.size() != 1)
                return kWrongLength;
            const bool is4428 = card.kind == CardKind::Sle4428;
            const bool is4442 = card.kind == CardKind::Sle4442;
            if (reader == ReaderKind::Acr38Ccid) {
                return (data[0] == 0x05 && is4428) || (data[0] == 0x06 && is4442) ? kOk
                                                                                  : kWrongType;
            }
            const bool match = (data[0] == 0x10 && is4428) || (data[0] == 0x12 && is4442);
            if (!match || selected != data[0] || card.atr.size() < 6)
                return kWrongType;
            return WithOk(Bytes(card.atr.begin() + 2, card.atr.begin() + 6));
        }
        case 0x20:
            return Body(c, &data) ? Verify(card, data) : kWrongLength;
        case 0xB0:
            return c.size() == 5 ? ReadMemory(card, address, c[4] == 0 ? 256 : c[4]) : kWrongLength;
        case 0xD0:
        case 0xD6:
            return Body(c, &data) ? WriteMemory(card, address, data) : kWrongLength;
        default:
            return kNoIns;
    }
}

Bytes Mifare(Card& card, const Bytes& c) {
    Bytes data;
    if (c[0] != 0xFF)
        return kNoClass;
    const int blocks = MifareBlocks(card.kind);
    switch (c[1]) {
        case 0x82:
            if (!Body(c, &data) || data.size() != 6)
                return kWrongLength;
            card.loadedKey = data;
            return kOk;
        case 0x86: {
            if (!Body(c, &data) || data.size() != 5 || data[0] != 0x01)
                return kWrongLength;
            const int block = (data[1] << 8) | data[2];
            if (block >= blocks || (data[3] != 0x60 && data[3] != 0x61))
                return kWrongParams;
            const int sector = MifareSector(block);
            const auto trailer =
                card.memory.begin() + static_cast<long>(MifareTrailer(sector)) * 16;
            const Bytes key(trailer + (data[3] == 0x60 ? 0 : 10),
                            trailer + (data[3] == 0x60 ? 6 : 16));
            if (card.loadedKey != key) {
                card.authenticatedSector = -1;
                return kAuthFailed;
            }
            card.authenticatedSector = sector;
            return kOk;
        }
        case 0xB0: {
            if (c.size() != 5 || c[4] != 0x10)
                return kWrongLength;
            const int block = (c[2] << 8) | c[3];
            if (block >= blocks)
                return kWrongParams;
            if (MifareSector(block) != card.authenticatedSector)
                return kSecurity;
            Bytes out(card.memory.begin() + block * 16, card.memory.begin() + block * 16 + 16);
            if (block == MifareTrailer(MifareSector(block)))
                std::fill(out.begin(), out.begin() + 6, 0);  // key A never reads back
            return WithOk(out);
        }
        case 0xD6: {
            if (!Body(c, &data) || data.size() != 16)
                return kWrongLength;
            const int block = (c[2] << 8) | c[3];
            if (block >= blocks)
                return kWrongParams;
            if (MifareSector(block) != card.authenticatedSector)
                return kSecurity;
            if (block == 0)
                return kNotAllowed;
            std::copy(data.begin(), data.end(), card.memory.begin() + block * 16);
            return kOk;
        }
        default:
            return kNoIns;
    }
}

Bytes Felica(Card& card, const Bytes& c) {
    Bytes data;
    if (c[0] != 0x80)
        return kNoClass;
    switch (c[1]) {
        case 0xA0: {
            if (!Body(c, &data) || data.size() != 14)
                return kWrongLength;
            const std::uint16_t area = (data[0] << 8) | data[1];
            const std::uint16_t service = (data[2] << 8) | data[3];
            const std::uint16_t system = (data[4] << 8) | data[5];
            card.felicaAuthenticated = false;
            if (area != card.areaCode || service != card.serviceCode ||
                (system != 0xFFFF && system != 0x0003))
                return kNotFound;
            // The card's own challenge: not secret here, only fresh per round.
            card.felicaChallenge.assign(8, 0);
            for (int i = 0; i < 8; ++i)
                card.felicaChallenge[i] = static_cast<std::uint8_t>(data[6 + i] ^ (0xA5 + i));
            const auto mac = FelicaMac(card.felicaKey1.data(), card.felicaKey2.data(), "CARD",
                                       data.data() + 6, card.uid);
            Bytes out(mac.begin(), mac.end());
            out.insert(out.end(), card.felicaChallenge.begin(), card.felicaChallenge.end());
            return WithOk(out);
        }
        case 0xA2: {
            if (!Body(c, &data) || data.size() != 8)
                return kWrongLength;
            if (card.felicaChallenge.size() != 8)
                return kSecurity;
            const auto mac = FelicaMac(card.felicaKey1.data(), card.felicaKey2.data(), "HOST",
                                       card.felicaChallenge.data(), card.uid);
            card.felicaChallenge.clear();
            card.felicaAuthenticated = std::equal(mac.begin(), mac.end(), data.begin());
            return card.felicaAuthenticated ? kOk : kAuthFailed;
        }
        case 0xB0:
        case 0xD6: {
            if (!card.felicaAuthenticated)
                return kSecurity;
            if ((c[2] & 0x80) == 0 || (c[2] & 0x0F) != 0)
                return kWrongParams;  // a 2-byte element of the one service
            const std::size_t block = c[3];
            if ((block + 1) * 16 > card.memory.size())
                return kRange;
            if (c[1] == 0xB0) {
                if (c.size() != 5 || c[4] != 0x10)
                    return kWrongLength;
                return WithOk(Bytes(card.memory.begin() + static_cast<long>(block * 16),
                                    card.memory.begin() + static_cast<long>(block * 16 + 16)));
            }
            if (!Body(c, &data) || data.size() != 16)
                return kWrongLength;
            std::copy(data.begin(), data.end(),
                      card.memory.begin() + static_cast<long>(block * 16));
            return kOk;
        }
        default:
            return kNoIns;
    }
}

}  // namespace

int MifareSector(int block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

int MifareTrailer(int sector) {
    return sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15;
}

Card MakeCard(CardKind kind) {
    Card card;
    card.kind = kind;
    switch (kind) {
        case CardKind::Sle4428:
            card.atr = {0x3B, 0x04, 0x92, 0x23, 0x10, 0x91};
            card.memory.assign(1024, 0xFF);
            card.code = {0xFF, 0xFF};
            break;
        case CardKind::Sle4442:
            card.atr = {0x3B, 0x04, 0xA2, 0x13, 0x10, 0x91};
            card.memory.assign(256, 0xFF);
            card.code = {0xFF, 0xFF, 0xFF};
            break;
        case CardKind::GemClub:
            card.atr = {0x3B, 0x02, 0x14, 0x50};
            card.memory.assign(256, 0xFF);
            card.code = {0xFF, 0xFF, 0xFF, 0xFF};
            break;
        case CardKind::Mifare1K:
        case CardKind::Mifare4K: {
            card.atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                        0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
            if (kind == CardKind::Mifare4K) {
                card.atr[14] = 0x02;
                card.atr[19] = 0x69;
            }
            card.uid = {0x04, 0xA1, 0xB2, 0xC3};
            const int blocks = MifareBlocks(kind);
            card.memory.assign(std::size_t(blocks) * 16, 0x00);
            const std::uint8_t trailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                              0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            for (int s = 0; s <= MifareSector(blocks - 1); ++s)
                std::memcpy(card.memory.data() + MifareTrailer(s) * 16, trailer, 16);
            std::memcpy(card.memory.data(), card.uid.data(), 4);
            break;
        }
        case CardKind::FeliCa:
            card.atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                        0x03, 0x06, 0x11, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x42};
            card.uid = {0x01, 0x2E, 0x4C, 0x3A, 0x7B, 0x91, 0x05, 0x10};
            card.memory.assign(16 * 16, 0x00);
            break;
    }
    return card;
}

Bytes Answer(ReaderKind kind, std::uint32_t selectedType, Card& card, const Bytes& command) {
    if (command.size() < 4)
        return kWrongLength;
    if (command[0] == 0xFF && command[1] == 0xCA && command.size() == 5) {
        if (card.uid.empty())
            return kNoIns;
        return WithOk(card.uid);
    }
    if (IsMemory(card.kind))
        return MemoryCard(kind, selectedType, card, command);
    if (IsMifare(card.kind))
        return Mifare(card, command);
    return Felica(card, command);
}

}  // namespace corvix::scard::fake
