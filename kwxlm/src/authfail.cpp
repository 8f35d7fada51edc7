// A printer that refuses the host's authentication, or cannot decrypt a job, hands its keys to a
// host that knows its pass phrase: the user is asked, the keys are fetched and stored in the
// queue's record, encrypted under the key-encryption key.
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "kwxlm/bindings.h"
#include "kwxlm/keysrecord.h"
#include "kwxlm/module.h"
#include "kwxlm/port.h"
#include "printer/passphrase.h"
#include "printer/printerdata.h"
#include "qvj/secmessages.h"
#include "secrets/secrets.h"
#include "security/keys_record.h"
#include "spooler/winspool.h"

namespace {

// Longest key text whose encryption fits an entry of the record.
constexpr std::size_t kMaxKeyText = 111;

void Wipe(void* p, std::size_t n) {
    volatile auto* b = static_cast<volatile unsigned char*>(p);
    while (n-- != 0)
        *b++ = 0;
}

// Encrypts a key text into an entry; an empty text leaves the entry and its flag 0.
bool StoreKey(const std::string& kek, const char* text, std::size_t capacity, std::uint8_t* entry,
              std::int32_t* length, std::int32_t* present) {
    const std::size_t n = strnlen(text, capacity);
    if (n == 0)
        return true;
    if (n > kMaxKeyText)
        return false;
    int written = 0;
    if (!kwxlm::BindEncryptXML(kek.c_str(), text, static_cast<int>(n), entry, &written) ||
        written <= 0 || written > 128)
        return false;
    *length = written;
    *present = 1;
    return true;
}

}  // namespace

namespace kwxlm {

bool FillSecurityKeysRecord(const Corvix::_tagSecKeys& keys, SecurityKeysRecord* record) {
    std::memset(record, 0, sizeof *record);
    std::string kek;
    if (!corvix::secrets::Read(corvix::secrets::kKeyEncryptionKey, &kek))
        return false;
    const bool ok =
        StoreKey(kek, keys.data_encryption_key, sizeof keys.data_encryption_key,
                 record->dataEncryptionEntry, &record->dataEncryptionLength,
                 &record->dataEncryptionPresent) &&
        StoreKey(kek, keys.host_authentication_key, sizeof keys.host_authentication_key,
                 record->hostAuthEntry, &record->hostAuthLength, &record->hostAuthPresent);
    Wipe(kek.data(), kek.size());
    if (!ok)
        Wipe(record, sizeof *record);
    return ok;
}

}  // namespace kwxlm

BOOL CQVCPort::HandleAuthFail(DWORD code) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(m_szPrinterName, &printer, &d)) {
        LMLOG(8, u"OpenPrinter() failed:%d", GetLastError());
        return FALSE;
    }
    // What the user typed, empty for nothing or a cancelled window: the exchange then sends
    // the default pass key.
    WCHAR phrase[260] = {};
    corvix::printer::AskPassPhrase(m_szPrinterName, phrase, 260, m_dwjobid, code);
    std::string narrow = corvix::Utf16ToAnsi(phrase);
    Wipe(phrase, sizeof phrase);

    SecurityKeysRecord record;
    Corvix::_tagSecKeys keys;
    std::memset(&record, 0, sizeof record);
    std::memset(&keys, 0, sizeof keys);
    bool stored = false;
    if (ExchangeSecurityKeys(narrow.c_str(), &keys)) {
        if (kwxlm::FillSecurityKeysRecord(keys, &record)) {
            stored = SetPrinterDataExW(printer, corvix::printer::kSettingsKey, u"SecurityKeys",
                                       REG_BINARY, reinterpret_cast<LPBYTE>(&record),
                                       sizeof record) == ERROR_SUCCESS;
            if (!stored)
                LMLOG(8, u"HandleAuthFail: the printer's keys could not be stored");
        } else {
            LMLOG(8, u"HandleAuthFail: the printer's keys could not be encrypted");
        }
    }
    Wipe(narrow.data(), narrow.size());
    Wipe(&keys, sizeof keys);
    Wipe(&record, sizeof record);
    if (stored) {
        ClosePrinter(printer);
        return TRUE;
    }
    corvix::printer::ReportPassPhraseFailure(m_szPrinterName, 1, 0);
    ClosePrinter(printer);
    return FALSE;
}
