// The disks a power cut can leave behind a workload. While it lives, the recorder keeps every write, flush, rename,
// removal and new folder below a folder (through the interposed calls of SyscallFaults.cpp) and the workload's
// own marks between them. From that record it builds each disk a cut after any call could leave, under the strict
// rule: only flushed data survives (unflushed data of a file is dropped whole, kept as a prefix, or kept whole),
// and a rename, a removal or a new folder is undone until the folder holding it is flushed.
#pragma once
#include "SyscallFaults.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace storage_testing {

class PowerCutRecorder : public CallRecorder {
public:
    // Starts recording below the folder (made the fault folder); what it holds now counts as on disk.
    explicit PowerCutRecorder(const boost::filesystem::path& folder);
    ~PowerCutRecorder() override;
    PowerCutRecorder(const PowerCutRecorder&) = delete;
    PowerCutRecorder& operator=(const PowerCutRecorder&) = delete;

    // A point of the workload between its calls ("add 3", "popped 3"), for the invariants.
    void mark(const std::string& what);
    // The same, where a cut may come too: the disks of the calls before it are also those of a cut right after it.
    void cutPoint(const std::string& what);
    // Ends the recording (the destructor does too).
    void stop();

    struct Disk {
        std::size_t cut = 0; // the number of calls done before the cut
        std::vector<std::string> marks; // the workload's marks before the cut
        std::map<std::string, std::string> files; // relative path -> content
        std::vector<std::string> folders; // relative paths
    };
    // Every disk a cut could leave, in the order of the cuts.
    std::vector<Disk> disks() const;
    // Every disk a kill of the process after a call could leave, in the order of the calls: what the calls wrote,
    // flushed or not (the system keeps it).
    std::vector<Disk> killDisks() const;
    // Replaces what the folder holds by the disk.
    void restore(const Disk& disk) const;

    void wrote(int fd) override;
    void synced(int fd) override;
    void renamed(unsigned long inode, const char* from, const char* to) override;
    void removed(unsigned long inode, const char* path) override;
    void madeFolder(const char* path) override;

    // A file or folder, by an id of its own: the file system hands a freed inode number to a new file.
    struct Node {
        unsigned long inode = 0;
        bool folder = false;
        std::string content, flushed; // a file's
        std::map<std::string, unsigned long> entries, flushedEntries; // a folder's
    };
    using Model = std::map<unsigned long, Node>;

private:
    Node& nodeAt(const std::string& path, unsigned long inode, bool folder);
    unsigned long idOf(unsigned long inode, bool& created);
    // The node the name held left the live file system (it may still be on disk).
    void unlinked(unsigned long id);
    void snapshot();
    // The disk after the cut-th call: as written, or as flushed (then the unflushed files, when asked for).
    Disk diskAt(std::size_t cut, bool written, std::vector<std::pair<std::string, unsigned long>>* unflushed) const;

    boost::filesystem::path folder_;
    unsigned long root_ = 0;
    mutable std::mutex mutex_;
    Model model_; // by node id
    std::map<unsigned long, unsigned long> live_; // inode -> node id, for the names the file system holds now
    unsigned long nextId_ = 1;
    std::vector<std::string> marks_;
    struct Step {
        Model model;
        std::size_t marks;
    };
    std::vector<Step> steps_;
    bool recording_ = false;
};

} // namespace storage_testing
