// One delta pass of the combined feed carrying N projects, applied by the running backend over a temporary data
// folder: the time from the reply to the end of the pass, the longest single host lookup (GetProject on another
// thread, every millisecond) meanwhile, then the same for a pass that changes a single project. Then the upload
// side: a reply that changes one project while the upload thread has its first record accepted at once (the
// accepted block saves the projects): the time from the reply to the end of that first upload's bookkeeping, the
// accepted block alone, and the longest lookup meanwhile. Runs 1,000, 10,000 and 100,000 projects (the bound the
// client accepts). Baselines in the same run: the linear scale of the smallest run, and the time of writing
// "Project.xml" alone (the floor of a pass that changes a project; a lookup that waits as long waited for the
// file write).
//
//   bench_delta_projects [largest]     (100000 by default)
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "backend/SystemFactory.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "model/ActivityData.h"
#include "model/OperationStatus.h"
#include "model/ProjectMap.h"
#include "model/UserInfo.h"
#include "storage/Storage.h"
#include "w32platform/W32PlatformBase.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using boost::property_tree::ptree;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

ptree item(std::initializer_list<std::pair<const char*, std::string>> fields)
{
    ptree node;
    for (const auto& [key, value] : fields) node.put(key, value);
    return node;
}

// Ten organisations; the projects spread over them, each with a name, a colour and settings.
ptree reply(int projects)
{
    ptree organizations, list;
    for (int o = 1; o <= 10; ++o)
        organizations.push_back({"", item({{"id", std::to_string(o)}, {"name", "Organization " + std::to_string(o)}})});
    for (int p = 1; p <= projects; ++p)
        list.push_back({"", item({{"id", std::to_string(p)},
                                  {"name", "Project number " + std::to_string(p)},
                                  {"organization_id", std::to_string(1 + p % 10)},
                                  {"color", "#00ff00"},
                                  {"settings.idle_timeout", "300"}})});
    ptree tree;
    tree.add_child("organizations", organizations);
    tree.add_child("projects", list);
    return tree;
}

ptree oneChange(int projects)
{
    ptree list;
    list.push_back({"", item({{"id", std::to_string(projects / 2)}, {"name", "Renamed project"}})});
    ptree tree;
    tree.add_child("projects", list);
    return tree;
}

struct Figures {
    double pass = 0, lookupWait = 0, change = 0, changeLookupWait = 0, write = 0;
    double firstUpload = 0, accepted = 0, uploadLookupWait = 0;
    uintmax_t fileBytes = 0;
};

// Runs the pass while another thread looks a project up without pause; answers the pass time and the
// longest single lookup.
std::pair<double, double> timed(Kestrion::BackendPrivate& backend, const ptree& delta)
{
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread lookups([&] {
        while (!done) {
            const auto start = Clock::now();
            backend.GetProject(1);
            longest = std::max(longest, ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a host asks now and then
        }
    });
    const auto start = Clock::now();
    backend.applyDelta(delta);
    const double pass = ms(Clock::now() - start);
    done = true;
    lookups.join();
    return {pass, longest};
}

// A host that looks a project up every millisecond while it runs; longest() is its longest single lookup.
class Lookups {
public:
    explicit Lookups(Kestrion::BackendPrivate& backend)
        : thread_([this, &backend] {
              while (!done_) {
                  const auto start = Clock::now();
                  backend.GetProject(1);
                  longest_ = std::max(longest_, ms(Clock::now() - start));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {}
    double longest()
    {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return longest_;
    }
    ~Lookups() { longest(); }

private:
    std::atomic<bool> done_{false};
    double longest_ = 0;
    std::thread thread_;
};

// A reply that changes one project arrives while the upload thread's first record is accepted: the time from
// the reply until that upload's bookkeeping (ApplyActivity, status accepted) is done, that bookkeeping alone and
// the longest lookup meanwhile.
void timedFirstUpload(Kestrion::BackendPrivate& backend, const ptree& delta, Figures& figures)
{
    Kestrion::ActivityData block(1, 0, Kestrion::Clock::Now() - boost::posix_time::minutes(10),
                                 Kestrion::Activity::Reading());
    block.reading.tracked = 600;
    Lookups lookups(backend);
    const auto reply = Clock::now();
    std::thread upload([&] {
        const auto start = Clock::now();
        backend.ApplyActivity(block, Kestrion::OperationStatus::Accepted);
        figures.accepted = ms(Clock::now() - start);
        figures.firstUpload = ms(Clock::now() - reply);
    });
    backend.applyDelta(delta);
    upload.join();
    figures.uploadLookupWait = lookups.longest();
}

Figures run(int projects)
{
    namespace fs = boost::filesystem;
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("delta-bench-%%%%%%%%");
    fs::create_directories(dir / "compat");
    ::setenv("KESTRION_COMPAT_ROOT", (dir / "compat").string().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").string().c_str(), 1);
    Figures figures;
    {
        W32PlatformBase platform((dir / "data").string(), "", true);
        Kestrion::Backend::Startup();
        auto& backend = Kestrion::BackendPrivate::Instance();
        auto& storage = Kestrion::SystemFactory::DefaultInstance(&backend).get<Kestrion::Storage>();
        Kestrion::UserInfo user;
        user.user_id = 7;
        storage.InitializeForUser(user);
        backend.updateAccountData([&](Kestrion::BackendPrivate::AccountData& account) { account.user = user; });

        const ptree full = reply(projects);
        std::tie(figures.pass, figures.lookupWait) = timed(backend, full);
        std::tie(figures.change, figures.changeLookupWait) = timed(backend, oneChange(projects));
        timedFirstUpload(backend, oneChange(projects), figures);
        // The floor of any pass that changes a project: writing the file alone.
        const Kestrion::ProjectMap projects = backend.GetProjects();
        const auto writeStart = Clock::now();
        storage.UpdateProjects(projects);
        figures.write = ms(Clock::now() - writeStart);
        for (fs::recursive_directory_iterator it(dir / "data"), end; it != end; ++it)
            if (it->path().filename() == "Project.xml") figures.fileBytes = fs::file_size(it->path());
        Kestrion::Backend::Shutdown();
    }
    fs::remove_all(dir);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
    Log::SetLevel(Log::ERROR);
    double perProject = 0; // ms per project of the smallest run: the linear baseline
    double uploadPerProject = 0;
    std::printf("%9s %9s %9s %11s %9s %11s %11s %9s %9s %11s %9s %10s\n", "projects", "pass ms", "linear", "lookup ms",
                "change", "lookup ms", "1st upload", "linear", "accepted", "lookup ms", "write ms", "file");
    for (int projects = 1000; projects <= largest; projects *= 10) {
        const Figures f = run(projects);
        if (perProject == 0) perProject = f.pass / projects;
        if (uploadPerProject == 0) uploadPerProject = f.firstUpload / projects;
        std::printf("%9d %9.1f %9.1f %11.1f %9.1f %11.1f %11.1f %9.1f %9.1f %11.1f %9.1f %7.1f MB\n", projects, f.pass,
                    perProject * projects, f.lookupWait, f.change, f.changeLookupWait, f.firstUpload,
                    uploadPerProject * projects, f.accepted, f.uploadLookupWait, f.write,
                    static_cast<double>(f.fileBytes) / 1e6);
    }
    return 0;
}
