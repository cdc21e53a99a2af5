// How a preference value is read from and written to the user configuration store. Scalars are stored as text
// at "client.preferences." + key and read through the store's precedence (administrator values apply);
// object values are stored as a subtree with one child per field, through the preference archives, and read
// from the user's values only. Every write goes through detail::set, which stores only what changed.
#pragma once
#include "settings/Configuration.h"
#include "settings/ProxySettings.h"

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <type_traits>

namespace Kestrion::Preferences {

namespace detail {
// Declared with the rest of the framework in settings/Preferences.h.
void set(const boost::property_tree::ptree& values);
// "client.preferences." followed by the key.
std::string settingPath(const std::string& key);
} // namespace detail

namespace Serializers {

template <class T>
class Base {
public:
    virtual ~Base() = default;
    // The current value of the preference named key, or the fallback when nothing usable is stored.
    virtual T Get(const std::string& key, const T& fallback) const = 0;
    virtual void Set(const std::string& key, const T& value) = 0;
    // Clears the user's value.
    virtual void Reset(const std::string& key) = 0;
};

// T stored as the scalar U; an enumeration as its integer, without a range check.
template <class T, class U>
class Simple : public Base<T> {
public:
    T Get(const std::string& key, const T& fallback) const override
    {
        return static_cast<T>(Configuration::Get<U>(detail::settingPath(key), static_cast<U>(fallback)));
    }
    void Set(const std::string& key, const T& value) override
    {
        boost::property_tree::ptree values;
        values.put(key, static_cast<U>(value));
        detail::set(values);
    }
    // The empty text: later reads fall through to the administrator default or the fallback.
    void Reset(const std::string& key) override
    {
        boost::property_tree::ptree values;
        values.put(key, std::string());
        detail::set(values);
    }
};

// A structured T stored as a subtree. Get never throws: a subtree that cannot be read gives the fallback, and
// fields absent from the subtree keep the fallback's values (so nothing stored reads as the default).
// Instantiated in Serializers.cpp for the object types the catalogue uses.
template <class T>
class PtreeObject : public Base<T> {
public:
    T Get(const std::string& key, const T& fallback) const override;
    // Saves the value as one child per field; a failure (such as an unusable encryption key) throws before
    // anything is stored.
    void Set(const std::string& key, const T& value) override;
    // Removes the stored fields, so reads give the default again, and announces what was removed.
    void Reset(const std::string& key) override;
};

template <class T, class Enable = void>
class Default;
template <>
class Default<bool, void> : public Simple<bool, bool> {};
template <>
class Default<int, void> : public Simple<int, int> {};
template <class T>
class Default<T, std::enable_if_t<std::is_enum_v<T>>> : public Simple<T, int> {};
template <>
class Default<NetworkAccess::ProxySettings, void> : public PtreeObject<NetworkAccess::ProxySettings> {};

extern template class PtreeObject<NetworkAccess::ProxySettings>;

} // namespace Serializers
} // namespace Kestrion::Preferences
