// Shared pieces of the upload tests: a platform over a temporary data folder, a store opened for one user, a
// transmitter that sends every record as a real HTTP request to the test double, a fake backend, and the
// back-off sleeps recorded (and held on request) through the clock seam.
#pragma once
#include "FakeService.h"
#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/DataFolderPlatform.h"
#include "storage/Storage.h"
#include "upload/RecordTransmitter.h"
#include "upload/UploadBackend.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace upload_testing {

constexpr const char* kServerKey = "api.example.test";

using UploadTestPlatform = testing_support::DataFolderPlatform;

// Opens the profile of user 5 on kServerKey in the store.
void openProfile(Kestrion::Storage& store);

// The text a record is known by in the test requests: "<type>:<number>".
std::string identity(const Kestrion::TrackingStateData& r);
std::string identity(const Kestrion::LocationFeatureState& r);
std::string identity(const Kestrion::TrackingFeatureState& r);
std::string identity(const Kestrion::ActivityData& r);
std::string identity(const Kestrion::TaskComplete& r);
std::string identity(const Kestrion::TaskDelete& r);
std::string identity(const Kestrion::ApplicationData& r);
std::string identity(const Kestrion::UrlData& r);
std::string identity(const Kestrion::TaskNoteData& r);
std::string identity(const Kestrion::NoteData& r);
std::string identity(const Kestrion::LocationData& r);
std::string identity(const Kestrion::ScreenData& r);
std::string identity(const Kestrion::FullScreenData& r);

// Posts {"id": identity} to base + "/" + type name, unsigned, for every record.
class HttpTransmitter : public Kestrion::RecordTransmitter {
public:
    explicit HttpTransmitter(std::string base) : base_(std::move(base)) {}
    void Transmit(const Kestrion::TrackingStateData& r) override { post("TrackingStateData", identity(r)); }
    void Transmit(const Kestrion::LocationFeatureState& r) override { post("LocationFeatureState", identity(r)); }
    void Transmit(const Kestrion::TrackingFeatureState& r) override { post("TrackingFeatureState", identity(r)); }
    void Transmit(const Kestrion::ActivityData& r) override { post("ActivityData", identity(r)); }
    void Transmit(const Kestrion::TaskComplete& r) override { post("TaskComplete", identity(r)); }
    void Transmit(const Kestrion::TaskDelete& r) override { post("TaskDelete", identity(r)); }
    void Transmit(const Kestrion::ApplicationData& r) override { post("ApplicationData", identity(r)); }
    void Transmit(const Kestrion::UrlData& r) override { post("UrlData", identity(r)); }
    void Transmit(const Kestrion::TaskNoteData& r) override { post("TaskNoteData", identity(r)); }
    void Transmit(const Kestrion::NoteData& r) override { post("NoteData", identity(r)); }
    void Transmit(const Kestrion::LocationData& r) override { post("LocationData", identity(r)); }
    void Transmit(const Kestrion::ScreenData& r) override { post("ScreenData", identity(r)); }
    void Transmit(const Kestrion::FullScreenData& r) override { post("FullScreenData", identity(r)); }

private:
    void post(const std::string& type, const std::string& id);
    std::string base_;
};

// The paths HttpTransmitter posts to.
const std::vector<std::string>& recordPaths();
// Routes every record path to 200 and returns the ids of the requests in arrival order.
void acceptAll(testing_service::FakeService& service);
std::vector<std::string> sentIds(const testing_service::FakeService& service);

class FakeBackend : public Kestrion::UploadBackend {
public:
    FakeBackend() { Install(this); }
    ~FakeBackend() override { Uninstall(this); }

    void AuthenticationFailure() override;
    void AuthenticationFailureLogOut() override;
    int RefreshCredentials(bool forced) override;
    void ValidateToken() override;
    bool IsTokenExpired() override { return expired.load(); }
    void ApplyActivity(const Kestrion::ActivityData& block, Kestrion::OperationStatus status) override;
    void updateTaskCompletion(uint32_t taskId, const Kestrion::Task& task, std::exception_ptr error) override;
    void updateTaskDeletion(uint32_t taskId, const Kestrion::Task& task, std::exception_ptr error) override;

    std::vector<std::string> calls() const;
    void clearCalls();

    std::function<void()> onFailure; // what AuthenticationFailure does besides recording
    std::function<void()> onLogOut; // what the log-out does besides recording
    std::atomic<int> refreshResult{0};
    std::atomic<int> validateFailure{0}; // 0 passes, 401, 403 or -1 (a network error)
    std::atomic<bool> expired{false};

private:
    void record(const std::string& call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Records every sleep of the clock seam in whole seconds; while held, a sleep waits (interruptibly).
class SleepRecorder {
public:
    SleepRecorder();
    ~SleepRecorder();
    std::vector<long> pauses() const;
    std::atomic<bool> hold{false};

private:
    mutable std::mutex mutex_;
    std::vector<long> pauses_;
};

using testing_support::eventually;

} // namespace upload_testing
