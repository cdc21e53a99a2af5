// Data protection (CryptProtectData, CryptUnprotectData): AES-256-GCM under the user's own key file.
//
// A blob: "KPD1", a 12-byte nonce, the description's length (4 bytes, little-endian) and its UTF-8 bytes, the
// sealed data, the 16-byte tag. The header and the optional entropy are the tag's additional data.
#include "compat/win32/api/crypt.h"
#include "compat/win32/api/kernel.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/kernel_text.h"
#include "compat/win32/internal/user_folders.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kMagic[4] = {'K', 'P', 'D', '1'};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderSize = sizeof kMagic + kNonceSize + 4;
constexpr size_t kKeySize = 32;

using Key = std::array<unsigned char, kKeySize>;

// Wipes the key when it leaves scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { mbedtls_platform_zeroize(key.data(), key.size()); }
};

bool fillRandom(unsigned char* out, size_t size)
{
    while (size > 0) {
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= size_t(got);
    }
    return true;
}

bool readAll(int fd, unsigned char* out, size_t size)
{
    while (size > 0) {
        ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

enum class KeyRead { Ok, Missing, Failed };

// Reads the key file; it must be the user's own regular file, reachable by no one else, of exactly 32 bytes.
KeyRead readKey(const std::string& path, Key& key)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return KeyRead::Missing;
        SetLastError(ERROR_ACCESS_DENIED);
        return KeyRead::Failed;
    }
    struct stat st {};
    KeyRead result = KeyRead::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        result = KeyRead::Failed;
    } else if (st.st_size != off_t(kKeySize) || !readAll(fd, key.data(), key.size())) {
        SetLastError(ERROR_INVALID_DATA);
        result = KeyRead::Failed;
    }
    ::close(fd);
    return result;
}

// Writes a new random key beside the final name and links it in place, so concurrent first calls agree on one.
bool createKey(const std::string& path)
{
    Key fresh{};
    std::array<unsigned char, 8> suffix{};
    if (!fillRandom(fresh.data(), fresh.size()) || !fillRandom(suffix.data(), suffix.size())) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::string temporary = path + ".new.";
    for (unsigned char c : suffix) temporary += "0123456789abcdef"[c & 0xf];
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeAll(fd, fresh.data(), fresh.size()) && ::fsync(fd) == 0;
    mbedtls_platform_zeroize(fresh.data(), fresh.size());
    if (fd >= 0) ::close(fd);
    ok = ok && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    if (!ok) SetLastError(ERROR_ACCESS_DENIED);
    return ok;
}

// The user's protection key, made at the first call.
bool userKey(Key& key)
{
    std::string folder = compat::xdgFolder("XDG_CONFIG_HOME", "/.config") + "/kestrion";
    if (!compat::makeFolders(folder)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::string path = folder + "/protect.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (readKey(path, key)) {
        case KeyRead::Ok: return true;
        case KeyRead::Failed: return false;
        case KeyRead::Missing:
            if (!createKey(path)) return false;
            break;
        }
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

std::vector<unsigned char> additionalData(const unsigned char* header, size_t headerSize, const DATA_BLOB* entropy)
{
    std::vector<unsigned char> out(header, header + headerSize);
    if (entropy && entropy->pbData) out.insert(out.end(), entropy->pbData, entropy->pbData + entropy->cbData);
    return out;
}

bool validBlob(const DATA_BLOB* blob) { return blob && (blob->pbData || blob->cbData == 0); }

// The sealing itself, under a key; false when Mbed TLS refuses.
bool gcm(bool seal, const Key& key, const unsigned char* nonce, const std::vector<unsigned char>& aad,
         const unsigned char* in, size_t size, unsigned char* out, unsigned char* tag)
{
    mbedtls_gcm_context ctx;
    mbedtls_gcm_init(&ctx);
    int rc = mbedtls_gcm_setkey(&ctx, MBEDTLS_CIPHER_ID_AES, key.data(), unsigned(key.size() * 8));
    if (rc == 0) {
        rc = seal
            ? mbedtls_gcm_crypt_and_tag(&ctx, MBEDTLS_GCM_ENCRYPT, size, nonce, kNonceSize, aad.data(), aad.size(), in,
                                        out, kTagSize, tag)
            : mbedtls_gcm_auth_decrypt(&ctx, size, nonce, kNonceSize, aad.data(), aad.size(), tag, kTagSize, in, out);
    }
    mbedtls_gcm_free(&ctx);
    return rc == 0;
}

} // namespace

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR dataDescription, DATA_BLOB* optionalEntropy, PVOID,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* dataOut)
{
    if (compat::shouldFail("CryptProtectData")) return FALSE;
    if (!validBlob(dataIn) || !dataOut || (optionalEntropy && !validBlob(optionalEntropy))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dataOut->cbData = 0;
    dataOut->pbData = nullptr;
    const std::string description = compat::wideToUtf8(dataDescription);
    const size_t total = kHeaderSize + description.size() + size_t(dataIn->cbData) + kTagSize;
    if (total > std::numeric_limits<DWORD>::max()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KeyHolder holder;
    if (!userKey(holder.key)) return FALSE;
    auto* out = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, total));
    if (!out) return FALSE;

    unsigned char* p = out;
    std::memcpy(p, kMagic, sizeof kMagic);
    p += sizeof kMagic;
    unsigned char* nonce = p;
    p += kNonceSize;
    const auto length = uint32_t(description.size());
    for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(length >> (8 * i));
    std::memcpy(p, description.data(), description.size());
    p += description.size();
    const size_t headerSize = size_t(p - out);
    if (!fillRandom(nonce, kNonceSize)) {
        LocalFree(out);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const auto aad = additionalData(out, headerSize, optionalEntropy);
    if (!gcm(true, holder.key, nonce, aad, dataIn->pbData, dataIn->cbData, p, p + dataIn->cbData)) {
        LocalFree(out);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    dataOut->cbData = DWORD(total);
    dataOut->pbData = out;
    return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* dataDescription, DATA_BLOB* optionalEntropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* dataOut)
{
    if (compat::shouldFail("CryptUnprotectData")) return FALSE;
    if (!validBlob(dataIn) || !dataOut || (optionalEntropy && !validBlob(optionalEntropy))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dataOut->cbData = 0;
    dataOut->pbData = nullptr;
    if (dataDescription) *dataDescription = nullptr;

    const unsigned char* in = dataIn->pbData;
    const size_t size = dataIn->cbData;
    if (size < kHeaderSize + kTagSize || std::memcmp(in, kMagic, sizeof kMagic) != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const unsigned char* nonce = in + sizeof kMagic;
    const unsigned char* lengthBytes = nonce + kNonceSize;
    size_t length = 0;
    for (int i = 0; i < 4; ++i) length |= size_t(lengthBytes[i]) << (8 * i);
    if (length > size - kHeaderSize - kTagSize) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const size_t headerSize = kHeaderSize + length;
    const size_t sealedSize = size - headerSize - kTagSize;
    KeyHolder holder;
    if (!userKey(holder.key)) return FALSE;
    auto* out = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, sealedSize));
    if (!out) return FALSE;
    const auto aad = additionalData(in, headerSize, optionalEntropy);
    std::array<unsigned char, kTagSize> tag{};
    std::memcpy(tag.data(), in + headerSize + sealedSize, kTagSize);
    if (!gcm(false, holder.key, nonce, aad, in + headerSize, sealedSize, out, tag.data())) {
        mbedtls_platform_zeroize(out, sealedSize);
        LocalFree(out);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (dataDescription) {
        const std::wstring text =
            compat::utf8ToWide(std::string(reinterpret_cast<const char*>(in + kHeaderSize), length));
        auto* copy = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
        if (!copy) {
            mbedtls_platform_zeroize(out, sealedSize);
            LocalFree(out);
            return FALSE;
        }
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        *dataDescription = copy;
    }
    dataOut->cbData = DWORD(sealedSize);
    dataOut->pbData = out;
    return TRUE;
}
