#include "storage/TokenProtection.h"

#include "compat/win32/windows_api.h"
#include "crypto/Base64.h"

namespace Kestrion::TokenProtection {
namespace {

constexpr const char kPrefix[] = "dpapi:";
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;

// The output blob of the data-protection calls, freed with LocalFree.
class LocalBlob {
public:
    LocalBlob() : blob_{0, nullptr} {}
    ~LocalBlob()
    {
        if (blob_.pbData != nullptr) {
            volatile BYTE* bytes = blob_.pbData;
            for (DWORD i = 0; i < blob_.cbData; ++i) bytes[i] = 0;
            LocalFree(blob_.pbData);
        }
    }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    DATA_BLOB* get() { return &blob_; }
    std::string text() const { return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData); }

private:
    DATA_BLOB blob_;
};

DATA_BLOB inputOf(const std::string& bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

} // namespace

bool IsProtected(const std::string& text) { return text.compare(0, kPrefixLength, kPrefix) == 0; }

std::optional<std::string> Protect(const std::string& value)
{
    if (value.empty()) return std::string();
    DATA_BLOB input = inputOf(value);
    LocalBlob output;
    if (!CryptProtectData(&input, L"account token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, output.get()))
        return std::nullopt;
    return kPrefix + base64::encode(output.text());
}

std::optional<std::string> Unprotect(const std::string& text)
{
    if (!IsProtected(text)) return text;
    const std::optional<std::string> blob = base64::decode(std::string_view(text).substr(kPrefixLength));
    if (!blob || blob->empty()) return std::nullopt;
    DATA_BLOB input = inputOf(*blob);
    LocalBlob output;
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, output.get()))
        return std::nullopt;
    return output.text();
}

} // namespace Kestrion::TokenProtection
