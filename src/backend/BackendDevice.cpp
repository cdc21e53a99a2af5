// The device id, the feature-state reports, the attribution file and the push token.
#include "backend/BackendPrivate.h"

#include "core/DataUtil.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "model/LocationFeatureState.h"
#include "model/TrackingFeatureState.h"
#include "platform/Platform.h"
#include "providers/UserMotionProvider.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "settings/Preferences.h"
#include "storage/Storage.h"
#include "tracker/LocationProvider.h"
#include "upload/NetworkUploader.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace Kestrion {
namespace {

const char* const kAttributionFile = "attribution.json";

boost::posix_time::ptime now() { return Clock::Now(); }

} // namespace

TrackingFeatureState makeTrackingFeatureState(int featureBit, bool consent)
{
    const bool restricted = Platform::Instance().IsFeatureRestricted(featureBit);
    TrackingFeatureState state;
    state.feature = static_cast<Platform::FeatureBits>(featureBit);
    state.enabled = consent && !restricted;
    state.consent_granted = consent;
    state.permission_granted = !restricted;
    state.recorded_at = now();
    return state;
}

std::string BackendPrivate::GetDeviceId()
{
    std::string id = Configuration::Get<std::string>("client.device_id", "");
    if (id.empty()) {
        id = Utility::GenerateUuid();
        Configuration::Set<std::string>("client.device_id", id);
    }
    return id;
}

void BackendPrivate::queueFeatureStates()
{
    {
        // Only the report built below stays queued; the uploader sends none of the old ones meanwhile.
        LockGuard transmit(uploader_.transmitLock());
        while (!storage_.IsEmpty<LocationFeatureState>()) storage_.PopFront<LocationFeatureState>();
    }
    LocationFeatureState location;
    location.location = LocationProvider::Instance().getPermissions();
    UserMotionProvider& motion = UserMotionProvider::Instance();
    const bool motionAvailable = motion.isAvailable();
    location.motion.permissions_enabled = motionAvailable && motion.hasPermission();
    location.enabled = location.location.allEnabled() && (!motionAvailable || location.motion.permissions_enabled);
    location.recorded_at = now();
    addLocationFeatureState(location);

    const std::pair<int, const Preferences::PreferenceValue<bool>*> features[] = {
        {Platform::FEATURE_INPUT, &Preferences::ConsentInput},
        {Platform::FEATURE_SCREENSHOTS, &Preferences::ConsentScreenshots},
        {Platform::FEATURE_APPLICATIONS, &Preferences::ConsentApplications},
        {Platform::FEATURE_URLS, &Preferences::ConsentUrls},
        {Platform::FEATURE_AUTO_START_STOP, &Preferences::ConsentAutoStartStop},
    };
    for (const auto& [bit, consent] : features) storage_.Add(makeTrackingFeatureState(bit, consent->Get()));
}

void BackendPrivate::onLocationPermissionsChanged(const LocationPermissions&) { queueFeatureStates(); }

void BackendPrivate::onMotionPermissionChanged(bool) { queueFeatureStates(); }

void BackendPrivate::connectPermissionSignals()
{
    disconnectPermissionSignals(); // a sign-in over a signed-in user connects once
    LocationProvider& location = LocationProvider::Instance();
    if (location.hasFeatureBit2()) location.onPermissions.connect(this, &BackendPrivate::onLocationPermissionsChanged);
    UserMotionProvider& motion = UserMotionProvider::Instance();
    if (motion.isAvailable()) motion.permissionChanged.connect(this, &BackendPrivate::onMotionPermissionChanged);
}

void BackendPrivate::disconnectPermissionSignals()
{
    // Both sides: the signal forgets the receiver, and the receiver the signal.
    auto& permissions = LocationProvider::Instance().onPermissions;
    permissions.disconnect_slot(this);
    signal_disconnect(&permissions);
    auto& motion = UserMotionProvider::Instance().permissionChanged;
    motion.disconnect_slot(this);
    signal_disconnect(&motion);
}

void BackendPrivate::addLocationFeatureState(const LocationFeatureState& state)
{
    if (!HasFeature("device_settings")) return;
    storage_.Add(state);
    notifyUploader();
}

void BackendPrivate::SaveAttribution(const boost::property_tree::ptree& attribution)
{
    std::unique_ptr<std::ostream> stream;
    Platform::Instance().CreateStorageFile(kAttributionFile, stream);
    if (stream && stream->good()) Utility::WriteJson(*stream, attribution);
}

bool BackendPrivate::HasAttribution() { return Platform::Instance().StorageFileExists(kAttributionFile); }

boost::property_tree::ptree BackendPrivate::LoadAttribution()
{
    boost::property_tree::ptree tree;
    std::unique_ptr<std::istream> stream;
    std::streamoff size = 0;
    Platform::Instance().OpenStorageFile(kAttributionFile, stream, size);
    if (stream && stream->good()) {
        try {
            Utility::ReadJson(*stream, tree);
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Unreadable attribution file");
            tree.clear();
        }
    }
    return tree;
}

bool BackendPrivate::RegisterPushToken(const std::string& key, const std::string& token)
{
    try {
        Server::Instance().RegisterPushToken(key, token);
        return true;
    } catch (const std::exception& e) {
        // The error may carry the request or a reply that repeats the token: the line shows it redacted.
        std::string detail = boost::diagnostic_information(e, true);
        if (token.empty() || detail.find(token) == std::string::npos) {
            LOG_ERROR_EX(e, "Failed to register push token: " << key);
        } else {
            boost::replace_all(detail, token, "[redacted]");
            const std::runtime_error redacted(detail);
            LOG_ERROR_EX(redacted, "Failed to register push token: " << key);
        }
        return false;
    }
}

} // namespace Kestrion
