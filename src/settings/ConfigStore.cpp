#include "settings/ConfigStore.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/FileIO.h"
#include "core/Log.h"
#include "model/JsonWriter.h"
#include "platform/Platform.h"
#include "settings/Configuration.h"
#include "settings/SystemConfigStore.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

namespace Kestrion::Configuration {

namespace {

ConfigStore::LegacySource& legacySource()
{
    static ConfigStore::LegacySource source;
    return source;
}

ptree legacyConfig()
{
    if (legacySource()) return legacySource()();
    if (Platform::Exists()) return Platform::Instance().GetLegacyConfig();
    return ptree();
}

const char* const kSections[] = {"account", "client"};

fs::path sibling(const fs::path& file, const char* suffix) { return fs::path(file.string() + suffix); }

// A name beside the file for a copy kept aside: the suffix, or the suffix and a number when earlier copies exist
// (up to nine; then the last is reused).
fs::path freeSibling(const fs::path& file, const char* suffix)
{
    fs::path path = sibling(file, suffix);
    boost::system::error_code error;
    for (int n = 1; n <= 9 && fs::exists(path, error); ++n)
        path = fs::path(file.string() + suffix + "." + std::to_string(n));
    return path;
}

bool parsesAsJson(const std::string& content)
{
    try {
        std::istringstream stream(content);
        ptree tree;
        Utility::ReadJson(stream, tree);
        return true;
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
}

// A save interrupted before its rename leaves "settings.json.new". A whole one is the newer content and replaces
// the file; an incomplete one beside an existing file is kept aside, never promoted over good content.
void promoteLeftover(const fs::path& file)
{
    std::error_code error;
    switch (File::PromoteLeftover(file, &parsesAsJson, error)) {
    case File::Leftover::None: return;
    case File::Leftover::Promoted:
        LOG_INFO("Settings of an interrupted save promoted to " << file);
        if (error) LOG_ERROR("Unable to flush the folder of " << file << ": " << error.message());
        return;
    case File::Leftover::Failed:
        LOG_ERROR("Unable to promote the settings of an interrupted save: " << error.message());
        return;
    case File::Leftover::Refused: break;
    }
    boost::system::error_code ec;
    const fs::path temp = File::LeftoverPath(file);
    if (!fs::exists(file, ec)) { // nothing better on disk: the reader recovers what it can of it
        fs::rename(temp, file, ec);
        if (!ec) LOG_INFO("Settings of an interrupted save promoted to " << file);
        return;
    }
    const fs::path aside = freeSibling(file, ".new.corrupt");
    fs::rename(temp, aside, ec);
    LOG_ERROR("Incomplete settings of an interrupted save kept aside as " << aside);
}

// Saves killed before their rename leave their temporaries beside the file; nothing else collects them.
void removeStaleTemporaries(const fs::path& file)
{
    std::error_code error;
    if (const size_t removed = File::RemoveStaleTemporaries(file, error))
        LOG_INFO("Removed " << removed << " temporary files of interrupted saves of " << file);
    if (error)
        LOG_ERROR("Unable to remove the temporary files of interrupted saves of " << file << ": " << error.message());
}

// Builds a tree from JSON events the way the property tree's reader does (every scalar as text) and keeps what was
// complete when the text breaks off or goes wrong.
class SalvageHandler : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit SalvageHandler(ptree& root) { stack_.push_back({&root, false}); }
    size_t leaves() const { return leaves_; }

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    bool string(string_t& value) override { return scalar(value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& value) override
    {
        key_ = value;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        ptree* node;
        bool array;
    };
    ptree& add(const std::string& data)
    {
        Level& top = stack_.back();
        auto& child = top.node->push_back({top.array ? std::string() : key_, ptree(data)})->second;
        key_.clear();
        return child;
    }
    bool scalar(const std::string& data)
    {
        if (!started_) return false; // the root must be an object
        add(data);
        ++leaves_;
        return true;
    }
    bool open(bool array)
    {
        if (!started_) { // the root object itself
            started_ = true;
            return !array;
        }
        if (stack_.size() >= Utility::kMaxJsonDepth) return false; // what is deeper is lost, the stack is not
        stack_.push_back({&add(std::string()), array});
        return true;
    }
    bool close()
    {
        if (stack_.size() > 1) stack_.pop_back();
        return true;
    }

    std::vector<Level> stack_;
    std::string key_;
    size_t leaves_ = 0;
    bool started_ = false;
};

size_t salvageJson(const std::string& content, ptree& tree)
{
    SalvageHandler handler(tree);
    try {
        nlohmann::json::sax_parse(content, &handler);
    } catch (const std::exception&) {
    }
    return handler.leaves();
}

} // namespace

ConfigStore::ConfigStore() = default;
ConfigStore::~ConfigStore() = default;

ConfigStore& ConfigStore::Instance()
{
    static ConfigStore store;
    return store;
}

void ConfigStore::SetLegacySource(LegacySource source) { legacySource() = std::move(source); }

void ConfigStore::CheckLoaded() const
{
    if (!loaded_.load()) BOOST_THROW_EXCEPTION(Exception::ConfigurationNotLoadedError());
}

void ConfigStore::LoadSystemValues()
{
    ptree tree;
    for (const auto& [key, entry] : SystemConfigStore::Instance().GetValues()) {
        tree.put(key + ".value", entry.value);
        tree.put(key + ".fixed", entry.fixed);
    }
    system_.swap(tree);
}

void ConfigStore::SetFilePath(const fs::path& file)
{
    Kestrion::LockGuard lock(mutex_);
    file_ = file;
}

fs::path ConfigStore::FilePath() const
{
    Kestrion::LockGuard lock(mutex_);
    return file_;
}

void ConfigStore::Erase(const std::string& key)
{
    CheckLoaded();
    Kestrion::LockGuard lock(mutex_);
    auto dot = key.rfind('.');
    if (dot == std::string::npos) {
        user_.erase(key);
        recordBlockedChange([key](ptree& tree) { tree.erase(key); });
        return;
    }
    if (auto parent = user_.get_child_optional(key.substr(0, dot))) parent->erase(key.substr(dot + 1));
    recordBlockedChange([key](ptree& tree) {
        auto dot = key.rfind('.');
        if (auto parent = tree.get_child_optional(key.substr(0, dot))) parent->erase(key.substr(dot + 1));
    });
}

bool ConfigStore::Contains(const std::string& key) const
{
    CheckLoaded();
    Kestrion::LockGuard lock(mutex_);
    return system_.get_child_optional(key + ".value") || user_.get_child_optional(key);
}

ptree ConfigStore::GetChild(const std::string& key, const ptree& defaultTree) const
{
    CheckLoaded();
    Kestrion::LockGuard lock(mutex_);
    auto child = user_.get_child_optional(key);
    return child ? *child : defaultTree;
}

void ConfigStore::setDefaults()
{
    user_.put("screen.max_width", 1280);
    user_.put("screen.max_height", 1280);
    user_.put("screen.quality", 90u);
    user_.put("activity.report_interval", 600);
    user_.put("activity.idle_timeout", 300);
    user_.put("activity.resume_threshold.keep", boost::posix_time::hours(6));
    user_.put("activity.resume_threshold.discard", boost::posix_time::hours(6));
    user_.put("offline.max_days", 5);
    if (!user_.get_optional<bool>("client.widget.visible")) {
        if (auto node = user_.get_child_optional("client.widget.visible"))
            LOG_ERROR("Setting client.widget.visible is not a boolean (\"" << node->data() << "\"); using true");
        user_.put("client.widget.visible", true);
    }
}

ConfigStore::FileState ConfigStore::readFile(ptree& tree)
{
    removeStaleTemporaries(file_);
    promoteLeftover(file_);
    std::string content;
    int error = File::ReadWholeFile(file_, content).value();
    if (error == ENOENT) return FileState::Missing;
    if (error != 0) {
        // Locked or unreadable: what is on disk stays as it is, and this run does not overwrite it.
        LOG_ERROR("Unable to read settings file " << file_ << " (" << std::strerror(error)
                                                  << "); using built-in values and leaving the file untouched");
        return FileState::Unreadable;
    }
    // The file may hold the API token: a file left readable by others by an older version is made owner-only.
    struct stat st;
    if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && ::chmod(file_.c_str(), 0600) == 0)
        LOG_INFO("Settings file made readable by its owner only");
    try {
        std::istringstream stream(content);
        Utility::ReadJson(stream, tree); // refuses a hostile depth before the recursive parse
        return FileState::Read;
    } catch (const boost::property_tree::json_parser_error& e) {
        LOG_ERROR_EX(e, "Corrupted settings file. Resetting to defaults.");
    }
    // Damaged: its content goes aside first, so that rewriting the file loses nothing that was on disk.
    tree = ptree();
    const fs::path copy = freeSibling(file_, ".corrupt");
    if (File::WriteOwnerOnly(copy, content)) {
        LOG_ERROR("Unable to keep a copy of the damaged settings file; leaving it untouched");
        return FileState::Unreadable;
    }
    const size_t recovered = salvageJson(content, tree);
    LOG_ERROR("Damaged settings file kept as " << copy << "; recovered " << recovered << " values from it");
    return FileState::Damaged;
}

bool ConfigStore::loadUnlocked()
{
    user_.clear();
    ptree file;
    FileState state = FileState::Missing;
    if (file_.empty())
        LOG_ERROR("No settings file set; using built-in values");
    else
        state = readFile(file);
    saveBlocked_ = file_.empty() || state == FileState::Unreadable;

    bool save = false;
    const int version = file.get<int>("version", 0);
    if (version == 0 && (state == FileState::Missing || state == FileState::Read)) {
        LOG_DEBUG("Configuration version 0 detected. Upgrading");
        // The upgrade rewrites the file in the current form; the older file is kept beside it.
        if (state == FileState::Read) {
            std::string content;
            const fs::path copy = freeSibling(file_, ".old");
            if (!File::ReadWholeFile(file_, content) && !File::WriteOwnerOnly(copy, content))
                LOG_INFO("Settings of an older version kept as " << copy);
            else
                saveBlocked_ = true;
        }
        Utility::MergePtree(legacyConfig(), user_);
        save = true;
    } else {
        // Any later version alike; of a damaged file, what could be recovered of its sections.
        for (const char* section : kSections) {
            auto child = file.get_child_optional(section);
            if (child && (!child->data().empty() || (!child->empty() && child->front().first.empty())))
                LOG_ERROR("Settings section \"" << section << "\" is not an object; kept as it is");
            user_.put_child(section, child ? *child : ptree());
        }
        save = state == FileState::Damaged;
    }
    setDefaults();
    return save && !saveBlocked_;
}

void ConfigStore::LoadConfig()
{
    bool save = false;
    {
        Kestrion::LockGuard lock(mutex_);
        blockedChanges_.clear();
        save = loadUnlocked();
        LOG_DEBUG("Loaded Config\n" << Utility::PtreeToInfo(user_));
        loaded_ = true;
    }
    if (save) SaveConfig();
}

void ConfigStore::retryBlockedRead()
{
    LOG_INFO("Reading settings file " << file_ << " again before saving");
    loadUnlocked();
    // The file's settings (or the built-in ones again), then every change made while it could not be read.
    for (const auto& change : blockedChanges_) change(user_);
    if (saveBlocked_) {
        LOG_ERROR("Settings file " << file_ << " could not be read; not overwriting it, changes kept in memory");
        BOOST_THROW_EXCEPTION(Exception::ConfigurationNotSavedError());
    }
    blockedChanges_.clear();
}

void ConfigStore::SaveConfig()
{
    LOG_DEBUG("Preparing configuration for save");
    Kestrion::LockGuard lock(mutex_);
    if (file_.empty()) {
        LOG_ERROR("No settings file set; settings not saved");
        return;
    }
    if (saveBlocked_) retryBlockedRead();
    ptree tree;
    tree.put("version", 2);
    for (const char* section : kSections) tree.put_child(section, user_.get_child(section, ptree()));
    LOG_DEBUG("Save Config\n" << Utility::PtreeToInfo(tree));
    EnsureValidJsonConfig(tree, std::string());
    try {
        json_parser::write_json(file_.string(), tree, std::locale(), true);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to save config. Retrying: ");
        Clock::SleepFor(boost::posix_time::milliseconds(100));
        json_parser::write_json(file_.string(), tree, std::locale(), true);
    }
}

void ConfigStore::recordBlockedChange(std::function<void(ptree&)> change)
{
    if (saveBlocked_) blockedChanges_.push_back(std::move(change));
}

void ConfigUpdate::Commit()
{
    const bool save = changes_ > 0 && !committed_;
    committed_ = true;
    if (save) store_->SaveConfig();
}

ConfigUpdate::~ConfigUpdate()
{
    if (changes_ == 0 || committed_) return;
    try {
        store_->SaveConfig();
    } catch (const std::exception& e) {
        // The changes stay in memory; the next successful save writes them.
        LOG_ERROR_EX(e, "Unable to save config; changes kept in memory");
    } catch (...) {
        LOG_ERROR("Unable to save config; changes kept in memory");
    }
}

ConfigUpdate& ConfigUpdate::Erase(const std::string& key)
{
    store_->Erase(key);
    ++changes_;
    return *this;
}

void EnsureValidJsonConfig(ptree& tree, const std::string& path)
{
    if (!tree.data().empty() && !tree.empty()) {
        // Values under secret keys never reach the log (the node's own key is not part of its rendering).
        const auto last = path.substr(path.rfind('.') == std::string::npos ? 0 : path.rfind('.') + 1);
        const bool secret = Utility::IsSecretKey(last);
        LOG_ERROR("Invalid Config: \n"
                  << path << ": \"" << (secret ? "<redacted>" : tree.data()) << "\"\n{\n"
                  << (secret ? std::string("<redacted>\n") : Utility::PtreeToInfo(tree)) << "}");
        tree.data().clear();
    }
    const std::string prefix = path.empty() ? std::string() : path + ".";
    for (auto& [key, child] : tree) EnsureValidJsonConfig(child, prefix + key);
}

} // namespace Kestrion::Configuration
