#include "RunHostSupport.h"

#include "DemoService.h"
#include "HelperProcess.h"
#include "common/TempDir.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace run_test {

namespace fs = boost::filesystem;

fs::path runTool() { return system_test::helperBinary().parent_path() / "kestrion-run"; }

std::vector<nlohmann::json> journal(const fs::path& dataFolder)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in((dataFolder / "service" / "received.jsonl").string());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

bool acknowledged(const nlohmann::json& line) { return line["status"] >= 200 && line["status"] < 300; }

long numberAfter(const std::string& output, const std::string& text)
{
    const size_t at = output.find(text);
    return at == std::string::npos ? -1 : std::stol(output.substr(at + text.size()));
}

long secondsAfter(const std::string& output, const std::string& marker)
{
    const size_t at = output.find(marker);
    if (at == std::string::npos || at + marker.size() + 8 > output.size()) return -1;
    const std::string time = output.substr(at + marker.size(), 8);
    if (time[2] != ':' || time[5] != ':') return -1;
    return std::stol(time.substr(0, 2)) * 3600 + std::stol(time.substr(3, 2)) * 60 + std::stol(time.substr(6, 2));
}

std::string lineWith(const std::string& output, const std::string& text, size_t from)
{
    size_t at = output.find(text, from);
    if (at == std::string::npos) return "";
    if (!text.empty() && text.front() == '\n') ++at; // the line after that end
    const size_t start = output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1;
    return output.substr(start, output.find('\n', at) - start);
}

boost::posix_time::ptime journalTime(const std::string& text)
{
    std::string plain = text.substr(0, 19);
    plain[10] = ' ';
    return boost::posix_time::time_from_string(plain);
}

std::vector<nlohmann::json> received(const fs::path& serviceParent, const std::string& path)
{
    std::vector<nlohmann::json> bodies;
    for (const nlohmann::json& line : journal(serviceParent))
        if (line["path"] == path && acknowledged(line))
            bodies.push_back(nlohmann::json::parse(line["body"].get<std::string>()));
    return bodies;
}

ServiceRuns::ServiceRuns(const testing_service::DemoService& demo, fs::path outputs, fs::path dataFolder,
                         fs::path program)
    : demo_(demo), outputs_(std::move(outputs)), dataFolder_(std::move(dataFolder)), program_(std::move(program))
{}

std::unique_ptr<system_test::Child> ServiceRuns::start(int run, const char* seconds) const
{
    testing_support::ScopedEnv server("KESTRION_SERVER", demo_.url());
    testing_support::ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    testing_support::ScopedEnv password("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    testing_support::ScopedEnv limit("KESTRION_RUN_SECONDS", seconds);
    testing_support::ScopedEnv display("DISPLAY", "");
    return std::make_unique<system_test::Child>(
        std::vector<std::string>{program_.string(), "--dataPath", dataFolder_.string()}, outputFile(run));
}

std::string ServiceRuns::output(int run) const { return testing_support::readFile(outputFile(run)); }

fs::path ServiceRuns::outputFile(int run) const { return outputs_ / ("run" + std::to_string(run) + ".txt"); }

FakeClock::FakeClock()
{
    put("LD_PRELOAD", library().string());
    put("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    // libfaketime's fix for timed waits on the monotonic clock, on by default with this glibc, takes their deadline
    // for one of its faked monotonic clock, which is left real here: every such wait (a work item's sleep among
    // them) would return at once.
    put("FAKETIME_FORCE_MONOTONIC_FIX", "0");
    const char* asan = std::getenv("ASAN_OPTIONS");
    put("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
}

FakeClock::FakeClock(const std::string& offset) : FakeClock() { put("FAKETIME", offset); }

FakeClock FakeClock::steppable(const fs::path& offsetFile) { return FakeClock(offsetFile, FromFile{}); }

FakeClock::FakeClock(const fs::path& offsetFile, FromFile) : FakeClock()
{
    offsetFile_ = offsetFile;
    set("+0");
    put("FAKETIME", std::nullopt); // it would stand before the file
    put("FAKETIME_TIMESTAMP_FILE", offsetFile.string());
    put("FAKETIME_CACHE_DURATION", "1");
}

FakeClock::~FakeClock()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void FakeClock::set(const std::string& offset) const
{
    const fs::path written = offsetFile_.string() + ".new";
    std::ofstream(written.string()) << offset << "\n";
    fs::rename(written, offsetFile_);
}

void FakeClock::put(const char* name, const std::optional<std::string>& value)
{
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

fs::path FakeClock::library() { return "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"; }

std::string FakeClock::unavailable()
{
#ifdef __SANITIZE_THREAD__
    // libfaketime waits on condition variables through libc itself, past the sanitizer's interceptors, so every
    // such wait of the run reads to ThreadSanitizer as a mutex held across it.
    return "libfaketime's condition waits are hidden from ThreadSanitizer";
#else
    return "";
#endif
}

void serveOrganization(testing_service::DemoService& demo, const std::string& settings, const std::string& features)
{
    demo.service().reply(
        "POST", "/api/v1/combined",
        testing_service::Reply::Json(
            200,
            R"({"config":{},"organizations":[{"id":"3","name":"Demo organization","settings":{)" + settings +
                R"(},"features":[)" + features + R"(],"time_zone":"UTC"}],"projects":[{"id":"5","name":")" +
                testing_service::DemoService::kProjectName +
                R"(","organization_id":"3","settings":{"allow_project_tracking":"true","input_tracking":"true"}}],)"
                R"("tasks":[]})"));
}

long lastShownTracked(const std::string& output)
{
    const std::string marker = "| tracking \"";
    const size_t at = output.rfind(marker);
    if (at == std::string::npos) return -1;
    const size_t time = output.find("\" ", at + marker.size());
    if (time == std::string::npos || time + 10 > output.size()) return -1;
    const std::string clock = output.substr(time + 2, 8);
    if (clock[2] != ':' || clock[5] != ':') return -1;
    return std::stol(clock.substr(0, 2)) * 3600 + std::stol(clock.substr(3, 2)) * 60 + std::stol(clock.substr(6, 2));
}

long lastStatusSecond(const std::string& output, size_t before)
{
    long last = -1;
    for (size_t at = output.find('['); at != std::string::npos && at < before; at = output.find('[', at + 1)) {
        if (at != 0 && output[at - 1] != '\n') continue;
        size_t end = at + 1;
        while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
        if (end > at + 1 && output.compare(end, 2, "] ") == 0) last = std::stol(output.substr(at + 1, end - at - 1));
    }
    return last;
}

std::vector<std::pair<long, long>> trackingClocks(const std::string& output)
{
    std::vector<std::pair<long, long>> shown;
    std::istringstream lines(output);
    const std::string marker = "| tracking \"";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(marker);
        if (line.rfind('[', 0) != 0 || at == std::string::npos) continue;
        const size_t clock = line.find("\" ", at + marker.size());
        shown.emplace_back(std::stol(line.substr(1)), secondsAfter(line.substr(clock + 2, 8), ""));
    }
    return shown;
}

pid_t helperPid(const std::string& output)
{
    const size_t at = output.find("(pid ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(output.substr(at + 5)));
}

long trackedSeconds(const std::vector<nlohmann::json>& lines)
{
    long seconds = 0;
    for (const nlohmann::json& line : lines) {
        if (line["path"] != "/api/v1/activities" || !acknowledged(line)) continue;
        const nlohmann::json body = nlohmann::json::parse(line["body"].get<std::string>());
        seconds += std::stol(body.at("activity").at("tracked").get<std::string>());
    }
    return seconds;
}

ScopedDisk::ScopedDisk(const fs::path& folder, int kibibytes, bool readOnly, int inodes) : folder_(folder)
{
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0700" +
        (inodes > 0 ? ",nr_inodes=" + std::to_string(inodes) : std::string());
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0),
                       options.c_str()) == 0;
}

ScopedDisk::~ScopedDisk()
{
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void ScopedDisk::fill(std::size_t leave) const
{
    const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    const auto free = [&] {
        struct statvfs space {};
        return ::statvfs(folder_.c_str(), &space) == 0 ? std::size_t(space.f_bavail) * space.f_frsize : 0;
    };
    while (free() > leave + block.size() && ::write(fd, block.data(), block.size()) > 0) {
    }
    while (leave == 0 && ::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

void ScopedDisk::fillInodes() const
{
    const fs::path fillers = folder_ / "fillers";
    ::mkdir(fillers.c_str(), 0700);
    for (int n = 0; n < 1000000; ++n) {
        const int fd = ::open((fillers / std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ::close(fd);
    }
}

} // namespace run_test
