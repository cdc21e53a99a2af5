// Drains queued activity records to the local test double through the upload loop (queue files, the real
// server client, one request and one removal logged per record) and, in the same run, sends the same number of
// the same signed JSON requests through a bare libcurl loop on one handle. Prints records per second of both.
//
//   bench_upload_drain [records]     (10000 by default)
#include "core/Log.h"
#include "model/UserInfo.h"
#include "platform/Platform.h"
#include "platform/WorkScheduler.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"
#include "upload/RecordTransmission.h"

#include "FakeService.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

using testing_service::Reply;

class BenchPlatform : public Kestrion::Platform {
public:
    explicit BenchPlatform(const boost::filesystem::path& dataDir) { InitializeLocal(dataDir, "", false); }
    void RunOnMainThread(std::function<void()> function) override { function(); }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo&, bool) override { return false; }
    std::string GetOSVersion() override { return "Bench OS"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool&, bool&) override { return false; }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same requests without the loop: the server client's signed header lines and body, one reused handle.
double bareCurl(Kestrion::Server& server, const std::string& url, int records)
{
    boost::property_tree::ptree body;
    body.put("activity.project_id", "1234");
    body.put("activity.starts_at", "2026-03-01T09:00:00Z");
    for (const char* key : {"keyboard", "mouse", "overall", "tracked", "flags"})
        body.put(std::string("activity.") + key, "60");
    body.put("activity.source", "desktop");
    const std::string json = NetworkAccess::ToJson(body);
    CURL* handle = curl_easy_init();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < records; ++i) {
        std::vector<std::string> lines;
        server.credentials().snapshot().AddHeaders(lines, "POST", url, "");
        curl_slist* headers = nullptr;
        for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(handle) != CURLE_OK) std::cerr << "transfer failed\n";
        curl_slist_free_all(headers);
    }
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    curl_easy_cleanup(handle);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    Log::SetLevel(Log::ERROR);
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("upload-drain-%%%%%%%%");
    boost::filesystem::create_directories(dir);
    {
        BenchPlatform platform(dir);
        Kestrion::Configuration::Initialize(dir);
        NetworkAccess::Initialize();
        testing_service::FakeService service;
        service.reply("POST", "/api/v1/activities", Reply::Json(201, "{}"));
        Kestrion::Server server;
        server.SetEndpoint(service.apiUrl());
        server.setApiToken(Kestrion::ApiToken("user-token-0123456789abcdef"));

        Kestrion::Storage store;
        store.selectServerFolder("api.example.test");
        Kestrion::UserInfo user;
        user.user_id = 5;
        store.InitializeForUser(user);
        const auto slot = boost::posix_time::time_from_string("2026-03-01 09:00:00");
        {
            // Queued as the intake queues them, without a file per record here: one save at the end.
            std::list<Kestrion::ActivityData>& queue = store.pending<Kestrion::ActivityData>();
            for (int i = 0; i < records; ++i)
                queue.emplace_back(1234, 0, slot + boost::posix_time::minutes(10 * i),
                                   Kestrion::Activity::Reading{60, 60, 60, 60, 60});
            store.SaveList(queue, "ActivityData");
        }

        WorkScheduler scheduler;
        Kestrion::NetworkUploader uploader(scheduler, store, std::make_unique<Kestrion::RecordTransmission>(server));
        const auto start = std::chrono::steady_clock::now();
        uploader.Start();
        uploader.TriggerUpload();
        while (!store.IsEmpty<Kestrion::ActivityData>()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double drained = seconds(std::chrono::steady_clock::now() - start);
        uploader.Stop(true);

        const double bare = bareCurl(server, service.apiUrl() + "/activities", records);
        std::printf("records: %d\n", records);
        std::printf("upload loop drain: %.0f records/s (%.2f s)\n", records / drained, drained);
        std::printf("bare libcurl loop: %.0f requests/s (%.2f s)\n", records / bare, bare);
        std::printf("loop / bare: %.2f\n", bare / drained);
    }
    boost::filesystem::remove_all(dir);
    return 0;
}
