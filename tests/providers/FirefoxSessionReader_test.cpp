#include "providers/FirefoxSessionReader.h"

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "core/Log.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using testing_support::writeFile;

namespace {

bool logged(const std::string& text) { return testing_support::LogCapture::countContaining(text) > 0; }

std::string mozLz4(const std::string& json, int declaredDelta = 0)
{
    std::vector<char> block(LZ4_compressBound(int(json.size())));
    int size = LZ4_compress_default(json.data(), block.data(), int(json.size()), int(block.size()));
    std::string file("mozLz40\0", 8);
    uint32_t declared = uint32_t(int(json.size()) + declaredDelta);
    for (int i = 0; i < 4; ++i) file += char((declared >> (8 * i)) & 0xff);
    return file + std::string(block.data(), size_t(size));
}

std::string session(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string json = R"({"windows":[{"tabs":[{"entries":[)";
    for (size_t i = 0; i < entries.size(); ++i)
        json += (i ? "," : "") + std::string(R"({"title":")") + entries[i].first + R"(","url":")" + entries[i].second +
            "\"}";
    return json + "]}]}]}";
}

void setTime(const fs::path& file, std::time_t time) { fs::last_write_time(file, time); }

class FirefoxSessionTest : public ::testing::Test {
protected:
    testing_support::LogCapture log;

    void profiles(const std::string& ini) { writeFile(dir / "profiles.ini", ini); }

    testing_support::TempDir dir;
};

TEST(TrimTitleSuffix, Cases)
{
    struct Case {
        const char* title;
        bool trimmed;
        const char* result;
    } cases[] = {
        {"Build dashboard - Mozilla Firefox", true, "Build dashboard"},
        {"Résumé — draft (2) \xE2\x80\x94 Mozilla Firefox", true, "Résumé — draft (2)"},
        {"A page with blanks - Mozilla Firefox", true, "A page with blanks"},
        {"Mozilla Firefox", false, "Mozilla Firefox"},
        {"Page -  Mozilla Firefox", false, "Page -  Mozilla Firefox"}, // two blanks
        {"Page-Mozilla Firefox", false, "Page-Mozilla Firefox"}, // no blank before it
        {"-- Mozilla Firefox", false, "-- Mozilla Firefox"}, // no blank before the separator
        {"Page - Mozilla firefox", false, "Page - Mozilla firefox"}, // case-sensitive
    };
    for (const auto& c : cases) {
        std::string title = c.title;
        EXPECT_EQ(TrimTitleSuffix(title, "Mozilla Firefox"), c.trimmed) << c.title;
        EXPECT_EQ(title, c.result);
    }
}

TEST_F(FirefoxSessionTest, RealProfileWrittenByTheBrowser)
{
    fs::path fixture = fs::path(KESTRION_FIXTURES) / "firefox-session";
    ASSERT_TRUE(fs::exists(fixture / "profiles.ini")) << fixture;
    for (fs::recursive_directory_iterator it(fixture), end; it != end; ++it) {
        auto target = dir.path() / fs::relative(it->path(), fixture);
        if (fs::is_directory(it->path()))
            fs::create_directories(target);
        else
            fs::copy_file(it->path(), target);
    }
    FirefoxSessionReader reader(dir.path());
    struct Case {
        const char* title;
        const char* url;
    } cases[] = {
        {"Build dashboard - Mozilla Firefox", "http://127.0.0.1:8765/d.html"},
        {"Pull request #481 · review — Mozilla Firefox", "http://127.0.0.1:8765/e.html?tab=files#diff"},
        {"Résumé — draft (2)", "http://127.0.0.1:8765/f.html"},
        {"No such page", ""},
    };
    for (const auto& c : cases) {
        std::string title = c.title;
        EXPECT_EQ(reader.FindUrl(title), c.url) << c.title;
    }
}

TEST_F(FirefoxSessionTest, NewestFileWinsAndOnlyTheFirstSessionFileOfAProfile)
{
    profiles("[General]\nStartWithLastProfile=1\n[Profile0]\nPath=a\nIsRelative=1\n"
             "[Profile1]\nPath=" +
             (dir / "b").string() + "\nIsRelative=0\n[Profile2]\nName=nopath\n");
    writeFile(dir / "a/sessionstore-backups/recovery.jsonlz4",
              mozLz4(session({{"Shared", "http://old.example/"},
                              {"Only A", "http://a.example/"},
                              {"Only A", "http://second.example/"}})));
    writeFile(dir / "a/sessionstore.js", session({{"Ignored", "http://ignored.example/"}}));
    writeFile(dir / "b/sessionstore.js", session({{"Shared", "http://new.example/"}}));
    setTime(dir / "a/sessionstore-backups/recovery.jsonlz4", 1000000);
    setTime(dir / "b/sessionstore.js", 2000000);

    FirefoxSessionReader reader(dir.path());
    std::string shared = "Shared", onlyA = "Only A", ignored = "Ignored";
    EXPECT_EQ(reader.FindUrl(shared), "http://new.example/");
    EXPECT_EQ(reader.FindUrl(onlyA), "http://a.example/"); // first occurrence within a file
    EXPECT_EQ(reader.FindUrl(ignored), "");
    EXPECT_EQ(reader.sessionFiles().size(), 2u);
}

TEST_F(FirefoxSessionTest, FileIsParsedAgainOnlyAfterItsTimeChanged)
{
    profiles("[Profile0]\nPath=p\nIsRelative=true\n");
    auto file = dir / "p/sessionstore.js";
    writeFile(file, session({{"Page", "http://one.example/"}}));
    setTime(file, 1000000);
    FirefoxSessionReader reader(dir.path());
    std::string title = "Page";
    EXPECT_EQ(reader.FindUrl(title), "http://one.example/");

    writeFile(file, session({{"Page", "http://two.example/"}}));
    setTime(file, 1000000); // same second: not read again
    EXPECT_EQ(reader.FindUrl(title), "http://one.example/");
    setTime(file, 1000001);
    EXPECT_EQ(reader.FindUrl(title), "http://two.example/");

    fs::remove(file); // gone: a miss, no exception
    EXPECT_EQ(reader.FindUrl(title), "");
    EXPECT_TRUE(reader.sessionFiles().empty());
}

// Firefox replaces its session file while we look: a file that vanishes between the listing and the time
// check, or while it is read, is a miss for that lookup and never an exception.
TEST_F(FirefoxSessionTest, FileReplacedDuringLookupsIsAMissNotAnError)
{
    profiles("[Profile0]\nPath=p\nIsRelative=1\n");
    auto file = dir / "p/sessionstore-backups/recovery.jsonlz4";
    auto aside = dir / "p/aside.jsonlz4";
    writeFile(file, mozLz4(session({{"Page", "http://page.example/"}})));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            boost::system::error_code ec;
            if (i % 2)
                fs::rename(aside, file, ec);
            else
                fs::rename(file, aside, ec);
        }
    });
    FirefoxSessionReader reader(dir.path());
    for (int i = 0; i < 2000 && !HasFailure(); ++i) {
        std::string title = "Page";
        std::string url;
        EXPECT_NO_THROW(url = reader.FindUrl(title));
        EXPECT_TRUE(url.empty() || url == "http://page.example/") << url;
    }
    stop = true;
    writer.join();
    boost::system::error_code ec;
    fs::rename(aside, file, ec);
    std::string title = "Page";
    fs::last_write_time(file, std::time(nullptr) + 10); // a new write: read again
    EXPECT_EQ(reader.FindUrl(title), "http://page.example/");
}

TEST_F(FirefoxSessionTest, DamagedFilesGiveNoTitlesAndALogLine)
{
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    std::string json = session({{"Page", "http://x.example/"}});
    std::string tooLarge = mozLz4(json);
    tooLarge[11] = char(0x7f); // declares about 2 GiB
    std::string truncated = mozLz4(json);
    truncated.resize(truncated.size() - 5);
    Case cases[] = {
        {"short", std::string("mozLz40\0\1\0\0", 11), "Short file : "},
        {"signature", "mozLz41" + std::string(20, 'x'), "Bad signature: 109,111,122,76,122,52,49,120"},
        {"emptyBlock", std::string("mozLz40\0\5\0\0\0", 12), "Expected decompressed size: 5 but got: "},
        {"declaredTooMuch", mozLz4(json, 10), "Expected decompressed size: "},
        {"truncatedBlock", truncated, "Expected decompressed size: "},
        {"hugeDeclaredSize", tooLarge, "Unable to load Firefox session data from : "},
        {"badJson", mozLz4("{\"windows\": [ oops"), "Unable to load Firefox session data from : "},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture::clear();
        auto file = dir / (std::string(c.name) + ".jsonlz4");
        writeFile(file, c.content);
        EXPECT_TRUE(FirefoxSessionReader::ReadSessionFile(file).empty()) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name << ": expected " << c.message;
    }
    writeFile(dir / "profiles.ini", "[broken\n");
    FirefoxSessionReader reader(dir.path());
    std::string title = "Page";
    EXPECT_EQ(reader.FindUrl(title), "");
    EXPECT_TRUE(logged("Unable to load Firefox profile"));
}

// The bound on a declared size refuses no real session: one that LZ4 packs near its 255:1 limit still reads.
TEST_F(FirefoxSessionTest, ASessionCompressedNearTheLz4LimitIsRead)
{
    const std::string title(4 << 20, 'a');
    const std::string json = session({{title, "http://run.example/"}});
    const std::string file = mozLz4(json);
    EXPECT_GT(double(json.size()) / double(file.size() - 12), 250.0);
    writeFile(dir / "run.jsonlz4", file);
    const auto entries = FirefoxSessionReader::ReadSessionFile(dir / "run.jsonlz4");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first.size(), title.size());
    EXPECT_EQ(entries.begin()->second, "http://run.example/");
}

// Session files another program may have written: nested beyond any session, more values than any session,
// larger than any session. Each is refused before it is parsed or read, whichever path reads it.
TEST_F(FirefoxSessionTest, HostileFilesAreRefusedBeforeTheyAreParsed)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string deepObjects;
    for (int i = 0; i < 50000; ++i) deepObjects += R"({"a":)";
    deepObjects += "1" + std::string(50000, '}');
    std::string tiny = mozLz4(session({{"Page", "http://x.example/"}}));
    tiny.replace(8, 4, std::string("\0\0\0\4", 4)); // declares 64 MiB in under 100 bytes
    std::string many = "[";
    for (size_t i = 0; i <= FirefoxSessionReader::MaxJsonValues; ++i) many += "0,";
    many += "0]";
    struct Case {
        const char* file;
        std::string content;
        uint64_t size; // made sparse to this size when not 0
        const char* message;
    } cases[] = {
        {"deep.jsonlz4", mozLz4(deep), 0, "nested deeper than 256 levels"},
        {"deep.js", deep, 0, "nested deeper than 256 levels"},
        {"deepObjects.js", deepObjects, 0, "nested deeper than 256 levels"},
        {"many.jsonlz4", mozLz4(many), 0, "values in the document"},
        {"tiny.jsonlz4", tiny, 0, "bytes of block can expand to"},
        {"larger.js", "", FirefoxSessionReader::MaxDecompressedSize + 1ull, "larger than any session accepted"},
        // The whole file was read (and its size cast to int) before any check.
        {"huge.jsonlz4", mozLz4(session({{"Page", "http://x.example/"}})), 3ull << 30,
         "larger than any session accepted"},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture::clear();
        writeFile(dir / c.file, c.content);
        if (c.size) fs::resize_file(dir / c.file, c.size);
        EXPECT_TRUE(FirefoxSessionReader::ReadSessionFile(dir / c.file).empty()) << c.file;
        EXPECT_TRUE(logged("Unable to load Firefox session data from : ")) << c.file;
        EXPECT_EQ(testing_support::LogCapture::countExceptionsContaining(c.message), 1) << c.file << ": " << c.message;
    }

    // A FIFO in a session file's place is a read error, never a wait for a writer.
    {
        testing_support::Watchdog watchdog("a read of a FIFO", std::chrono::seconds(20));
        for (const char* name : {"fifo.js", "fifo.jsonlz4"}) {
            testing_support::LogCapture::clear();
            ASSERT_EQ(0, ::mkfifo((dir / name).c_str(), 0600)) << name;
            EXPECT_TRUE(FirefoxSessionReader::ReadSessionFile(dir / name).empty()) << name;
            EXPECT_TRUE(logged("Unable to load Firefox session data from : ")) << name;
        }
    }

    // Through the lookup: the deep file of one profile is a miss there, the other profile still answers.
    profiles("[Profile0]\nPath=a\nIsRelative=1\n[Profile1]\nPath=b\nIsRelative=1\n");
    writeFile(dir / "a/sessionstore-backups/recovery.jsonlz4", mozLz4(deep));
    writeFile(dir / "b/sessionstore.js", session({{"Page", "http://b.example/"}}));
    FirefoxSessionReader reader(dir.path());
    std::string title = "Page";
    EXPECT_EQ(reader.FindUrl(title), "http://b.example/");
}

TEST_F(FirefoxSessionTest, TitlesAndUrlsThatAreNotTextsAreAbsent)
{
    auto file = dir / "types.js";
    writeFile(file,
              R"({"windows":[{"tabs":[{"entries":[)"
              R"({"title":null,"url":"http://null-title.example/"},)"
              R"({"title":"False url","url":false},)"
              R"({"title":"Number url","url":12},)"
              R"({"title":true,"url":"http://true-title.example/"},)"
              R"({"title":"null","url":"http://text-null.example/"})"
              "]}]}]}");
    const auto urls = FirefoxSessionReader::ReadSessionFile(file);
    EXPECT_EQ(urls, (std::map<std::string, std::string>{{"null", "http://text-null.example/"}}));
}

} // namespace
