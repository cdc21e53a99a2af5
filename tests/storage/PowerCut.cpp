#include "PowerCut.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fs = boost::filesystem;

namespace storage_testing {
namespace {

unsigned long inodeAt(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned long>(info.st_ino) : 0;
}

std::string contentAt(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fdPath(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The unflushed part of a file cut in half: a prefix of what was written since the last flush.
std::string prefixOf(const PowerCutRecorder::Node& node)
{
    const std::string& now = node.content;
    if (now.compare(0, node.flushed.size(), node.flushed) == 0)
        return now.substr(0, node.flushed.size() + (now.size() - node.flushed.size()) / 2);
    return now.substr(0, now.size() / 2);
}

} // namespace

PowerCutRecorder::PowerCutRecorder(const fs::path& folder) : folder_(fs::absolute(folder))
{
    faultFolder = folder_.string();
    bool created = false;
    root_ = idOf(inodeAt(folder_.string()), created);
    model_[root_].folder = true;
    // What is there now is on disk.
    std::vector<std::pair<fs::path, unsigned long>> pending{{folder_, root_}};
    while (!pending.empty()) {
        const auto [at, inode] = pending.back();
        pending.pop_back();
        for (const fs::directory_entry& entry : fs::directory_iterator(at)) {
            const unsigned long child = idOf(inodeAt(entry.path().string()), created);
            Node& node = model_[child];
            node.folder = fs::is_directory(entry.symlink_status());
            if (node.folder)
                pending.emplace_back(entry.path(), child);
            else
                node.content = node.flushed = contentAt(entry.path().string());
            Node& parent = model_[inode];
            parent.entries[entry.path().filename().string()] = child;
            parent.flushedEntries[entry.path().filename().string()] = child;
        }
    }
    snapshot();
    recording_ = true;
    callRecorder = this;
}

PowerCutRecorder::~PowerCutRecorder() { stop(); }

void PowerCutRecorder::stop()
{
    if (callRecorder.load() == this) callRecorder = nullptr;
    std::lock_guard lock(mutex_);
    recording_ = false;
}

void PowerCutRecorder::mark(const std::string& what)
{
    std::lock_guard lock(mutex_);
    marks_.push_back(what);
}

void PowerCutRecorder::cutPoint(const std::string& what)
{
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    marks_.push_back(what);
    snapshot();
}

void PowerCutRecorder::snapshot() { steps_.push_back(Step{model_, marks_.size()}); }

unsigned long PowerCutRecorder::idOf(unsigned long inode, bool& created)
{
    const auto found = live_.find(inode);
    created = found == live_.end();
    if (!created) return found->second;
    const unsigned long id = nextId_++;
    live_[inode] = id;
    model_[id].inode = inode;
    return id;
}

void PowerCutRecorder::unlinked(unsigned long id)
{
    const auto found = model_.find(id);
    if (found == model_.end()) return;
    const auto live = live_.find(found->second.inode);
    if (live != live_.end() && live->second == id) live_.erase(live);
}

PowerCutRecorder::Node& PowerCutRecorder::nodeAt(const std::string& path, unsigned long inode, bool folder)
{
    if (fs::path(path) == folder_) return model_[root_];
    bool created = false;
    const unsigned long id = idOf(inode, created);
    if (created) {
        Node& node = model_[id];
        node.folder = folder;
        if (!folder) node.content = contentAt(path);
        const fs::path parentPath = fs::path(path).parent_path();
        Node& parent = nodeAt(parentPath.string(), inodeAt(parentPath.string()), true);
        parent.entries[fs::path(path).filename().string()] = id;
    }
    return model_[id];
}

void PowerCutRecorder::wrote(int fd)
{
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    Node& node = nodeAt(fdPath(fd), static_cast<unsigned long>(info.st_ino), false);
    node.content = contentAt("/proc/self/fd/" + std::to_string(fd));
    snapshot();
}

void PowerCutRecorder::synced(int fd)
{
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    const bool folder = S_ISDIR(info.st_mode);
    Node& node = nodeAt(fdPath(fd), static_cast<unsigned long>(info.st_ino), folder);
    if (folder) {
        node.flushedEntries = node.entries;
    } else {
        node.content = contentAt("/proc/self/fd/" + std::to_string(fd));
        node.flushed = node.content;
    }
    snapshot();
}

void PowerCutRecorder::renamed(unsigned long inode, const char* from, const char* to)
{
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    const fs::path source(from), target(to);
    Node& oldParent = nodeAt(source.parent_path().string(), inodeAt(source.parent_path().string()), true);
    oldParent.entries.erase(source.filename().string());
    bool created = false;
    const unsigned long id = idOf(inode, created);
    if (created) { // never written: an empty file, or a folder
        Node& node = model_[id];
        node.folder = fs::is_directory(to);
        if (!node.folder) node.content = contentAt(to);
    }
    Node& newParent = nodeAt(target.parent_path().string(), inodeAt(target.parent_path().string()), true);
    const auto replaced = newParent.entries.find(target.filename().string());
    if (replaced != newParent.entries.end() && replaced->second != id) unlinked(replaced->second);
    newParent.entries[target.filename().string()] = id;
    snapshot();
}

void PowerCutRecorder::removed(unsigned long, const char* path)
{
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    const fs::path file(path);
    Node& parent = nodeAt(file.parent_path().string(), inodeAt(file.parent_path().string()), true);
    const auto found = parent.entries.find(file.filename().string());
    if (found == parent.entries.end()) return;
    const unsigned long id = found->second;
    parent.entries.erase(found);
    unlinked(id);
    snapshot();
}

void PowerCutRecorder::madeFolder(const char* path)
{
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    nodeAt(path, inodeAt(path), true);
    snapshot();
}

PowerCutRecorder::Disk PowerCutRecorder::diskAt(std::size_t cut, bool written,
                                                std::vector<std::pair<std::string, unsigned long>>* unflushed) const
{
    const Model& model = steps_[cut].model;
    Disk disk;
    disk.cut = cut;
    disk.marks.assign(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(steps_[cut].marks));
    std::vector<std::pair<std::string, unsigned long>> pending{{"", root_}};
    std::set<unsigned long> seen;
    while (!pending.empty()) {
        const auto [at, inode] = pending.back();
        pending.pop_back();
        if (!seen.insert(inode).second) continue;
        const Node& folder = model.at(inode);
        for (const auto& [name, child] : written ? folder.entries : folder.flushedEntries) {
            const auto found = model.find(child);
            if (found == model.end()) continue;
            const std::string path = at.empty() ? name : at + "/" + name;
            const Node& node = found->second;
            if (node.folder) {
                disk.folders.push_back(path);
                pending.emplace_back(path, child);
            } else {
                disk.files[path] = written ? node.content : node.flushed;
                if (unflushed && node.content != node.flushed) unflushed->emplace_back(path, child);
            }
        }
    }
    return disk;
}

std::vector<PowerCutRecorder::Disk> PowerCutRecorder::disks() const
{
    std::lock_guard lock(mutex_);
    std::vector<Disk> out;
    for (std::size_t cut = 0; cut < steps_.size(); ++cut) {
        // Only the flushed entries lead anywhere; each file as flushed, then each unflushed one cut or whole.
        std::vector<std::pair<std::string, unsigned long>> unflushed;
        const Disk base = diskAt(cut, false, &unflushed);
        out.push_back(base);
        for (const auto& [path, inode] : unflushed) {
            const Node& node = steps_[cut].model.at(inode);
            for (const std::string& content : {prefixOf(node), node.content}) {
                if (content == node.flushed) continue;
                Disk variant = base;
                variant.files[path] = content;
                out.push_back(std::move(variant));
            }
        }
    }
    return out;
}

std::vector<PowerCutRecorder::Disk> PowerCutRecorder::killDisks() const
{
    std::lock_guard lock(mutex_);
    std::vector<Disk> out;
    for (std::size_t cut = 0; cut < steps_.size(); ++cut) out.push_back(diskAt(cut, true, nullptr));
    return out;
}

void PowerCutRecorder::restore(const Disk& disk) const
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    for (const std::string& path : disk.folders) fs::create_directories(folder_ / path);
    for (const auto& [path, content] : disk.files) {
        std::ofstream out((folder_ / path).string(), std::ios::binary);
        out << content;
    }
}

} // namespace storage_testing
