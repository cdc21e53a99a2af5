// DynamicLibrary: loads a system library at run time and resolves functions that may be missing on older
// systems. Entries are registered before the load; their address stays null until a load resolves it, so
// callers test it before calling. System libraries are loaded from the system folder only.
#pragma once
#include "compat/win32/windows_api.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

class dynamic_exception : public std::exception {
public:
    explicit dynamic_exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class DynamicLibrary {
public:
    // One function of the library: its name, its resolved address and whether it may be missing.
    class Entry {
    public:
        Entry(const char* name, bool optional) : name_(name), optional_(optional) {}
        virtual ~Entry() = default;
        const char* name() const { return name_; }
        bool optional() const { return optional_; }
        virtual void assign(FARPROC address) = 0;
        virtual bool resolved() const = 0;

    private:
        const char* name_;
        bool optional_;
    };

    // The library's file name, then up to 10 alternative names tried in order; the list ends at the first null.
    explicit DynamicLibrary(const char* name, ...);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Registers a function and returns its address slot (null until resolved), typed as a pointer to F.
    template <class F>
    F*& resolve(const char* function, bool optional = false)
    {
        auto entry = std::make_unique<TypedEntry<F>>(function, optional);
        F*& slot = entry->address;
        entries_.push_back(std::move(entry));
        return slot;
    }

    // Whether the library is loaded with every required entry resolved. Attempted once: a library that
    // failed stays failed. A missing required entry throws dynamic_exception when throwOnFailure is set.
    bool load(bool throwOnFailure);
    // Loads the given file with LoadLibraryExA flags (only when nothing is loaded yet); never throws.
    bool load(const char* fileName, unsigned flags);

    bool isLoaded() const { return state_ == State::Loaded; }
    const char* name() const { return name_; }

private:
    template <class F>
    class TypedEntry : public Entry {
    public:
        using Entry::Entry;
        void assign(FARPROC proc) override { address = reinterpret_cast<F*>(reinterpret_cast<void*>(proc)); }
        bool resolved() const override { return address != nullptr; }
        F* address = nullptr;
    };

    enum class State { NotAttempted, Loaded, Failed };

    bool resolveEntries(bool throwOnFailure);

    const char* name_;
    std::vector<const char*> alternatives_;
    State state_ = State::NotAttempted;
    HMODULE module_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
};
