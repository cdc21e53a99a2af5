// The helper channel: one client request served end to end by the real KestrionHelper (bounded by its 250 ms
// pass, reported beside it), the serving step itself in one process, and the helper's cost while it serves
// one request a second (CPU share of one core and peak resident memory; targets 1 % and 20 MB).
//
// On a private Xvfb (where one can start): the CPU share of the helper and of the client process, each hooking
// the input, while a 1000 Hz XTEST mouse stream arrives through the desktop feed, beside both idle on the same
// server (target 2 % of a core each), and the share of the stream's seconds each counted as mouse activity.
//
// KESTRION_BENCH_IDLE_SECONDS shortens the 60 s cost run; KESTRION_BENCH_X11_SECONDS the 10 s X11 runs.
#include "core/Log.h"
#include "helper/HelperClient.h"
#include "helper/HelperLock.h"
#include "helper/HelperServer.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"
#include "providers/win32/WindowsInput.h"

#ifdef KESTRION_BENCH_WITH_XVFB
#include "common/XServer.h"
#endif

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double PassMilliseconds = 250.0;

// A private runtime folder, registry and data folder for the benchmark's helpers.
struct Scratch {
    fs::path root = fs::temp_directory_path() / fs::unique_path("kestrion-bench-%%%%-%%%%");
    Scratch()
    {
        fs::create_directories(root / "data");
        ::setenv("KESTRION_COMPAT_ROOT", (root / "compat").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
    }
    ~Scratch()
    {
        boost::system::error_code error;
        fs::remove_all(root, error);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

class BenchPlatform : public Kestrion::Platform {
public:
    BenchPlatform() { RunMainThreadWorkAtOnce(); }
    bool GetActivity(bool& mouse, bool& keyboard, boost::posix_time::ptime) override
    {
        mouse = true;
        keyboard = false;
        return true;
    }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo& info, bool) override
    {
        info.binary = "C:\\Program Files\\Browser\\browser.exe";
        info.name = "Browser";
        info.title = "A page";
        info.url = "https://example.org/a/page";
        return true;
    }
    std::string GetOSVersion() override { return "bench"; }
    bool SetPlatformOption(bool) override { return true; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool& mouse, bool& keyboard) override { return GetActivity(mouse, keyboard, {}); }
};

// A client whose helper is the real executable beside this program.
class ProcessClient : public HelperClient {
public:
    ~ProcessClient() override { stop(); }
    void onHelperLost() override {}
    bool isHelperAlive() override { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    bool startHelper() override
    {
        fs::path self = fs::read_symlink("/proc/self/exe");
        std::string program = (self.parent_path() / "KestrionHelper").string();
        std::string data = (scratch().root / "data").string();
        const char* argv[] = {program.c_str(), "--dataPath", data.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed) pid_ = -1;
        return pid_ > 0;
    }
    bool waitRunning()
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (getState() != HelperSharedData::Running) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // One URL request: marks the block, raises the counter and waits until the helper has rewritten it.
    double urlRoundTripMilliseconds()
    {
        HelperSharedData& data = *segment().data();
        auto start = Clock::now();
        {
            HelperLock lock(data.lock);
            std::strcpy(data.grabber.url, "pending");
            ++data.urlRequests;
        }
        for (;;) {
            {
                HelperLock lock(data.lock);
                if (std::strcmp(data.grabber.url, "pending") != 0) break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The serving step in one process: a client activity and URL request and the helper pass that answers them.
void BM_ServeOneRequestInProcess(benchmark::State& state)
{
    scratch();
    BenchPlatform platform;
    ProcessClient client; // creates the segment; never starts a helper here
    HelperServer server;
    HelperSharedData& data = server.shared();
    // The serving work alone: the helper's DEBUG lines per request are left out.
    int level = Log::GetLevel();
    Log::SetLevel(Log::ERROR);
    for (auto _ : state) {
        {
            HelperLock lock(data.lock);
            ++data.activityRequests;
            ++data.urlRequests;
        }
        benchmark::DoNotOptimize(server.work());
    }
    Log::SetLevel(level);
    state.counters["pass_bound_ms"] = PassMilliseconds;
}
BENCHMARK(BM_ServeOneRequestInProcess);

// Client bumps the counter → the real helper answers. The figure is bounded by the helper's 250 ms pass,
// reported beside it as the baseline.
void BM_UrlRequestEndToEnd(benchmark::State& state)
{
    scratch();
    ProcessClient client;
    if (!client.checkRunning() || !client.waitRunning()) {
        state.SkipWithError("the helper did not start");
        return;
    }
    double total = 0, worst = 0;
    int64_t count = 0;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, 249);
    for (auto _ : state) {
        // Requests arrive at any point of the helper's pass, as a client's own timer makes them.
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        double ms = client.urlRoundTripMilliseconds();
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        worst = std::max(worst, ms);
        ++count;
    }
    state.counters["mean_ms"] = total / static_cast<double>(count);
    state.counters["worst_ms"] = worst;
    state.counters["baseline_pass_ms"] = PassMilliseconds;
}
BENCHMARK(BM_UrlRequestEndToEnd)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// CPU time (utime + stime, in clock ticks) and peak resident memory of a process from /proc.
bool processCost(pid_t pid, double& cpuSeconds, double& peakMegabytes)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peakMegabytes = std::stod(line.substr(6)) / 1024.0;
    return true;
}

// The helper serving one activity and one URL request a second; its CPU share of one core and peak RSS,
// beside the targets.
void BM_HelperCostOneRequestPerSecond(benchmark::State& state)
{
    scratch();
    int seconds = 60;
    if (const char* value = std::getenv("KESTRION_BENCH_IDLE_SECONDS")) seconds = std::max(1, std::atoi(value));
    for (auto _ : state) {
        ProcessClient client;
        if (!client.checkRunning() || !client.waitRunning()) {
            state.SkipWithError("the helper did not start");
            return;
        }
        double cpuStart = 0, peak = 0;
        processCost(client.pid(), cpuStart, peak);
        auto start = Clock::now();
        core::providers::impl::GrabberInfo info;
        for (int second = 0; second < seconds; ++second) {
            bool mouse, keyboard;
            client.GetActivity(mouse, keyboard);
            client.GetActiveURL(info);
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        }
        double cpu = 0;
        processCost(client.pid(), cpu, peak);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_core"] = 100.0 * (cpu - cpuStart) / wall;
        state.counters["target_cpu_percent"] = 1.0;
        state.counters["peak_rss_mb"] = peak;
        state.counters["target_rss_mb"] = 20.0;
        client.stop();
    }
}
BENCHMARK(BM_HelperCostOneRequestPerSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

#ifdef KESTRION_BENCH_WITH_XVFB
// The 1000 Hz stream's own process: this program started again with "--x11-mouse-stream DISPLAY RATE", moving
// the pointer through XTEST until it is killed.
int mouseStream(const char* display, int rate)
{
    testing_support::XClient input(display);
    if (!input.open() || rate <= 0) return 1;
    const auto period = std::chrono::nanoseconds(1000000000LL / rate);
    auto next = Clock::now();
    for (long i = 0;; ++i) {
        input.moveMouse(100 + int(i % 400), 100 + int(i % 300));
        next += period;
        std::this_thread::sleep_until(next);
    }
}

pid_t startMouseStream(const std::string& display, int rate)
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string frequency = std::to_string(rate);
    const char* argv[] = {self.c_str(), "--x11-mouse-stream", display.c_str(), frequency.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    return pid;
}

// Both processes of the agent on an X server with a mouse stream of state.range(0) XTEST moves a second (0:
// idle, the baseline): the helper, asked for activity once a second as the client asks it, and this process
// as the client, whose own platform hooks the same input (as the desktop client's does). Reports each one's CPU
// share of one core beside the target, and the share of the stream's seconds each counted as mouse activity.
void BM_AgentCostOnX11(benchmark::State& state)
{
    scratch();
    testing_support::Xvfb server;
    if (!server.running()) {
        state.SkipWithError(("no Xvfb: " + server.why()).c_str());
        return;
    }
    int seconds = 10;
    if (const char* value = std::getenv("KESTRION_BENCH_X11_SECONDS")) seconds = std::max(3, std::atoi(value));
    const int rate = int(state.range(0));
    ::setenv("DISPLAY", server.display().c_str(), 1);
    const int level = Log::GetLevel();
    Log::SetLevel(Log::ERROR);
    for (auto _ : state) {
        ProcessClient client;
        if (!client.checkRunning() || !client.waitRunning()) {
            state.SkipWithError("the helper did not start");
            break;
        }
        bool mouse = false, keyboard = false;
        client.GetActivity(mouse, keyboard); // starts the helper's input tracking
        core::providers::windows::StartTrackingActivity();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const pid_t stream = rate > 0 ? startMouseStream(server.display(), rate) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        core::providers::windows::GetActivity(mouse, keyboard);
        client.GetActivity(mouse, keyboard);

        double helperStart = 0, ownStart = 0, peak = 0, ownPeak = 0;
        processCost(client.pid(), helperStart, peak);
        processCost(::getpid(), ownStart, ownPeak);
        const auto start = Clock::now();
        int helperCounted = 0, ownCounted = 0;
        for (int second = 1; second <= seconds; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            core::providers::windows::GetActivity(mouse, keyboard);
            ownCounted += mouse ? 1 : 0;
            // The helper answers in its next pass: the count of a second shows at the next query.
            client.GetActivity(mouse, keyboard);
            helperCounted += mouse && second > 1 ? 1 : 0;
        }
        double helperCpu = 0, ownCpu = 0;
        processCost(client.pid(), helperCpu, peak);
        processCost(::getpid(), ownCpu, ownPeak);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (stream > 0) {
            ::kill(stream, SIGKILL);
            ::waitpid(stream, nullptr, 0);
        }
        core::providers::windows::StopTrackingActivity();
        state.SetIterationTime(wall);
        state.counters["helper_cpu_percent"] = 100.0 * (helperCpu - helperStart) / wall;
        state.counters["client_cpu_percent"] = 100.0 * (ownCpu - ownStart) / wall;
        state.counters["target_cpu_percent"] = 2.0;
        if (rate > 0) {
            state.counters["helper_seconds_counted"] = double(helperCounted) / double(seconds - 1);
            state.counters["client_seconds_counted"] = double(ownCounted) / double(seconds);
        }
        state.counters["helper_peak_rss_mb"] = peak;
        client.stop();
    }
    Log::SetLevel(level);
    ::unsetenv("DISPLAY");
    state.SetLabel(rate == 0 ? "baseline: idle on Xvfb" : std::to_string(rate) + " Hz XTEST mouse stream");
}
BENCHMARK(BM_AgentCostOnX11)->Arg(0)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef KESTRION_BENCH_WITH_XVFB
    if (argc == 4 && std::strcmp(argv[1], "--x11-mouse-stream") == 0) return mouseStream(argv[2], std::atoi(argv[3]));
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
