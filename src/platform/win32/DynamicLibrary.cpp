#include "platform/win32/DynamicLibrary.h"

#include <boost/throw_exception.hpp>

#include <cstdarg>

namespace {
const size_t kMaxAlternatives = 10;
}

DynamicLibrary::DynamicLibrary(const char* name, ...) : name_(name)
{
    va_list names;
    va_start(names, name);
    for (const char* alternative = va_arg(names, const char*); alternative && alternatives_.size() < kMaxAlternatives;
         alternative = va_arg(names, const char*))
        alternatives_.push_back(alternative);
    va_end(names);
}

DynamicLibrary::~DynamicLibrary()
{
    entries_.clear();
    if (module_) FreeLibrary(module_);
}

bool DynamicLibrary::load(bool throwOnFailure)
{
    if (state_ == State::Loaded) return true;
    if (state_ == State::Failed) return false;
    // Only from the system folder: a library of the same name beside the program or in the current folder
    // is never picked up.
    module_ = LoadLibraryExA(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    for (size_t i = 0; !module_ && i < alternatives_.size(); ++i)
        module_ = LoadLibraryExA(alternatives_[i], nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module_) {
        state_ = State::Failed;
        return false;
    }
    return resolveEntries(throwOnFailure);
}

bool DynamicLibrary::load(const char* fileName, unsigned flags)
{
    if (state_ != State::NotAttempted || !fileName) return state_ == State::Loaded;
    module_ = LoadLibraryExA(fileName, nullptr, flags);
    if (!module_) {
        state_ = State::Failed;
        return false;
    }
    return resolveEntries(false);
}

bool DynamicLibrary::resolveEntries(bool throwOnFailure)
{
    for (auto& entry : entries_) {
        entry->assign(GetProcAddress(module_, entry->name()));
        if (entry->resolved() || entry->optional()) continue;
        for (auto& other : entries_) other->assign(nullptr);
        FreeLibrary(module_);
        module_ = nullptr;
        state_ = State::Failed;
        if (throwOnFailure) BOOST_THROW_EXCEPTION(dynamic_exception(std::string("Failed to load ") + entry->name()));
        return false;
    }
    state_ = State::Loaded;
    return true;
}
