// Removals from the pending-upload queues through their removal logs: what a later start finds after pops,
// rewrites and adds, after a kill at any file step, and beside a log that does not belong to its file.
#include "StorageTestPlatform.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "settings/Configuration.h"
#include "storage/QueueRemovalLog.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <numeric>
#include <vector>

namespace {

using namespace Kestrion;
using storage_testing::FaultPlan;
using storage_testing::StorageTestPlatform;
using storage_testing::syscallFaults;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = boost::filesystem;

const std::string kServer = "api.example.test";

UserInfo user5()
{
    UserInfo u;
    u.user_id = 5;
    return u;
}

std::vector<uint32_t> ids(const std::list<TaskDelete>& queue)
{
    std::vector<uint32_t> out;
    for (const TaskDelete& record : queue) out.push_back(record.task_id);
    return out;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> out(to - from + 1);
    std::iota(out.begin(), out.end(), from);
    return out;
}

class QueueLogTest : public ::testing::Test {
protected:
    QueueLogTest() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        storage_testing::faultFolder = (dir / "data").string();
        Configuration::Initialize(dir.path());
        Clock::SetNow(boost::posix_time::time_from_string("2026-03-01 12:00:00"));
    }
    ~QueueLogTest() override
    {
        syscallFaults = FaultPlan{};
        storage_testing::faultFolder.clear();
    }
    static void open(Storage& store)
    {
        store.selectServerFolder(kServer);
        store.InitializeForUser(user5());
    }
    // The queue file as it is written today, without any removal log.
    void seed(const std::vector<uint32_t>& taskIds)
    {
        Storage store;
        open(store);
        store.pending<TaskDelete>().clear();
        for (uint32_t id : taskIds) store.pending<TaskDelete>().push_back(TaskDelete{id});
        ASSERT_TRUE(store.SaveList(store.pending<TaskDelete>(), IO<TaskDelete>::Name()));
        fs::remove(queueFile().string() + QueueRemovalLog::Suffix());
    }
    // What a new start of the store finds.
    std::vector<uint32_t> restarted()
    {
        Storage store;
        open(store);
        return ids(store.pending<TaskDelete>());
    }
    fs::path queueFile()
    {
        Storage store;
        store.selectServerFolder(kServer);
        const std::string profile = Storage::ProfileKey::FromUser(kServer, user5()).Directory();
        return dir / (profile + "TaskDelete.xml");
    }
    fs::path logFile() { return queueFile().string() + QueueRemovalLog::Suffix(); }

    TempDir dir;
    ScopedEnv keys;
    StorageTestPlatform platform;
};

// Pops before, at and past the rewrite of the file: a new start sees exactly what remains, and the queue file
// stays a plain queue file holding at least what remains (the removed records only at its front).
TEST_F(QueueLogTest, PopsReachTheNextStartAndTheFileIsRewrittenAsTheLogGrows)
{
    for (const uint32_t pops : {1u, 40u, 63u, 64u, 100u, 150u, 200u}) {
        SCOPED_TRACE(pops);
        seed(range(1, 200));
        {
            Storage store;
            open(store);
            for (uint32_t i = 0; i < pops; ++i) store.PopFront<TaskDelete>();
        }
        const std::vector<uint32_t> remaining = range(pops + 1, 200);
        EXPECT_EQ(restarted(), remaining);

        std::list<TaskDelete> plain;
        ASSERT_TRUE(Storage::Load(Storage::ProfileKey::FromUser(kServer, user5()).Directory(), plain, "TaskDelete"));
        const std::vector<uint32_t> inFile = ids(plain);
        ASSERT_GE(inFile.size(), remaining.size());
        EXPECT_TRUE(std::equal(remaining.rbegin(), remaining.rend(), inFile.rbegin()));
        // Once the log held as many removals as records remained, the file was written whole again.
        EXPECT_LT(inFile.size() - remaining.size(), std::max<std::size_t>(64, remaining.size() + 1));
        if (remaining.empty()) {
            // The log keeps its room; its last segment names the file's content and counts no removal.
            const std::string kept = readFile(logFile());
            const std::string head = "kestrion queue removals " + QueueRemovalLog::Digest(readFile(queueFile())) + "\n";
            ASSERT_GE(kept.size(), head.size());
            EXPECT_EQ(kept.substr(kept.size() - head.size()), head);
        }
    }
}

enum class Op { Pop, Add };
struct Script {
    const char* name;
    std::vector<uint32_t> seeded;
    std::vector<std::pair<Op, uint32_t>> ops;

    // A pop of an empty queue (after an add that failed) does nothing.
    void run(Storage& store, std::size_t i) const
    {
        if (ops[i].first == Op::Pop) {
            if (!store.IsEmpty<TaskDelete>()) store.PopFront<TaskDelete>();
        } else {
            store.Add(TaskDelete{ops[i].second});
        }
    }
    std::vector<uint32_t> apply(std::vector<uint32_t> state, std::size_t i) const
    {
        if (ops[i].first == Op::Pop) {
            if (!state.empty()) state.erase(state.begin());
        } else {
            state.push_back(ops[i].second);
        }
        return state;
    }
};

// The second script writes whole the very bytes the file holds (equal records), which must not revive the
// removals logged against those bytes.
const std::vector<Script> kScripts = {
    {"pops, adds and a rewrite of the emptied file",
     range(1, 6),
     {{Op::Pop, 0},
      {Op::Pop, 0},
      {Op::Add, 100},
      {Op::Pop, 0},
      {Op::Pop, 0},
      {Op::Pop, 0},
      {Op::Pop, 0},
      {Op::Pop, 0},
      {Op::Add, 101},
      {Op::Pop, 0}}},
    {"equal records", {7, 7}, {{Op::Pop, 0}, {Op::Add, 7}, {Op::Pop, 0}, {Op::Add, 7}}},
};

// A child process runs a script of pops and adds and is killed at its N-th file operation, for every N: a new
// start finds the queue as it was after the last operation that returned, or after the one under way.
TEST_F(QueueLogTest, AKillAtAnyFileStepLosesNothingAndBringsNoRemovedRecordBack)
{
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        std::vector<std::vector<uint32_t>> states{script.seeded}; // after each number of operations
        for (std::size_t i = 0; i < script.ops.size(); ++i) states.push_back(script.apply(states.back(), i));
        bool finished = false;
        for (int step = 1; !finished; ++step) {
            seed(script.seeded);
            int pipe_fds[2];
            ASSERT_EQ(pipe(pipe_fds), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipe_fds[0]);
                Storage store;
                open(store);
                syscallFaults = FaultPlan{step, FaultPlan::Action::Kill};
                for (std::size_t i = 0; i < script.ops.size(); ++i) {
                    script.run(store, i);
                    const char done = 1;
                    if (::write(pipe_fds[1], &done, 1) != 1) _exit(3);
                }
                syscallFaults = FaultPlan{};
                _exit(0);
            }
            close(pipe_fds[1]);
            std::size_t completed = 0;
            char byte;
            while (::read(pipe_fds[0], &byte, 1) == 1) ++completed;
            close(pipe_fds[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            finished = WIFEXITED(status);
            if (finished) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            }
            ASSERT_LE(completed, script.ops.size());
            const std::vector<uint32_t> found = restarted();
            const bool asCompleted = found == states[completed];
            const bool asUnderWay = completed < script.ops.size() && found == states[completed + 1];
            EXPECT_TRUE(asCompleted || asUnderWay) << "killed at step " << step << " after " << completed
                                                   << " operations";
            if (finished) {
                EXPECT_EQ(found, states.back());
            }
        }
    }
}

// The same scripts with the N-th file operation failing instead: an operation that throws changes nothing, in
// memory or for a new start; one that returns is kept, whatever failed before it.
TEST_F(QueueLogTest, AFailedFileStepUndoesItsOperationAndSpoilsNoLaterOne)
{
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        bool finished = false;
        for (int step = 1; !finished; ++step) {
            seed(script.seeded);
            std::vector<uint32_t> expected = script.seeded;
            {
                Storage store;
                open(store);
                syscallFaults = FaultPlan{step, FaultPlan::Action::Fail};
                for (std::size_t i = 0; i < script.ops.size(); ++i) {
                    try {
                        script.run(store, i);
                        expected = script.apply(expected, i);
                    } catch (const std::exception&) {
                    }
                    EXPECT_EQ(ids(store.pending<TaskDelete>()), expected) << "step " << step << ", operation " << i;
                }
                finished = syscallFaults.count < step;
                syscallFaults = FaultPlan{};
            }
            EXPECT_EQ(restarted(), expected) << "step " << step;
        }
    }
}

// A log beside the file that it does not fit is never applied: every record of the file stays queued. A log of
// an earlier content stays (it keeps its room for the next segment) and is no alarm; a damaged one goes. One
// that fits removes its records, whichever of its segments is last, and a segment cut short at its end is an
// append that never happened.
TEST_F(QueueLogTest, ARemovalLogThatDoesNotFitItsFileDropsNothing)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& digest)> log;
        std::vector<uint32_t> found;
        const char* line; // logged once; empty: no alarm
        bool kept;
        std::size_t cut = 0; // of a kept log, the bytes cut off its end
    };
    const std::string head = "kestrion queue removals ";
    const std::string earlier = head + std::string(64, 'a') + "\n";
    const std::vector<Case> cases = {
        {"fits", [&](const std::string& d) { return head + d + "\n--"; }, {3, 4}, "Removed 2 uploaded records", true},
        {"fits, after a segment of an earlier content",
         [&](const std::string& d) { return earlier + "---" + head + d + "\n-"; }, {2, 3, 4},
         "Removed 1 uploaded records", true},
        {"fits, a new segment cut short after it",
         [&](const std::string& d) { return head + d + "\n--" + head + "0123"; }, {3, 4}, "Removed 2 uploaded records",
         true, head.size() + 4},
        {"of an earlier content", [&](const std::string&) { return earlier + "--"; }, {1, 2, 3, 4}, "", true},
        // A crash between a rewrite of a longer queue and the new segment leaves this one.
        {"of an earlier, longer content", [&](const std::string&) { return earlier + std::string(9, '-'); },
         {1, 2, 3, 4}, "", true},
        {"an earlier segment of this content",
         [&](const std::string& d) { return head + d + "\n--" + earlier; }, {1, 2, 3, 4}, "", true},
        {"no header", [&](const std::string&) { return std::string("--"); }, {1, 2, 3, 4},
         "Ignored the removal log of TaskDelete.xml (no header)", false},
        {"damaged marks", [&](const std::string& d) { return head + d + "\n-x-"; }, {1, 2, 3, 4},
         "Ignored the removal log of TaskDelete.xml (damaged)", false},
        {"more removals than records", [&](const std::string& d) { return head + d + "\n" + std::string(9, '-'); },
         {1, 2, 3, 4}, "Ignored the removal log of TaskDelete.xml (more removals than records)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed({1, 2, 3, 4});
        const std::string written = c.log(QueueRemovalLog::Digest(readFile(queueFile())));
        writeFile(logFile(), written);
        LogCapture log(Log::INFO);
        EXPECT_EQ(restarted(), c.found);
        if (*c.line != '\0') {
            EXPECT_EQ(LogCapture::count(c.line), 1) << c.line;
        }
        if (c.kept) {
            EXPECT_EQ(LogCapture::count("Ignored the removal log"), 0) << "no alarm";
        }
        // A damaged log is replaced by a new one; one kept goes on after what it held.
        const std::string now = fs::exists(logFile()) ? readFile(logFile()) : std::string();
        EXPECT_EQ(now.rfind(written.substr(0, written.size() - c.cut), 0) == 0, c.kept) << now;
    }
}

} // namespace
