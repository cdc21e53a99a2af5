// File hives of the registry stand-in. Each hive is one JSON file "hive.json" in the hive's folder, replaced
// atomically (write "hive.json.new", flush to disk, rename over) under an flock on "hive.lock", so readers in
// other processes always see a whole file and concurrent writers never lose each other's changes. The cached
// tree is checked against the file's bytes at every call, so a change made by another process shows at once.
// The replace follows the shape of core's file seam (core/FileIO.h: lock, flushed temporary, rename, flushed
// folder, a leftover ".new" taken only when it parses and the hive file is gone); the stand-in sits below core
// and may not use it.
#include "compat/win32/internal/registry_hive.h"

#include "compat/win32/api/registry.h"
#include "compat/win32/internal/failure.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat::registry {

namespace {

constexpr const char* kHiveFile = "hive.json";
constexpr const char* kHiveNew = "hive.json.new";
constexpr const char* kHiveLock = "hive.lock";
constexpr const char* kFormat = "kestrion-registry-hive";

wchar_t foldChar(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

int compareNames(const std::wstring& a, const std::wstring& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = foldChar(a[i]), y = foldChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string hiveFolder(HiveId hive)
{
    if (hive == HiveId::LocalMachine) {
        std::string root = env("KESTRION_COMPAT_ROOT");
        return root.empty() ? std::string("/etc/kestrion/registry") : root + "/registry/HKLM";
    }
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = env("HOME");
        config = (home.empty() ? std::string("/tmp") : home) + "/.config";
    }
    const char* name = "HKCU";
    switch (hive) {
    case HiveId::ClassesRoot: name = "HKCR"; break;
    case HiveId::Users: name = "HKU"; break;
    case HiveId::CurrentConfig: name = "HKCC"; break;
    default: break;
    }
    return config + "/kestrion/registry/" + name;
}

mode_t fileMode(HiveId hive) { return hive == HiveId::LocalMachine ? 0644 : 0600; }
mode_t folderMode(HiveId hive) { return hive == HiveId::LocalMachine ? 0755 : 0700; }

LSTATUS statusFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOSPC:
    case EDQUOT: return ERROR_CANTWRITE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_CANTWRITE;
    }
}

// Write permission as an unprivileged user would be granted it. root passes every permission check, so for root
// a folder counts as writable only when some write bit is set: a read-only folder refuses root too.
bool writableFolder(const std::string& folder)
{
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The folder itself when it exists, else the nearest existing folder above it (which must let it be created).
bool writableOrCreatable(const std::string& folder)
{
    std::string current = folder;
    for (;;) {
        struct stat st;
        if (::stat(current.c_str(), &st) == 0) return writableFolder(current);
        auto slash = current.find_last_of('/');
        if (slash == std::string::npos) return false;
        current = slash == 0 ? std::string("/") : current.substr(0, slash);
    }
}

LSTATUS makeFolders(const std::string& folder, mode_t mode)
{
    std::string partial;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        partial = folder.substr(0, slash);
        start = slash + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return statusFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// Reads a whole file; ENOENT and other errors through the result.
int readWhole(const std::string& file, std::string& content)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    content.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

// --- serialisation ---------------------------------------------------------------------------------------

bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

std::string toHex(const std::vector<BYTE>& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (BYTE b : data) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

bool fromHex(const std::string& text, std::vector<BYTE>& data)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2) return false;
    data.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return true;
}

nlohmann::json valueToJson(const Value& value)
{
    nlohmann::json item;
    std::string name;
    wideToUtf8(value.name, name);
    item["name"] = name;
    item["type"] = value.type;
    if (isStringType(value.type) && value.data.size() % sizeof(WCHAR) == 0) {
        std::wstring wide(value.data.size() / sizeof(WCHAR), L'\0');
        std::copy(value.data.begin(), value.data.end(), reinterpret_cast<BYTE*>(wide.data()));
        std::string text;
        if (wideToUtf8(wide, text)) {
            item["text"] = text;
            return item;
        }
    }
    item["hex"] = toHex(value.data);
    return item;
}

nlohmann::json keyToJson(const Key& key)
{
    nlohmann::json node;
    std::string name;
    wideToUtf8(key.name, name);
    node["name"] = name;
    node["lastWrite"] = key.lastWrite;
    node["values"] = nlohmann::json::array();
    for (const auto& value : key.values) node["values"].push_back(valueToJson(value));
    node["keys"] = nlohmann::json::array();
    for (const auto& sub : key.subkeys) node["keys"].push_back(keyToJson(*sub));
    return node;
}

void keyFromJson(const nlohmann::json& node, Key& key)
{
    if (!utf8ToWide(node.at("name").get<std::string>(), key.name)) throw std::runtime_error("bad key name");
    key.lastWrite = node.value("lastWrite", uint64_t(0));
    for (const auto& item : node.at("values")) {
        Value value;
        if (!utf8ToWide(item.at("name").get<std::string>(), value.name)) throw std::runtime_error("bad value name");
        value.type = item.at("type").get<DWORD>();
        if (item.contains("text")) {
            std::wstring wide;
            if (!utf8ToWide(item["text"].get<std::string>(), wide)) throw std::runtime_error("bad text");
            auto bytes = reinterpret_cast<const BYTE*>(wide.data());
            value.data.assign(bytes, bytes + wide.size() * sizeof(WCHAR));
        } else if (!fromHex(item.at("hex").get<std::string>(), value.data)) {
            throw std::runtime_error("bad data");
        }
        key.values.push_back(std::move(value));
    }
    for (const auto& child : node.at("keys")) {
        auto sub = std::make_unique<Key>();
        keyFromJson(child, *sub);
        key.subkeys.push_back(std::move(sub));
    }
    std::sort(key.subkeys.begin(), key.subkeys.end(),
              [](const auto& a, const auto& b) { return compareNames(a->name, b->name) < 0; });
}

std::string serialise(const Key& root)
{
    nlohmann::json document;
    document["format"] = kFormat;
    document["version"] = 1;
    document["root"] = keyToJson(root);
    return document.dump(1) + "\n";
}

bool parse(const std::string& content, Key& root)
{
    try {
        auto document = nlohmann::json::parse(content);
        if (document.value("format", std::string()) != kFormat) return false;
        root = Key();
        keyFromJson(document.at("root"), root);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- the process-wide cache --------------------------------------------------------------------------------

struct HiveState {
    bool known = false; // content below matches the file as last read
    bool present = false;
    bool corrupt = false;
    std::string content;
    Key root;
};

struct Cache {
    std::mutex mutex; // serialises every registry call of this process
    std::map<std::string, HiveState> hives; // by folder
};

Cache& cache()
{
    static Cache* c = new Cache; // outlives static destructors that may still use the registry
    return *c;
}

void resetCache()
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.hives.clear();
}

const bool registered = (compat::registerReset(&resetCache), true);

// Brings the state in line with the file on disk. Caller holds the cache mutex.
LSTATUS refresh(const std::string& folder, HiveState& state)
{
    std::string content;
    int error = readWhole(folder + "/" + kHiveFile, content);
    if (error == ENOENT || error == ENOTDIR) {
        // A save interrupted between removing the old file and renaming the new one leaves only the new one;
        // it is whole when it parses, and the next change writes it back as the hive file.
        Key probe;
        if (readWhole(folder + "/" + kHiveNew, content) != 0 || !parse(content, probe)) {
            state = HiveState();
            state.known = true;
            return ERROR_SUCCESS;
        }
        error = 0;
    }
    if (error != 0) return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    if (state.known && state.present && content == state.content) return ERROR_SUCCESS;
    state.content = content;
    state.present = true;
    state.known = true;
    state.corrupt = !parse(content, state.root);
    if (state.corrupt) {
        state.root = Key();
        std::fprintf(stderr, "registry: damaged hive file %s/%s ignored; it is left as it is\n", folder.c_str(),
                     kHiveFile);
    }
    return ERROR_SUCCESS;
}

LSTATUS saveFile(const std::string& folder, HiveId hive, const std::string& content)
{
    std::string target = folder + "/" + kHiveFile;
    std::string temp = folder + "/" + kHiveNew;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, fileMode(hive));
    if (fd < 0) return statusFromErrno(errno);
    ::fchmod(fd, fileMode(hive));
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return statusFromErrno(error);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return statusFromErrno(error);
    }
    // rename replaces the old file in one step: a reader sees either the old or the new content.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return statusFromErrno(error);
    }
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ERROR_SUCCESS;
}

} // namespace

Key* Key::findSubkey(const std::wstring& name) const
{
    for (const auto& sub : subkeys)
        if (namesEqual(sub->name, name)) return sub.get();
    return nullptr;
}

Key& Key::addSubkey(const std::wstring& name, uint64_t now)
{
    auto sub = std::make_unique<Key>();
    sub->name = name;
    sub->lastWrite = now;
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), name,
                               [](const auto& a, const std::wstring& n) { return compareNames(a->name, n) < 0; });
    lastWrite = now;
    return **subkeys.insert(it, std::move(sub));
}

bool Key::removeSubkey(const std::wstring& name)
{
    for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
        if (namesEqual((*it)->name, name)) {
            subkeys.erase(it);
            return true;
        }
    }
    return false;
}

Value* Key::findValue(const std::wstring& name)
{
    for (auto& value : values)
        if (namesEqual(value.name, name)) return &value;
    return nullptr;
}

const Value* Key::findValue(const std::wstring& name) const { return const_cast<Key*>(this)->findValue(name); }

bool namesEqual(const std::wstring& a, const std::wstring& b) { return compareNames(a, b) == 0; }

uint64_t fileTimeNow()
{
    using namespace std::chrono;
    auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<uint64_t>(since1970) + 116444736000000000ull;
}

LSTATUS readHive(HiveId hive, const std::function<LSTATUS(const Key& root)>& read)
{
    (void)registered;
    std::string folder = hiveFolder(hive);
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto& state = c.hives[folder];
    LSTATUS status = refresh(folder, state);
    if (status != ERROR_SUCCESS) return status;
    return read(state.root);
}

bool hiveWritable(HiveId hive) { return writableOrCreatable(hiveFolder(hive)); }

LSTATUS writeHive(HiveId hive, const std::function<LSTATUS(Key& root)>& change)
{
    std::string folder = hiveFolder(hive);
    if (!writableOrCreatable(folder)) return ERROR_ACCESS_DENIED;
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    LSTATUS status = makeFolders(folder, folderMode(hive));
    if (status != ERROR_SUCCESS) return status;
    int lockFd = ::open((folder + "/" + kHiveLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode(hive));
    if (lockFd < 0) return statusFromErrno(errno);
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    auto& state = c.hives[folder];
    status = refresh(folder, state);
    if (status == ERROR_SUCCESS && state.corrupt) status = ERROR_REGISTRY_CORRUPT;
    if (status == ERROR_SUCCESS) {
        status = change(state.root);
        if (status == ERROR_SUCCESS) {
            std::string content = serialise(state.root);
            status = saveFile(folder, hive, content);
            if (status == ERROR_SUCCESS) {
                state.content = content;
                state.present = true;
            } else {
                state.known = false; // drop the unsaved change: the next call re-reads the file
                state.content.clear();
                state.present = false;
                refresh(folder, state);
            }
        }
    }
    ::close(lockFd); // releases the lock
    return status;
}

bool wideToUtf8(const std::wstring& wide, std::string& utf8)
{
    utf8.clear();
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(wide[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            uint32_t low = static_cast<uint32_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x80) {
            utf8.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

bool utf8ToWide(const std::string& utf8, std::wstring& wide)
{
    wide.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else
            return false;
        if (static_cast<size_t>(extra) >= utf8.size() - i) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = cp << 6 | (next & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(cp));
        }
    }
    return true;
}

} // namespace compat::registry
