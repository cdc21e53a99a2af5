// The persistent store of records and settings in the data folder.
#pragma once
#include <string>

namespace Kestrion {

class Storage {
public:
    // An empty store; touches no file.
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Files of the store. A value of type Type (a record, a std::list of records, or a property tree) lives in
    // the storage file root + name + IO extension, relative to the platform's data folder; root ends in "/",
    // and an empty root disables both calls. Definitions: storage/StorageFiles_implementation.h.
    //
    // Save writes the whole value and replaces the file atomically and owner-only through the core file seam:
    // the name holds the old or the new content, whole, whatever happens. True when the new file is in place;
    // false when disabled or when the replace failed (logged; the old file stays). A value the writer cannot
    // write, or a folder that cannot be created, throws, with the old file untouched.
    template <class Type>
    static bool Save(const std::string& root, const Type& value, const std::string& name);

    // Replaces the value with the file's content. A usable side file ("NAME.new") left by an interrupted save of
    // an older version is promoted first (and reported); a damaged file is reported, with its copy, and set aside under a time-stamped
    // ".corrupt" name until the report went out. True when the value holds a file's content (also a signed
    // file without digest) or when disabled (value untouched); false when no usable file was found (the value
    // is then value-initialised). Throws only when a platform operation fails outside the reads.
    template <class Type>
    static bool Load(const std::string& root, Type& value, const std::string& name);
};

} // namespace Kestrion
