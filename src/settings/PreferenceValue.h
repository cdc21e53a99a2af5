// One typed, process-wide user preference: a dotted key below "client.preferences." (at most two parts), a
// built-in default, and the serializer chosen for its type. Declared once, lives from static initialisation to
// exit; never copied.
#pragma once
#include "settings/Serializers.h"

#include <memory>
#include <string>
#include <utility>

namespace Kestrion::Preferences {

template <class T>
class PreferenceValue {
public:
    // The description documents the preference where it is declared; it is not stored.
    PreferenceValue(T defaultValue, std::string key, const char* /*description*/)
        : defaultValue_(std::move(defaultValue)), key_(std::move(key)),
          serializer_(std::make_unique<Serializers::Default<T, void>>())
    {}
    PreferenceValue(const PreferenceValue&) = delete;
    PreferenceValue& operator=(const PreferenceValue&) = delete;

    // The stored value; for a scalar a fixed administrator value, the user's value, an administrator default
    // and the built-in default, in that order of strength.
    T Get() const { return serializer_->Get(key_, defaultValue_); }
    // Stores the value when it differs from what reads give and announces the changed keys.
    void Set(const T& value) { serializer_->Set(key_, value); }
    // Clears the user's value, so reads fall back to the administrator default or the built-in default.
    void Reset() { serializer_->Reset(key_); }

    const std::string& Key() const { return key_; }
    const T& DefaultValue() const { return defaultValue_; }

private:
    T defaultValue_;
    std::string key_;
    std::unique_ptr<Serializers::Base<T>> serializer_;
};

} // namespace Kestrion::Preferences
