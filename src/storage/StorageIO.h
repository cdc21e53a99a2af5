// IO<Type>: the reader and writer of one stored type's record file, one value or a list of values on a
// caller's stream. The format belongs to the type: signed XML for the tracking records, plain XML for every
// other record, JSON for a property tree. Nothing here catches: every error of the archive, the stream or the
// signature check reaches the caller.
//
// Definitions: storage/StorageIO_implementation.h, instantiated per type in the storage library.
#pragma once
#include <boost/property_tree/ptree_fwd.hpp>

#include <iosfwd>
#include <list>
#include <string>
#include <typeinfo>

namespace Kestrion {

struct ActivityData;
struct ApplicationData;
struct UrlData;
struct ScreenData;
struct FullScreenData;
struct TrackedActivity;

enum class StorageFormat { SignedXml, PlainXml, Json };

template <class Type>
struct storage_format {
    static constexpr StorageFormat value = StorageFormat::PlainXml;
};
#define KESTRION_SIGNED_RECORD(Type)                                                                                   \
    template <>                                                                                                        \
    struct storage_format<Type> {                                                                                      \
        static constexpr StorageFormat value = StorageFormat::SignedXml;                                               \
    }
KESTRION_SIGNED_RECORD(ActivityData);
KESTRION_SIGNED_RECORD(ApplicationData);
KESTRION_SIGNED_RECORD(UrlData);
KESTRION_SIGNED_RECORD(ScreenData);
KESTRION_SIGNED_RECORD(FullScreenData);
KESTRION_SIGNED_RECORD(TrackedActivity);
#undef KESTRION_SIGNED_RECORD
template <>
struct storage_format<boost::property_tree::ptree> {
    static constexpr StorageFormat value = StorageFormat::Json;
};

// The demangled name of the type after its last ':' ("ActivityData", "unsigned int").
std::string TypeNameOf(const std::type_info& type);
template <class T>
std::string TypeName()
{
    return TypeNameOf(typeid(T));
}

template <class Type>
class IO {
public:
    static const char* Extension() { return storage_format<Type>::value == StorageFormat::Json ? ".json" : ".xml"; }
    static std::string Name() { return TypeName<Type>(); }

    // One record document under "items". A member that the stored class version lacks keeps its value.
    static void Read(Type& value, std::istream& input);
    static void Write(const Type& value, std::ostream& output);
    // A list document; the list is replaced, never appended to. Both log a DEBUG line when they succeed.
    static void Read(std::list<Type>& list, std::istream& input);
    static void Write(const std::list<Type>& list, std::ostream& output);
};

// A property tree is one JSON document; it has no list form.
template <>
class IO<boost::property_tree::ptree> {
public:
    static const char* Extension() { return ".json"; }
    // The tree is cleared first and left empty when the text does not parse.
    static void Read(boost::property_tree::ptree& tree, std::istream& input);
    static void Write(const boost::property_tree::ptree& tree, std::ostream& output);
};

// The IO of a stored value: a list is stored through the IO of its element type.
template <class Type>
struct stored_io {
    using type = IO<Type>;
};
template <class Type>
struct stored_io<std::list<Type>> {
    using type = IO<Type>;
};

} // namespace Kestrion
