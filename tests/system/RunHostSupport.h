// What the run host's system tests share: the program, the demo service's journal and what the run's output
// names.
#pragma once
#include "HelperProcess.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_service {
class DemoService;
}

namespace run_test {

boost::filesystem::path runTool();
// The lines of "service/received.jsonl" in the data folder.
std::vector<nlohmann::json> journal(const boost::filesystem::path& dataFolder);
// The service answered the journal line with a 2xx status.
bool acknowledged(const nlohmann::json& line);
// The number after the text in the output, or -1.
long numberAfter(const std::string& output, const std::string& text);
// The seconds of the HH:MM:SS right after the first marker in the output, or -1.
long secondsAfter(const std::string& output, const std::string& marker);
// The whole line of the output that holds the text first at or after `from`, without its end (a text that begins
// with a line's end: the line it begins); empty when none.
std::string lineWith(const std::string& output, const std::string& text, size_t from = 0);
// The time tracked that the last "| tracking "<project>" HH:MM:SS" status line shows, in seconds, or -1. Status
// lines come about once a second, so a wait for one exact time can miss it.
long lastShownTracked(const std::string& output);
// The second the last "[N] " status line that begins before `before` shows, or -1.
long lastStatusSecond(const std::string& output, size_t before = std::string::npos);
// The status lines that show a tracking: their second and the tracking's clock in them, in seconds (-1 where it
// is no length HH:MM:SS).
std::vector<std::pair<long, long>> trackingClocks(const std::string& output);
// The id of the helper the run started, or -1.
pid_t helperPid(const std::string& output);
// The sum of "tracked" over the acknowledged activities of the journal lines.
long trackedSeconds(const std::vector<nlohmann::json>& lines);
// "2026-03-01T10:41:03Z" or with a fraction of a second, as the journal's bodies hold them.
boost::posix_time::ptime journalTime(const std::string& text);
// The acknowledged posts of the journal of the service below serviceParent to the path, with their bodies.
std::vector<nlohmann::json> received(const boost::filesystem::path& serviceParent, const std::string& path);

// The wall clock of the processes started while it lives, faked by libfaketime: at an offset in FAKETIME's form
// ("-1h", "+7h"), or at the offset a file holds, which set() rewrites to step the clock of the running processes
// (they read it again every second). Their waits keep the real monotonic clock, as a real step leaves it.
class FakeClock {
public:
    explicit FakeClock(const std::string& offset);
    // At "+0" to begin with, read from the file.
    static FakeClock steppable(const boost::filesystem::path& offsetFile);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    // The offset from now on (a steppable clock's).
    void set(const std::string& offset) const;
    static boost::filesystem::path library();
    // Why the rows that fake the clock cannot run in this build; empty when they can.
    static std::string unavailable();

private:
    struct FromFile {};
    FakeClock();
    FakeClock(const boost::filesystem::path& offsetFile, FromFile);
    // Sets the variable, or removes it without a value, until the end.
    void put(const char* name, const std::optional<std::string>& value);
    boost::filesystem::path offsetFile_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_; // the variables as they were
};

// Gives the demo service's user one organization with the settings and features (JSON members and strings), whose
// project is the demo project.
void serveOrganization(testing_service::DemoService& demo, const std::string& settings, const std::string& features);

// Numbered runs of the host on a data folder, signed in to the demo service as its user, without a desktop; the
// output of run N goes to "runN.txt" in the folder of outputs.
class ServiceRuns {
public:
    // The program is the run host that starts (by default runTool()).
    ServiceRuns(const testing_service::DemoService& demo, boost::filesystem::path outputs,
                boost::filesystem::path dataFolder, boost::filesystem::path program = runTool());
    // Starts run N for at most the seconds (KESTRION_RUN_SECONDS).
    std::unique_ptr<system_test::Child> start(int run, const char* seconds) const;
    std::string output(int run) const;
    boost::filesystem::path outputFile(int run) const;

private:
    const testing_service::DemoService& demo_;
    boost::filesystem::path outputs_, dataFolder_, program_;
};

// A small file system of its own on an empty folder (tmpfs of the size in KiB), read-only when asked; undone
// when the object ends. mounted() is false where the test may not mount (not root, no capability).
class ScopedDisk {
public:
    // With inodes, the file system holds at most that many files and folders.
    ScopedDisk(const boost::filesystem::path& folder, int kibibytes, bool readOnly, int inodes = 0);
    ~ScopedDisk();
    ScopedDisk(const ScopedDisk&) = delete;
    ScopedDisk& operator=(const ScopedDisk&) = delete;
    bool mounted() const { return mounted_; }
    // Fills the disk to its last byte, or until no more than the bytes to leave are free; a later fill takes what was
    // freed since.
    void fill(std::size_t leave = 0) const;
    // Takes every file the file system can still make: a new file or folder is then refused, a write is not.
    void fillInodes() const;

private:
    boost::filesystem::path folder_;
    bool mounted_ = false;
};

} // namespace run_test
