#include "settings/Serializers.h"

#include "core/Log.h"
#include "crypto/Aes.h"
#include "crypto/Base64.h"
#include "model/ptree_iarchive.h"
#include "model/ptree_oarchive.h"
#include "settings/ConfigStore.h"
#include "settings/Preferences.h"
#include "settings/SystemConfigStore.h"

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <stdexcept>
#include <vector>

namespace Kestrion::Preferences::Serializers {

// Structured preference values. Output writes no attribute child; input skips absent members.
class preferences_ptree_iarchive : public ptree_iarchive_impl<preferences_ptree_iarchive> {
public:
    preferences_ptree_iarchive(const boost::property_tree::ptree& tree, unsigned int flags)
        : ptree_iarchive_impl<preferences_ptree_iarchive>(tree, flags)
    {}
};

class preferences_ptree_oarchive : public ptree_oarchive_impl<preferences_ptree_oarchive> {
public:
    preferences_ptree_oarchive(boost::property_tree::ptree& tree, unsigned int flags)
        : ptree_oarchive_impl<preferences_ptree_oarchive>(tree, flags)
    {}
};

namespace {

constexpr unsigned int kInputFlags = ptree_archive::skip_absent;
constexpr unsigned int kOutputFlags = ptree_archive::no_attributes;

// The proxy password's key and IV: installation settings (the system configuration store) given as base64
// text, with these built-in defaults. Read once; never logged.
constexpr const char* kPasswordKeySetting = "security.proxy_password.key";
constexpr const char* kPasswordIvSetting = "security.proxy_password.iv";
constexpr const char* kDefaultPasswordKey = "mau8Q8MhMqwDY3F517/weg==";
constexpr const char* kDefaultPasswordIv = "cKiQoIxMmuNGq6tyxKER+g==";

struct PasswordCipher {
    std::string key;
    std::string iv;
    bool usable = false;
};

std::string installationSetting(const char* name, const char* fallback)
{
    auto& store = Configuration::SystemConfigStore::Instance();
    if (store.HasValue(name)) return store.GetValue(name).value;
    return fallback;
}

PasswordCipher loadPasswordCipher()
{
    PasswordCipher cipher;
    const auto key = base64::decode(installationSetting(kPasswordKeySetting, kDefaultPasswordKey));
    const auto iv = base64::decode(installationSetting(kPasswordIvSetting, kDefaultPasswordIv));
    if (!key || aes::cipherType(key->size()) == MBEDTLS_CIPHER_NONE) {
        LOG_ERROR("The setting " << kPasswordKeySetting << " is not a usable AES key; proxy passwords are not stored");
        return cipher;
    }
    if (!iv || iv->size() != aes::kIvSize) {
        LOG_ERROR("The setting " << kPasswordIvSetting << " is not a 16-byte IV; proxy passwords are not stored");
        return cipher;
    }
    cipher.key = *key;
    cipher.iv = *iv;
    cipher.usable = true;
    return cipher;
}

const PasswordCipher& passwordCipher()
{
    static const PasswordCipher cipher = loadPasswordCipher();
    return cipher;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// AES-CBC with PKCS#7 padding, as base64 text. The IV is fixed, so one password always gives one text.
std::string encryptPassword(const std::string& password)
{
    const PasswordCipher& cipher = passwordCipher();
    if (!cipher.usable) throw std::runtime_error("proxy password cannot be encrypted: no usable key");
    std::vector<unsigned char> out(aes::cbcEncryptedSize(password.size(), cipher.key.size()));
    const std::size_t n = aes::cbcEncrypt(bytes(password), password.size(), out.data(), out.size(), bytes(cipher.key),
                                          cipher.key.size(), bytes(cipher.iv));
    if (n == 0) throw std::runtime_error("proxy password cannot be encrypted");
    return base64::encode(std::string_view(reinterpret_cast<const char*>(out.data()), n));
}

// Text that does not decode, or a ciphertext whose padding does not check out, is the empty password.
std::string decryptPassword(const std::string& text)
{
    const PasswordCipher& cipher = passwordCipher();
    const auto encrypted = base64::decode(text);
    if (!cipher.usable || !encrypted || encrypted->empty()) return std::string();
    std::string plain(aes::cbcDecryptedSize(encrypted->size(), cipher.key.size()), '\0');
    const std::size_t n =
        aes::cbcDecrypt(bytes(*encrypted), encrypted->size(), reinterpret_cast<unsigned char*>(plain.data()),
                        plain.size(), bytes(cipher.key), cipher.key.size(), bytes(cipher.iv));
    plain.resize(n);
    return plain;
}

} // namespace
} // namespace Kestrion::Preferences::Serializers

namespace NetworkAccess {

// The proxy subtree: "mode", "host", "port", "protocol", "userName", "password" (encrypted).
void serialize(Kestrion::Preferences::Serializers::preferences_ptree_oarchive& ar, ProxySettings& proxy, unsigned int)
{
    using boost::serialization::make_nvp;
    const std::string password = Kestrion::Preferences::Serializers::encryptPassword(proxy.password);
    ar << make_nvp("mode", proxy.mode);
    ar << make_nvp("host", proxy.host);
    ar << make_nvp("port", proxy.port);
    ar << make_nvp("protocol", proxy.protocol);
    ar << make_nvp("userName", proxy.userName);
    ar << make_nvp("password", password);
}

void serialize(Kestrion::Preferences::Serializers::preferences_ptree_iarchive& ar, ProxySettings& proxy, unsigned int)
{
    using boost::serialization::make_nvp;
    ar >> make_nvp("mode", proxy.mode);
    ar >> make_nvp("host", proxy.host);
    ar >> make_nvp("port", proxy.port);
    ar >> make_nvp("protocol", proxy.protocol);
    ar >> make_nvp("userName", proxy.userName);
    std::string password;
    ar >> make_nvp("password", password);
    proxy.password = Kestrion::Preferences::Serializers::decryptPassword(password);
}

} // namespace NetworkAccess

namespace Kestrion::Preferences::Serializers {

template <class T>
T PtreeObject<T>::Get(const std::string& key, const T& fallback) const
{
    try {
        const boost::property_tree::ptree stored =
            Configuration::ConfigStore::Instance().GetChild(detail::settingPath(key));
        T value = fallback;
        preferences_ptree_iarchive ar(stored, kInputFlags);
        ar >> value;
        return value;
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Unreadable preference " << key << ", using its default");
    } catch (...) {
        LOG_DEBUG("Unreadable preference " << key << ", using its default");
    }
    return fallback;
}

template <class T>
void PtreeObject<T>::Set(const std::string& key, const T& value)
{
    boost::property_tree::ptree values;
    {
        preferences_ptree_oarchive ar(values, kOutputFlags);
        ar << boost::serialization::make_nvp(key.c_str(), value);
    }
    detail::set(values);
}

template <class T>
void PtreeObject<T>::Reset(const std::string& key)
{
    auto& store = Configuration::ConfigStore::Instance();
    const std::string path = detail::settingPath(key);
    const boost::property_tree::ptree stored = store.GetChild(path);
    if (!store.Contains(path)) return;
    std::vector<std::string> removed;
    for (const auto& field : stored) removed.push_back(key + "." + field.first);
    removed.push_back(key);
    Configuration::ConfigUpdate(store).Erase(path);
    detail::announce(removed);
}

template class PtreeObject<NetworkAccess::ProxySettings>;

} // namespace Kestrion::Preferences::Serializers
