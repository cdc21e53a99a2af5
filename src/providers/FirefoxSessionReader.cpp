#include "providers/FirefoxSessionReader.h"

#include "core/FileIO.h"
#include "core/Log.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/json_parser/detail/read.hpp>
#include <boost/property_tree/ptree.hpp>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace {

// The property-tree JSON reader's own tree building, with bounds and typed leaves: a document nested deeper
// than MaxJsonDepth or holding more than MaxJsonValues values is refused before the (recursive) parser goes
// further, and values that are not strings (null, true, false, numbers) are kept as empty texts, so that a
// "url": null reads as no URL rather than as the text "null".
class SessionCallbacks : public pt::json_parser::detail::standard_callbacks<pt::ptree> {
    using Base = pt::json_parser::detail::standard_callbacks<pt::ptree>;

public:
    void on_null()
    {
        count();
        Base::on_null();
        current_value().clear();
    }
    void on_boolean(bool b)
    {
        count();
        Base::on_boolean(b);
        current_value().clear();
    }
    template <typename Range>
    void on_number(Range units)
    {
        count();
        Base::on_number(units);
        current_value().clear();
    }
    void on_begin_number()
    {
        count();
        Base::on_begin_number();
    }
    void on_digit(char) {}
    void on_begin_string()
    {
        Base::on_begin_string();
        if (!is_key()) count();
    }
    void on_begin_array()
    {
        enter();
        Base::on_begin_array();
    }
    void on_end_array()
    {
        --depth;
        Base::on_end_array();
    }
    void on_begin_object()
    {
        enter();
        Base::on_begin_object();
    }
    void on_end_object()
    {
        --depth;
        Base::on_end_object();
    }

private:
    void count()
    {
        if (++values > FirefoxSessionReader::MaxJsonValues)
            throw std::length_error("more than " + std::to_string(FirefoxSessionReader::MaxJsonValues) +
                                    " values in the document");
    }
    void enter()
    {
        count();
        if (++depth > FirefoxSessionReader::MaxJsonDepth)
            throw std::length_error("document nested deeper than " +
                                    std::to_string(FirefoxSessionReader::MaxJsonDepth) + " levels");
    }

    int depth = 0;
    size_t values = 0;
};

void readSessionJson(const std::string& text, const fs::path& path, pt::ptree& tree)
{
    SessionCallbacks callbacks;
    pt::json_parser::detail::utf8_utf8_encoding encoding;
    pt::json_parser::detail::read_json_internal(text.begin(), text.end(), encoding, callbacks, path.string());
    tree.swap(callbacks.output());
}

fs::path FindSessionFile(const fs::path& profile)
{
    for (const auto& candidate : {profile / "sessionstore-backups" / "recovery.jsonlz4",
                                  profile / "sessionstore-backups" / "recovery.js", profile / "sessionstore.js"}) {
        boost::system::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return {};
}

std::list<fs::path> FindFirefoxSessionFiles(const fs::path& root)
{
    std::list<fs::path> files;
    auto ini = root / "profiles.ini";
    boost::system::error_code ec;
    if (!fs::exists(ini, ec)) return files;
    pt::ptree profiles;
    try {
        pt::read_ini(ini.string(), profiles);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to load Firefox profile");
        return files;
    }
    profiles.erase("General");
    for (const auto& [name, section] : profiles) {
        auto path = section.get_optional<std::string>("Path");
        if (!path) continue;
        bool relative = section.get<bool>("IsRelative", false);
        auto file = FindSessionFile(relative ? root / *path : fs::path(*path));
        if (!file.empty()) files.push_back(file);
    }
    return files;
}

// A regular file only, read whole and bounded: a FIFO in a session file's place is never waited on.
std::string readBounded(const fs::path& path, uint64_t limit)
{
    std::string content;
    if (const std::error_code error = Kestrion::File::ReadWholeFile(path, content, limit)) {
        if (error == std::errc::file_too_large) throw std::length_error("file larger than any session accepted");
        throw std::system_error(error, "cannot read the file");
    }
    return content;
}

void ReadComplressedJson(const fs::path& path, pt::ptree& tree)
{
    try {
        // No block larger than this decompresses to at most the largest session accepted.
        static const std::streamoff largestFile =
            12 + LZ4_compressBound(int(FirefoxSessionReader::MaxDecompressedSize));
        const std::string data = readBounded(path, uint64_t(largestFile));
        const auto size = static_cast<std::streamoff>(data.size());
        if (size <= 11) {
            LOG_INFO("Short file : " << path);
            return;
        }
        LOG_DEBUG("Fetch data");
        static const char signature[8] = {'m', 'o', 'z', 'L', 'z', '4', '0', '\0'};
        if (std::memcmp(data.data(), signature, 8) != 0) {
            std::ostringstream bytes;
            for (int i = 0; i < 8; ++i) bytes << (i ? "," : "") << int(static_cast<signed char>(data[i]));
            LOG_INFO("Bad signature: " << bytes.str());
            return;
        }
        uint32_t declared = uint32_t(uint8_t(data[8])) | uint32_t(uint8_t(data[9])) << 8 |
            uint32_t(uint8_t(data[10])) << 16 | uint32_t(uint8_t(data[11])) << 24;
        if (declared > FirefoxSessionReader::MaxDecompressedSize)
            throw std::length_error("declared size " + std::to_string(declared) + " is over the limit");
        // An LZ4 block expands each of its bytes 255 times at most: a larger declared size is no real session.
        const uint64_t expandable = 255ull * uint64_t(size - 12) + 64;
        if (declared > expandable)
            throw std::length_error("declared size " + std::to_string(declared) + " is more than its " +
                                    std::to_string(size - 12) + " bytes of block can expand to");
        std::vector<char> json(declared);
        int produced = LZ4_decompress_safe(data.data() + 12, json.data(), int(size - 12), int(declared));
        if (produced < 0 || uint32_t(produced) != declared) {
            LOG_ERROR("Expected decompressed size: " << declared << " but got: " << produced << " for file: " << path);
            return;
        }
        readSessionJson(std::string(json.data(), json.size()), path, tree);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to load Firefox session data from : " << path);
    }
}

// The modification time, or nullopt when the file vanished meanwhile.
std::optional<std::time_t> modificationTime(const fs::path& path)
{
    boost::system::error_code ec;
    auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

} // namespace

bool TrimTitleSuffix(std::string& title, const std::string& suffix)
{
    if (title.size() < suffix.size() || title.compare(title.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t n = title.size() - suffix.size();
    if (n <= 2) return false;
    if (title[n - 1] != ' ' || title[n - 2] == ' ') return false;
    for (size_t k = n - 2; k-- > 0;) {
        if (title[k] == ' ') {
            title.resize(k);
            return true;
        }
    }
    return false;
}

FirefoxSessionReader::FirefoxSessionReader(fs::path root_) : root(std::move(root_)) {}

std::map<std::string, std::string> FirefoxSessionReader::ReadSessionFile(const fs::path& path)
{
    std::map<std::string, std::string> urls;
    try {
        pt::ptree tree;
        if (path.extension() == ".jsonlz4") {
            ReadComplressedJson(path, tree);
        } else {
            readSessionJson(readBounded(path, MaxDecompressedSize), path, tree);
        }
        static const pt::ptree none;
        for (const auto& window : tree.get_child("windows", none))
            for (const auto& tab : window.second.get_child("tabs", none))
                for (const auto& entry : tab.second.get_child("entries", none)) {
                    auto title = entry.second.get<std::string>("title", "");
                    auto url = entry.second.get<std::string>("url", "");
                    if (!title.empty() && !url.empty()) urls.emplace(title, url);
                }
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to load Firefox session data from : " << path);
        return {};
    } catch (...) {
        LOG_ERROR("Something really bad happened!!!");
    }
    return urls;
}

void FirefoxSessionReader::refresh()
{
    auto files = FindFirefoxSessionFiles(root);
    cache.remove_if(
        [&](const SessionFile& entry) { return std::find(files.begin(), files.end(), entry.path) == files.end(); });
    for (const auto& path : files) {
        auto time = modificationTime(path);
        auto entry = std::find_if(cache.begin(), cache.end(), [&](const SessionFile& e) { return e.path == path; });
        if (!time) {
            // Vanished since the listing: a miss for now, found again once it is back.
            if (entry != cache.end()) cache.erase(entry);
            continue;
        }
        if (entry == cache.end()) {
            cache.push_back(SessionFile{path, *time, {}, true});
        } else {
            if (entry->lastWrite != *time) entry->dirty = true;
            entry->lastWrite = *time;
        }
    }
    // std::list::sort is stable
    cache.sort([](const SessionFile& a, const SessionFile& b) { return a.lastWrite > b.lastWrite; });
}

std::string FirefoxSessionReader::FindUrl(std::string& title)
{
    refresh();
    TrimTitleSuffix(title, "Mozilla Firefox");
    for (auto& entry : cache) {
        if (entry.dirty) {
            entry.urls = ReadSessionFile(entry.path);
            entry.dirty = false;
        }
        auto it = entry.urls.find(title);
        if (it != entry.urls.end() && !it->second.empty()) return it->second;
    }
    return {};
}
