// Compact JWE (RFC 7516) with one key management, "RSA-OAEP" (SHA-1), and one content encryption, "A256GCM"
// (AES-256-GCM, 96-bit IV, 128-bit tag). A key is a JSON object whose "t" is an unencrypted PEM private key
// (the private key also encrypts). JSON objects keep their members ordered by name.
//
// The protected header's text as carried in the token is the AAD, so a parsed token keeps it byte for byte and
// never re-encodes it. Every part decodes to at most kMaxPartBytes, and a payload holds at most kMaxPayloadBytes:
// encrypting a longer one fails, and a token whose ciphertext is longer fails to decrypt. Decryption takes only a
// 32-byte content key and a whole 16-byte tag.
#pragma once
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace jose {

using json = nlohmann::json;
using bytes = std::vector<unsigned char>;

inline constexpr std::size_t kMaxPartBytes = 2048;
inline constexpr std::size_t kMaxPayloadBytes = 1023;

namespace error {

struct invalid_json : std::runtime_error {
    invalid_json() : std::runtime_error("invalid json") {}
    ~invalid_json() override = default;
};

struct claim_not_present : std::out_of_range {
    claim_not_present() : std::out_of_range("claim not found") {}
    ~claim_not_present() override = default;
};

} // namespace error

// A copy of the named member; claim_not_present when the object lacks it.
json claim(const json& object, const std::string& name);
// Parses a JSON object: invalid_json for text that is not JSON, the library's type error for another value.
json parse_json(const std::string& text);
bool try_parse_json(const std::string& text, json& out);

// The JSON object of a JSON text, else {"kty": "pem", "t": text}.
json key_from_text(const std::string& text);
// With a pass phrase the PEM is rewritten unencrypted first; std::runtime_error "invalid private key" when
// that fails (wrong pass phrase, no key, too long).
json load_private_key(const std::string& keyText, const std::string& passphrase);

class jwe {
public:
    jwe() = default;
    // Copies the header and payload and encodes the header once (JSON with indent 0, base64url).
    jwe(const json& header, bytes payload);

    // Fills the token from compact text; std::invalid_argument "invalid token", "invalid header", "invalid cek",
    // "invalid iv", "invalid cypher_text", "invalid authentication_tag", or invalid_json.
    void parse(const std::string& compact);
    std::string serialize() const;

    // Parses and, when "enc" is "A256GCM", decrypts; std::runtime_error "decryption failed" when it does not.
    // Another "enc" gives the token with an empty payload.
    static jwe from_compact(const std::string& compact, const json& key);

    // "A256GCM" only. False (and nothing stored or changed) on any failure.
    bool encrypt(const json& key);
    bool decrypt(const json& key);

    const json& header() const { return header_; }
    const std::string& encoded_header() const { return encodedHeader_; }
    const bytes& encrypted_key() const { return encryptedKey_; }
    const bytes& iv() const { return iv_; }
    const bytes& ciphertext() const { return ciphertext_; }
    const bytes& tag() const { return tag_; }
    const bytes& payload() const { return payload_; }
    std::string payload_text() const { return std::string(payload_.begin(), payload_.end()); }

private:
    json header_ = json::object();
    std::string encodedHeader_;
    bytes encryptedKey_;
    bytes iv_;
    bytes ciphertext_;
    bytes tag_;
    bytes payload_;
};

class jwe_builder {
public:
    jwe_builder& alg(const std::string& value);
    jwe_builder& enc(const std::string& value);
    jwe_builder& cty(const std::string& value);
    jwe_builder& payload(const std::string& value);
    // The token, encrypted when "enc" is "A256GCM" (claim_not_present without "enc"); std::runtime_error
    // "encryption failed" when that fails.
    jwe build(const json& key) const;

private:
    json header_ = json{{"typ", "JWE"}};
    bytes payload_;
};

} // namespace jose
