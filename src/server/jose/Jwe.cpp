#include "server/jose/Jwe.h"

#include "crypto/AesGcm.h"
#include "crypto/Base64.h"
#include "crypto/Rsa.h"
#include "crypto/SecureRandom.h"

#include <algorithm>
#include <cstring>

namespace jose {
namespace {

constexpr const char* kA256Gcm = "A256GCM";
constexpr std::size_t kCekBytes = 32;
constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The wrapped key is one RSA block: a modulus of up to 16384 bits.
constexpr std::size_t kMaxRsaBytes = 2048;

// Decodes one part; false when it is empty, not base64url, or longer than kMaxPartBytes decoded.
bool decodePart(const std::string& text, bytes& out)
{
    // Four characters carry three bytes; anything longer cannot decode within the bound.
    if (text.empty() || text.size() > (kMaxPartBytes + 2) / 3 * 4) return false;
    bytes buffer(std::max<std::size_t>(base64url::decodedSize(text.data(), text.size()), 1));
    const std::size_t written = base64url::decode(text.data(), text.size(), buffer.data(), buffer.size());
    if (written == 0 || written > kMaxPartBytes) return false;
    buffer.resize(written);
    out = std::move(buffer);
    return true;
}

std::string encodePart(const bytes& part)
{
    return base64url::encode(std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
}

std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
        if (parts.size() > 5) return parts; // already too many: the rest is not looked at
    }
}

std::string pemOf(const json& key) { return claim(key, "t").get<std::string>(); }

bool usesA256Gcm(const json& header) { return claim(header, "enc").get<std::string>() == kA256Gcm; }

const unsigned char* textBytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

} // namespace

json claim(const json& object, const std::string& name)
{
    if (!object.is_object()) throw error::claim_not_present();
    const auto found = object.find(name);
    if (found == object.end()) throw error::claim_not_present();
    return *found;
}

json parse_json(const std::string& text)
{
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) throw error::invalid_json();
    if (!value.is_object())
        throw json::type_error::create(302, "type must be object, but is " + std::string(value.type_name()), &value);
    return value;
}

bool try_parse_json(const std::string& text, json& out)
{
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    out = std::move(value);
    return true;
}

json key_from_text(const std::string& text)
{
    json value = json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
        if (!value.is_object())
            throw json::type_error::create(302, "type must be object, but is " + std::string(value.type_name()),
                                           &value);
        return value;
    }
    return json{{"kty", "pem"}, {"t", text}};
}

json load_private_key(const std::string& keyText, const std::string& passphrase)
{
    if (passphrase.empty()) return key_from_text(keyText);
    std::vector<char> plain(kMaxPartBytes, '\0');
    const std::size_t written =
        Kestrion::crypt::rsa_export_plain_key(keyText.c_str(), passphrase.c_str(), plain.data(), plain.size());
    const json key = written == 0 ? json() : key_from_text(std::string(plain.data(), written));
    std::fill(plain.begin(), plain.end(), '\0');
    if (written == 0) throw std::runtime_error("invalid private key");
    return key;
}

jwe::jwe(const json& header, bytes payload) : header_(header), payload_(std::move(payload))
{
    encodedHeader_ = base64url::encode(header_.dump(0));
}

void jwe::parse(const std::string& compact)
{
    const std::vector<std::string> parts = splitKeepingEmpty(compact, '.');
    if (parts.size() != 5) throw std::invalid_argument("invalid token");

    bytes headerBytes;
    if (!decodePart(parts[0], headerBytes)) throw std::invalid_argument("invalid header");
    const auto zero = std::find(headerBytes.begin(), headerBytes.end(), '\0');
    json header = parse_json(std::string(headerBytes.begin(), zero));

    bytes key, iv, ciphertext, tag;
    if (!decodePart(parts[1], key)) throw std::invalid_argument("invalid cek");
    if (!decodePart(parts[2], iv)) throw std::invalid_argument("invalid iv");
    if (!decodePart(parts[3], ciphertext)) throw std::invalid_argument("invalid cypher_text");
    if (!decodePart(parts[4], tag)) throw std::invalid_argument("invalid authentication_tag");

    header_ = std::move(header);
    encodedHeader_ = parts[0];
    encryptedKey_ = std::move(key);
    iv_ = std::move(iv);
    ciphertext_ = std::move(ciphertext);
    tag_ = std::move(tag);
    payload_.clear();
}

std::string jwe::serialize() const
{
    return encodedHeader_ + "." + encodePart(encryptedKey_) + "." + encodePart(iv_) + "." + encodePart(ciphertext_) +
        "." + encodePart(tag_);
}

jwe jwe::from_compact(const std::string& compact, const json& key)
{
    jwe token;
    token.parse(compact);
    if (usesA256Gcm(token.header_) && !token.decrypt(key)) throw std::runtime_error("decryption failed");
    return token;
}

bool jwe::encrypt(const json& key)
{
    const std::string pem = pemOf(key);
    if (payload_.empty() || payload_.size() > kMaxPayloadBytes) return false;

    unsigned char cek[kCekBytes];
    unsigned char iv[kIvBytes];
    bytes wrapped(kMaxRsaBytes);
    bytes ciphertext(payload_.size());
    bytes tag(kTagBytes);
    const bool sealed = Kestrion::crypt::random(textBytes(pem), pem.size(), cek, sizeof cek) &&
        Kestrion::crypt::random(cek, sizeof cek, iv, sizeof iv);
    const std::size_t wrappedLength =
        sealed ? Kestrion::crypt::rsa_encrypt(cek, sizeof cek, wrapped.data(), wrapped.size(), pem.c_str()) : 0;
    const std::size_t encrypted = wrappedLength == 0
        ? 0
        : Kestrion::crypt::aes_gcm_encrypt(payload_.data(), payload_.size(), ciphertext.data(), ciphertext.size(), cek,
                                           sizeof cek, iv, sizeof iv, textBytes(encodedHeader_), encodedHeader_.size(),
                                           tag.data(), tag.size());
    std::memset(cek, 0, sizeof cek);
    if (encrypted != payload_.size()) return false;

    wrapped.resize(wrappedLength);
    encryptedKey_ = std::move(wrapped);
    iv_.assign(iv, iv + sizeof iv);
    ciphertext_ = std::move(ciphertext);
    tag_ = std::move(tag);
    return true;
}

bool jwe::decrypt(const json& key)
{
    const std::string pem = pemOf(key);
    // A256GCM: a 256-bit key and the whole 128-bit tag (a shortened tag would make forgeries cheaper).
    if (encryptedKey_.empty() || ciphertext_.empty() || ciphertext_.size() > kMaxPayloadBytes ||
        tag_.size() != kTagBytes)
        return false;

    // The unwrapped key is never longer than the RSA block that carries it.
    bytes cek(encryptedKey_.size());
    const std::size_t cekLength = Kestrion::crypt::rsa_decrypt(encryptedKey_.data(), encryptedKey_.size(), cek.data(),
                                                               cek.size(), pem.c_str(), nullptr);
    bytes plain(ciphertext_.size());
    const std::size_t decrypted = cekLength != kCekBytes
        ? 0
        : Kestrion::crypt::aes_gcm_decrypt(ciphertext_.data(), ciphertext_.size(), plain.data(), plain.size(),
                                           cek.data(), cekLength, iv_.data(), iv_.size(), textBytes(encodedHeader_),
                                           encodedHeader_.size(), tag_.data(), tag_.size());
    std::fill(cek.begin(), cek.end(), 0);
    if (decrypted != ciphertext_.size()) return false;
    payload_ = std::move(plain);
    return true;
}

jwe_builder& jwe_builder::alg(const std::string& value)
{
    header_["alg"] = value;
    return *this;
}
jwe_builder& jwe_builder::enc(const std::string& value)
{
    header_["enc"] = value;
    return *this;
}
jwe_builder& jwe_builder::cty(const std::string& value)
{
    header_["cty"] = value;
    return *this;
}
jwe_builder& jwe_builder::payload(const std::string& value)
{
    payload_.assign(value.begin(), value.end());
    return *this;
}

jwe jwe_builder::build(const json& key) const
{
    jwe token(header_, payload_);
    if (usesA256Gcm(header_) && !token.encrypt(key)) throw std::runtime_error("encryption failed");
    return token;
}

} // namespace jose
