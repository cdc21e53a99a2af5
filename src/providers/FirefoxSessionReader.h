// Finds the URL of a Firefox page by its title in the session-store files of the user's Firefox profiles
// ("mozLz40" or plain JSON). Read only; a file is parsed again only after its modification time changed.
// Not thread-safe: one call at a time.
#pragma once
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>

class FirefoxSessionReader {
public:
    struct SessionFile {
        boost::filesystem::path path;
        std::time_t lastWrite = 0;
        std::map<std::string, std::string> urls; // title -> URL
        bool dirty = true;
    };

    // root: the Firefox folder holding "profiles.ini".
    explicit FirefoxSessionReader(boost::filesystem::path root);

    // The URL of a page with that title, or "". Removes a trailing " - Mozilla Firefox" from the title in place.
    std::string FindUrl(std::string& title);

    // The titles and URLs of one session file; empty on any failure.
    static std::map<std::string, std::string> ReadSessionFile(const boost::filesystem::path& path);

    // Largest session accepted (the decompressed content of a "mozLz40" file, or a plain JSON file).
    static constexpr uint32_t MaxDecompressedSize = 64u * 1024 * 1024;
    // Deepest nesting and most values (objects, arrays, strings, numbers, literals) of a session document;
    // Firefox's own stay far below both.
    static constexpr int MaxJsonDepth = 256;
    static constexpr size_t MaxJsonValues = 1'000'000;

    const std::list<SessionFile>& sessionFiles() const { return cache; }

private:
    void refresh();

    std::list<SessionFile> cache;
    boost::filesystem::path root;
};

// Removes "<blank><separator><blank>" + suffix from the end of the title; false (title unchanged) when the
// title does not end that way.
bool TrimTitleSuffix(std::string& title, const std::string& suffix);
