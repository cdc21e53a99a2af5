#include "common/AclSupport.h"

#include "common/ChildProcess.h"
#include "common/TempDir.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>

namespace testing_support {

bool setAcl(const boost::filesystem::path& path, const std::string& entries, std::string& why)
{
    const char* const program = "/usr/bin/setfacl";
    if (!boost::filesystem::exists(program)) {
        why = "setfacl is not installed (the acl package)";
        return false;
    }
    TempDir output;
    ChildProcess setfacl({program, "-m", entries, path.string()}, output / "setfacl.txt");
    const int code = setfacl.waitExit(std::chrono::seconds(30));
    if (code == 0) return true;
    const std::string said = readFile(output / "setfacl.txt");
    why = said.find("Operation not supported") != std::string::npos
        ? "the file system of " + path.string() + " keeps no ACLs"
        : "setfacl -m " + entries + " " + path.string() + " ended with " + std::to_string(code) + ": " + said;
    return false;
}

} // namespace testing_support
