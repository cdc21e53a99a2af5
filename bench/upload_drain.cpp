// Drains queued activity records to the local test double through the upload loop (queue files, the real
// server client, one request and one removal logged per record) and, in the same run, sends the same number of
// the same signed JSON requests through a bare libcurl loop on one handle. Prints records per second of both.
// Then sends screenshots (a thumbnail with its screen record, then the full image, each through object storage)
// and prints the time one screenshot takes.
//
//   bench_upload_drain [records] [screenshots]     (10000 and 20 by default)
#include "core/Log.h"
#include "model/UserInfo.h"
#include "platform/WorkScheduler.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"
#include "upload/RecordTransmission.h"
#include "model/ScreenData.h"

#include "common/DataFolderPlatform.h"
#include "support/TransportBench.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds per screenshot: its thumbnail (with the screen record) and its full image sent through object storage.
double screenshots(Kestrion::Server& server, testing_service::FakeService& service, const boost::filesystem::path& dir,
                   int count)
{
    using testing_service::Reply;
    service.on("POST", "/api/v1/upload_ticket", [&service](const testing_service::RecordedRequest&) {
        return Reply::Json(200, R"({"url":")" + service.url() +
                                    R"(/storage/screens/","prefix":"screens/","max_size":"10485760","params":{"policy":"p"}})");
    });
    service.reply("POST", "/storage/screens/", Reply::Status(204));
    service.reply("POST", "/api/v1/screens", Reply::Json(201, "{}"));
    boost::filesystem::create_directories(dir / "screens");
    const std::string thumb(16 << 10, 't');
    const std::string full(2 << 20, 'f');
    Kestrion::RecordTransmission transmission(server);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        Kestrion::ScreenData shot;
        shot.project_id = 1234;
        shot.time_slot = boost::posix_time::time_from_string("2026-03-01 09:00:00") + boost::posix_time::minutes(10 * i);
        shot.recorded_at = shot.time_slot;
        shot.key = "k" + std::to_string(i);
        shot.thumbfilename = "screens/" + std::to_string(i) + "_thumb.jpg";
        shot.filename = "screens/" + std::to_string(i) + ".jpg";
        for (const auto& [name, content] : {std::pair{shot.thumbfilename, thumb}, std::pair{shot.filename, full}}) {
            boost::filesystem::ofstream out(dir / name, std::ios::binary);
            out << content;
        }
        const auto start = std::chrono::steady_clock::now();
        transmission.Transmit(shot);
        transmission.Transmit(Kestrion::FullScreenData(shot));
        total += seconds(std::chrono::steady_clock::now() - start);
    }
    return total / count;
}

// The same requests without the loop: the server client's signed header lines and body, one reused handle.
double bareCurl(Kestrion::Server& server, const std::string& url, int records)
{
    const std::string json = NetworkAccess::ToJson(bench_support::activityRecord());
    bench_support::BarePost post;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < records; ++i)
        if (!post(server.credentials().snapshot(), url, json)) std::cerr << "transfer failed\n";
    return seconds(std::chrono::steady_clock::now() - start);
}

} // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int shots = argc > 2 ? std::atoi(argv[2]) : 20;
    Log::SetLevel(Log::ERROR);
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("upload-drain-%%%%%%%%");
    boost::filesystem::create_directories(dir);
    {
        testing_support::DataFolderPlatform platform(dir);
        Kestrion::Configuration::Initialize(dir);
        const auto service = bench_support::activityService();
        Kestrion::Server server;
        server.SetEndpoint(service->apiUrl());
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

        const double bare = bareCurl(server, service->apiUrl() + "/activities", records);
        std::printf("records: %d\n", records);
        std::printf("upload loop drain: %.0f records/s (%.2f s)\n", records / drained, drained);
        std::printf("bare libcurl loop: %.0f requests/s (%.2f s)\n", records / bare, bare);
        std::printf("loop / bare: %.2f\n", bare / drained);

        const double perShot = screenshots(server, *service, dir, shots);
        std::printf("screenshot upload (16 KiB thumbnail and screen record, 2 MiB image): %.1f ms each (%d)\n",
                    perShot * 1000, shots);
    }
    boost::filesystem::remove_all(dir);
    return 0;
}
