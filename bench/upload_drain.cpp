// Drains queued activity records to the local test double through the upload loop (queue files, the real
// server client, one request and one removal logged per record) and, in the same run, sends the same number of
// the same signed JSON requests through a bare libcurl loop on one handle, without and then with one byte
// appended and flushed (fdatasync) beside the queue after each request: the least a drain costs that makes each
// removal durable before the next request, its floor. Prints records per second of each, what a flush and the
// drain's own work add per record, and the drain's share of the floor. Then sends screenshots (a thumbnail with
// its screen record, then the full image, each through object storage) and prints the time one screenshot takes.
//
//   bench_upload_drain [records] [screenshots]     (10000 and 20 by default)
//
// The files go to the temporary folder (TMPDIR): on tmpfs a flush costs nothing and the floor is the bare loop.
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

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

constexpr int kRounds = 10;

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
// With a log file, each request is followed by one byte appended to it and flushed to disk.
double bareCurl(Kestrion::Server& server, const std::string& url, int records, const char* log = nullptr)
{
    const std::string json = NetworkAccess::ToJson(bench_support::activityRecord());
    bench_support::BarePost post;
    const int fd = log ? ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    if (log && fd < 0) std::perror(log);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < records; ++i) {
        if (!post(server.credentials().snapshot(), url, json)) std::cerr << "transfer failed\n";
        if (fd >= 0 && (::write(fd, "-", 1) != 1 || ::fdatasync(fd) != 0)) std::perror(log);
    }
    const double took = seconds(std::chrono::steady_clock::now() - start);
    if (fd >= 0) ::close(fd);
    return took;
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
        const std::string url = service->apiUrl() + "/activities";
        WorkScheduler scheduler;
        // The three loops take turns, a round each, so that a disk whose flushes slow down or speed up meanwhile
        // (another program's writes) weighs on all three alike.
        double drained = 0, bare = 0, floor = 0;
        for (int round = 0, queued = 0; round < kRounds; ++round) {
            const int count = records / kRounds + (round < records % kRounds ? 1 : 0);
            {
                // Queued as the intake queues them, without a file per record here: one save at the end.
                std::list<Kestrion::ActivityData>& queue = store.pending<Kestrion::ActivityData>();
                for (int i = 0; i < count; ++i, ++queued)
                    queue.emplace_back(1234, 0, slot + boost::posix_time::minutes(10 * queued),
                                       Kestrion::Activity::Reading{60, 60, 60, 60, 60});
                store.SaveList(queue, "ActivityData");
            }
            Kestrion::NetworkUploader uploader(scheduler, store,
                                               std::make_unique<Kestrion::RecordTransmission>(server));
            const auto start = std::chrono::steady_clock::now();
            uploader.Start();
            uploader.TriggerUpload();
            // Looked at every millisecond: each look takes the store's lock, which the loop holds for a removal.
            while (!store.IsEmpty<Kestrion::ActivityData>()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            drained += seconds(std::chrono::steady_clock::now() - start);
            uploader.Stop(true);
            bare += bareCurl(server, url, count);
            floor += bareCurl(server, url, count, (dir / "floor.removed").c_str());
        }
        std::printf("records: %d, in %d rounds of each loop in turn\n", records, kRounds);
        std::printf("upload loop drain: %.0f records/s (%.2f s)\n", records / drained, drained);
        std::printf("bare libcurl loop: %.0f requests/s (%.2f s)\n", records / bare, bare);
        std::printf("durability floor (bare loop, one fdatasync per record): %.0f records/s (%.2f s)\n",
                    records / floor, floor);
        std::printf("one fdatasync (the floor's time over the bare loop): %.0f us per record\n",
                    (floor - bare) / records * 1e6);
        std::printf("the drain's time over the floor: %.0f us per record\n", (drained - floor) / records * 1e6);
        std::printf("loop / bare: %.2f\n", bare / drained);
        std::printf("loop / floor: %.2f\n", floor / drained);

        const double perShot = screenshots(server, *service, dir, shots);
        std::printf("screenshot upload (16 KiB thumbnail and screen record, 2 MiB image): %.1f ms each (%d)\n",
                    perShot * 1000, shots);
    }
    boost::filesystem::remove_all(dir);
    return 0;
}
