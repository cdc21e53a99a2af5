// signed_archive: the XML archive of the tracking records' files. It feeds the text of every value passed with
// `&` into a SHA-1 that starts from a seed, and closes the document with the element "sha1" holding the digest
// (40 lower-case hex digits, empty when nothing was fed). Element names, attributes, class versions,
// collection counts and whatever passes `<<` or `>>` are not digested. Reading redoes the digest over the
// values read and compares it in FinalizeRead.
//
//   signed_archive<boost::archive::xml_oarchive_impl> ar(stream, ArchiveSigningSeed(), 0);
//   ar << boost::serialization::make_nvp("items", list);
//   FinalizeArchive(ar);
//
// Include only in .cpp files: it brings in Boost's XML archives.
#pragma once
#include "core/Exception.h"
#include "model/RecordXmlReader.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/uuid/detail/sha1.hpp>

#include <charconv>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace Kestrion {

// The running digest of one archive.
class archive_digest {
public:
    explicit archive_digest(const std::string& seed) : seed_(seed)
    {
        hasher_.reset();
        hasher_.process_bytes(seed_.data(), seed_.size());
    }

    void hash(const std::string& text)
    {
        hasher_.process_bytes(text.data(), text.size());
        hashed_ = true;
    }

    // The text a classic-locale output string stream gives the value; class types feed nothing themselves.
    template <class T>
    void hash(const T& value)
    {
        using U = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            hash_bytes(value ? "1" : "0", 1);
        } else if constexpr (std::is_integral_v<U> && sizeof(U) > 1 && !std::is_same_v<U, wchar_t> &&
                             !std::is_same_v<U, char16_t> && !std::is_same_v<U, char32_t>) {
            char text[24];
            const auto end = std::to_chars(text, text + sizeof text, value).ptr;
            hash_bytes(text, static_cast<std::size_t>(end - text));
        } else if constexpr (std::is_arithmetic_v<U>) {
            std::ostringstream text;
            text << value;
            hash(text.str());
        }
    }

    // "" while nothing was fed after the seed; the running state is left as it is.
    std::string digest() const;

    bool finalized = false;

private:
    void hash_bytes(const char* text, std::size_t size)
    {
        hasher_.process_bytes(text, size);
        hashed_ = true;
    }

    boost::uuids::detail::sha1 hasher_;
    bool hashed_ = false;
    std::string seed_;
};

template <template <class> class Ar>
class signed_archive;

// The reader. Construction with flags 0 reads and checks the header; FinalizeRead checks the digest.
template <>
class signed_archive<boost::archive::xml_iarchive_impl>
    : public checked_xml_iarchive_impl<signed_archive<boost::archive::xml_iarchive_impl>> {
    using base = checked_xml_iarchive_impl<signed_archive<boost::archive::xml_iarchive_impl>>;

public:
    signed_archive(std::istream& is, const std::string& seed, unsigned int flags) : base(is, flags), digest_(seed) {}

    template <class T>
    signed_archive& operator&(const boost::serialization::nvp<T>& pair)
    {
        *this >> pair;
        digest_.hash(pair.const_value());
        return *this;
    }

    std::string digest() const { return digest_.digest(); }
    // Reads "sha1" and compares it with the digest of what was read, then reads the closing root tag.
    // Throws SignatureMissing, SignatureMismatch, MultipleReadFinalize, or the archive's error for a missing
    // closing tag.
    void FinalizeRead();

private:
    archive_digest digest_;
};

// The writer. Construction with flags 0 writes the header; FinalizeWrite writes "sha1"; destruction closes the
// root element.
template <>
class signed_archive<boost::archive::xml_oarchive_impl>
    : public boost::archive::xml_oarchive_impl<signed_archive<boost::archive::xml_oarchive_impl>> {
    using base = boost::archive::xml_oarchive_impl<signed_archive<boost::archive::xml_oarchive_impl>>;

public:
    signed_archive(std::ostream& os, const std::string& seed, unsigned int flags) : base(os, flags), digest_(seed)
    {
        if ((flags & boost::archive::no_header) == 0) init();
    }

    template <class T>
    signed_archive& operator&(const boost::serialization::nvp<T>& pair)
    {
        *this << pair;
        digest_.hash(pair.const_value());
        return *this;
    }

    std::string digest() const { return digest_.digest(); }
    // Writes the digest as "sha1"; throws MultipleWriteFinalize on a second call.
    void FinalizeWrite();

private:
    archive_digest digest_;
};

using signed_iarchive = signed_archive<boost::archive::xml_iarchive_impl>;
using signed_oarchive = signed_archive<boost::archive::xml_oarchive_impl>;

// Lists and vectors are read element by element (see load_elementwise).
template <class U, class Allocator>
void serialize(signed_iarchive& ar, std::list<U, Allocator>& items, const unsigned int)
{
    load_elementwise(ar, items);
}
template <class U, class Allocator>
void serialize(signed_iarchive& ar, std::vector<U, Allocator>& items, const unsigned int)
{
    load_elementwise(ar, items);
}

inline void FinalizeArchive(signed_iarchive& archive) { archive.FinalizeRead(); }
inline void FinalizeArchive(signed_oarchive& archive) { archive.FinalizeWrite(); }

} // namespace Kestrion
