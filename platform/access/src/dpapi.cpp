// Machine-scope data protection: AES-256-GCM under the root's key file.
//
// Blob: "CXDP", version (u16), scope flags (u16), description length in bytes (u32), the
// description (UTF-16LE), a 12-byte nonce, the ciphertext and the 16-byte tag. Everything
// before the nonce and the caller's entropy are authenticated with the data.
#include "access/dpapi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "access/identity.h"
#include "base/localmem.h"
#include "base/paths.h"
#include "base/winerror.h"
#include "base/wstr.h"

namespace corvix::access {

// LoadKey opens this path and, when it makes a key, links it here from an unnamed file in the same
// directory, because a hard link cannot cross file systems.
std::string MachineKeyPath() {
    return (corvix::MachineRoot() / "protect.key").string();
}

}  // namespace corvix::access

namespace {

using Key = std::array<unsigned char, 32>;
constexpr unsigned char kMagic[4] = {'C', 'X', 'D', 'P'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// 4 + 2 + 2 + 4 bytes, which is also the offset at which the description begins.
constexpr std::size_t kFixed = 12;  // magic, version, flags, description length

BOOL Fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop moves on
// by what arrived. On false the buffer may be partly filled and must not be used.
bool RandomBytes(unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A key file is trusted only when nobody but administrators can have written it.
bool Trusted(const struct stat& st) {
    using namespace corvix::access;
    // The size must equal that of Key, so that one full read takes in the whole file. A file
    // writable by everyone is refused whoever owns it.
    if (!S_ISREG(st.st_mode) || st.st_size != 32 || (st.st_mode & S_IWOTH))
        return false;
    // The owner matters apart from the mode bits, since an owner can change the mode at will.
    if (st.st_uid != 0 && !IsServiceAccount(st.st_uid) && !IsAdministrator(st.st_uid))
        return false;
    // Group write is accepted for gid 0 or the administrators' group. With no such group
    // configured, gid 0 alone passes.
    if (st.st_mode & S_IWGRP) {
        const auto admins = AdministratorsGid();
        if (st.st_gid != 0 && (!admins || st.st_gid != *admins))
            return false;
    }
    return true;
}

// The key, or the error: ERROR_FILE_NOT_FOUND (no key file), ERROR_ACCESS_DENIED (one that is
// not to be trusted or cannot be read).
std::optional<Key> LoadKey(bool create, DWORD& error) {
    const std::string path = corvix::access::MachineKeyPath();
    // The second round serves a process that found no key but lost the race to link its own: it
    // then opens the winner's file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO at this path
        // from hanging the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            Key key{};
            // The checks use the open descriptor, so the file examined is the one that is read,
            // even if the path changes meanwhile.
            const bool ok = fstat(fd, &st) == 0 && Trusted(st) &&
                            ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
            ::close(fd);
            if (!ok) {
                error = ERROR_ACCESS_DENIED;
                return std::nullopt;
            }
            return key;
        }
        if (errno != ENOENT) {
            error = ERROR_ACCESS_DENIED;  // a link, or not readable
            return std::nullopt;
        }
        // Only an administrator makes the key, at its first protect.
        if (!create || !corvix::access::IsAdministrator(static_cast<std::uint32_t>(geteuid()))) {
            error = ERROR_FILE_NOT_FOUND;
            return std::nullopt;
        }
        const std::string dir = corvix::MachineRoot().string();
        // O_TMPFILE gives a file without a name, so other processes cannot see a half-written key
        // and a failure leaves nothing to remove.
        const int tmp = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (tmp < 0) {
            error = ERROR_ACCESS_DENIED;
            return std::nullopt;
        }
        Key key{};
        // fsync comes before the link, so the name is not given to contents that have yet to reach
        // the disk.
        bool ok = RandomBytes(key.data(), key.size()) &&
                  ::write(tmp, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                  fchmod(tmp, 0644) == 0 && fsync(tmp) == 0;
        if (ok) {
            const std::string proc = "/proc/self/fd/" + std::to_string(tmp);
            // linkat names the unnamed file through its /proc entry, which needs
            // AT_SYMLINK_FOLLOW. Unlike rename, it fails with EEXIST instead of replacing a key,
            // and a replaced key would make the blobs sealed under it unreadable.
            ok = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!ok && errno == EEXIST) {
                ::close(tmp);
                continue;  // another process made it first: use that one
            }
        }
        ::close(tmp);
        if (!ok) {
            error = ERROR_ACCESS_DENIED;
            return std::nullopt;
        }
        return key;
    }
    error = ERROR_ACCESS_DENIED;
    return std::nullopt;
}

// Owns one cipher context for a scope. Allocation may fail, so users test c before the first call;
// the free function accepts null.
struct Ctx {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ~Ctx() { EVP_CIPHER_CTX_free(c); }
};

// Low byte first whatever the host's order: 0x0102 is stored as 02 01.
void Put16(std::vector<unsigned char>& v, std::uint16_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void Put32(std::vector<unsigned char>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A null output pointer tells OpenSSL that the bytes are authenticated but not encrypted. Call it
// after the key and nonce are set and before any data. Protect and unprotect must feed the same
// bytes in the same order or the tag will not match; null entropy and empty entropy give the same
// result.
bool Aad(EVP_CIPHER_CTX* c, const unsigned char* header, std::size_t n, const DATA_BLOB* entropy) {
    int len = 0;
    if (EVP_CipherUpdate(c, nullptr, &len, header, static_cast<int>(n)) != 1)
        return false;
    if (entropy && entropy->cbData > 0) {
        // OpenSSL takes lengths as int, so a larger size would turn negative in the cast.
        if (!entropy->pbData || entropy->cbData > 0x7FFFFFFF)
            return false;
        if (EVP_CipherUpdate(c, nullptr, &len, entropy->pbData,
                             static_cast<int>(entropy->cbData)) != 1)
            return false;
    }
    return true;
}

}  // namespace

extern "C" BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, PVOID,
                                 CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* out) {
    // The 1 GiB limit keeps the length within OpenSSL's int and the finished blob, with header,
    // nonce and tag, within a DWORD.
    if (!in || !out || (in->cbData && !in->pbData) || in->cbData > (1u << 30))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & CRYPTPROTECT_LOCAL_MACHINE) == 0)
        return Fail(ERROR_NOT_SUPPORTED);  // only the machine scope exists here
    out->cbData = 0;
    out->pbData = nullptr;
    DWORD error = 0;
    const auto key = LoadKey(true, error);
    if (!key)
        return Fail(error);
    // A description is cut at 4096 units, and its terminator is not stored.
    const std::size_t descUnits = description ? ::wcsnlen(description, 4096) : 0;
    std::vector<unsigned char> blob(kMagic, kMagic + 4);
    Put16(blob, kVersion);
    Put16(blob, static_cast<std::uint16_t>(CRYPTPROTECT_LOCAL_MACHINE));
    Put32(blob, static_cast<std::uint32_t>(descUnits * 2));
    for (std::size_t i = 0; i < descUnits; ++i)
        Put16(blob, description[i]);
    const std::size_t headerSize = blob.size();
    // With 5 data bytes and the description "ab", the header is 12 + 4 = 16 bytes and the blob 16
    // + 12 + 5 + 16 = 49. The pointers below are taken after this resize because it may move the
    // buffer.
    blob.resize(headerSize + kNonce + in->cbData + kTag);
    unsigned char* nonce = blob.data() + headerSize;
    unsigned char* ct = nonce + kNonce;
    // GCM loses its protection if a nonce repeats under one key, so each blob draws a new one.
    if (!RandomBytes(nonce, kNonce))
        return Fail(ERROR_GEN_FAILURE);
    Ctx ctx;
    int len = 0, fin = 0;
    // The order is fixed: key and nonce, authenticated bytes, data, final, and then the tag, which
    // exists only after the final step. GCM ciphertext is as long as its input, so the tag starts
    // at ct + cbData.
    if (!ctx.c || EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        !Aad(ctx.c, blob.data(), headerSize, entropy) ||
        EVP_EncryptUpdate(ctx.c, ct, &len, in->pbData, static_cast<int>(in->cbData)) != 1 ||
        EVP_EncryptFinal_ex(ctx.c, ct + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, kTag, ct + in->cbData) != 1)
        return Fail(ERROR_GEN_FAILURE);
    auto* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, blob.size()));
    if (!p)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(p, blob.data(), blob.size());
    out->pbData = p;
    out->cbData = static_cast<DWORD>(blob.size());
    return TRUE;
}

extern "C" BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* descriptionOut, DATA_BLOB* entropy, PVOID,
                                   CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* out) {
    if (descriptionOut)
        *descriptionOut = nullptr;
    if (!in || !out || (in->cbData && !in->pbData))
        return Fail(ERROR_INVALID_PARAMETER);
    out->cbData = 0;
    out->pbData = nullptr;
    const unsigned char* b = in->pbData;
    const std::size_t n = in->cbData;
    // The shortest valid blob is 12 + 12 + 16 = 40 bytes, with no description and no data. The
    // size test comes first so that the header reads stay inside the input.
    if (n < kFixed + kNonce + kTag || std::memcmp(b, kMagic, 4) != 0 ||
        (b[4] | (b[5] << 8)) != kVersion || (b[6] | (b[7] << 8)) != CRYPTPROTECT_LOCAL_MACHINE)
        return Fail(ERROR_INVALID_DATA);
    const std::uint32_t descBytes = std::uint32_t(b[8]) | (std::uint32_t(b[9]) << 8) |
                                    (std::uint32_t(b[10]) << 16) | (std::uint32_t(b[11]) << 24);
    // n is at least 40 here, so the subtraction cannot wrap. For a 49-byte blob 9 bytes are left,
    // and a 4-byte description leaves 5 of ciphertext.
    if (descBytes % 2 != 0 || descBytes > n - kFixed - kNonce - kTag)
        return Fail(ERROR_INVALID_DATA);
    const std::size_t headerSize = kFixed + descBytes;
    const unsigned char* nonce = b + headerSize;
    const unsigned char* ct = nonce + kNonce;
    const std::size_t ctSize = n - headerSize - kNonce - kTag;
    DWORD error = 0;
    // No key is created here, since a new one could not open an existing blob.
    const auto key = LoadKey(false, error);
    if (!key)
        return Fail(error);
    // The spare byte keeps data() non-null when there is no ciphertext.
    std::vector<unsigned char> plain(ctSize + 1);
    std::array<unsigned char, kTag> tag;
    std::memcpy(tag.data(), ct + ctSize, kTag);
    Ctx ctx;
    int len = 0, fin = 0;
    // DecryptUpdate yields plaintext before anything is verified; DecryptFinal checks the tag. So
    // the text stays in this buffer until the whole chain succeeds, and is wiped on failure.
    if (!ctx.c || EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        !Aad(ctx.c, b, headerSize, entropy) ||
        EVP_DecryptUpdate(ctx.c, plain.data(), &len, ct, static_cast<int>(ctSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.c, plain.data() + len, &fin) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Fail(ERROR_INVALID_DATA);  // changed, other entropy, or another key
    }
    // Empty data still gets one byte, so success gives a non-null pointer with a count of 0.
    auto* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, ctSize ? ctSize : 1));
    WCHAR* desc = nullptr;
    if (descriptionOut) {
        desc = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, descBytes + sizeof(WCHAR)));
        if (desc) {
            // Units are put together from bytes because the blob is little-endian and may not be
            // aligned. The terminator left out by protect is added after them.
            for (std::size_t i = 0; i < descBytes / 2; ++i)
                desc[i] = static_cast<WCHAR>(b[kFixed + 2 * i] | (b[kFixed + 2 * i + 1] << 8));
            desc[descBytes / 2] = 0;
        }
    }
    // Both allocations must succeed before either output is set; LocalFree accepts null for the
    // one that failed.
    if (!p || (descriptionOut && !desc)) {
        LocalFree(p);
        LocalFree(desc);
        OPENSSL_cleanse(plain.data(), plain.size());
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(p, plain.data(), ctSize);
    OPENSSL_cleanse(plain.data(), plain.size());
    out->pbData = p;
    out->cbData = static_cast<DWORD>(ctSize);
    if (descriptionOut)
        *descriptionOut = desc;
    return TRUE;
}
