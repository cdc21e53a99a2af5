#include "common/OtherUser.h"

#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

bool otherUser(OtherUser& user, std::string& why)
{
    if (::geteuid() != 0) {
        why = "a second local identity needs root (to act as \"nobody\"); these tests run as root in CI";
        return false;
    }
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == 0) {
        why = "this machine has no \"nobody\" account to act as another user";
        return false;
    }
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    return true;
}

void giveTo(const OtherUser& user, const boost::filesystem::path& path)
{
    if (::lchown(path.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the other user");
}

int runAs(const OtherUser& user, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(126);
        int result = 125;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result);
    }
    // Waited for through a process descriptor, so the wait is bounded without polling.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ready{handle, POLLIN, 0};
    int polled = -1;
    while (handle >= 0 && (polled = ::poll(&ready, 1, 30000)) < 0 && errno == EINTR) {
    }
    if (handle >= 0) ::close(handle);
    if (polled == 0) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (polled == 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testing_support
