// ACL entries set on a file or folder as a user of the machine sets them, with setfacl (the acl package).
#pragma once
#include <boost/filesystem/path.hpp>

#include <string>

namespace testing_support {

// Adds the entries ("u:65534:rwx", "g:65534:rwx,m::r-x") to the access ACL of the path; false with the reason
// where setfacl is missing or the file system keeps no ACLs.
bool setAcl(const boost::filesystem::path& path, const std::string& entries, std::string& why);

} // namespace testing_support
