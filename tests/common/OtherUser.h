// A second local identity for the tests of what another user of the machine can do: "nobody", usable when the
// tests run as root (CI does). Without root the tests that need it skip, naming why.
#pragma once
#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>

#include <sys/types.h>

namespace testing_support {

struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The other identity, or false with the reason in why.
bool otherUser(OtherUser& user, std::string& why);

// Gives the file or folder (not what a link points to) to the other user.
void giveTo(const OtherUser& user, const boost::filesystem::path& path);

// Runs the body in a child process under the other identity; its exit code (the body's result), 128 + signal
// when it was killed, or -1 when it did not end within 30 seconds (it is killed then).
int runAs(const OtherUser& user, const std::function<int()>& body);

} // namespace testing_support
