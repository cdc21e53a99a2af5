#include "ConsoleRelay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

ConsoleRelay::ConsoleRelay(const boost::filesystem::path& file) : file_(file)
{
    std::cout.flush();
    std::fflush(stdout);
    // Never through a link planted at the name, and only into a regular file.
    int output = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info {};
    if (output >= 0 && (::fstat(output, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(output, 0) != 0)) {
        ::close(output);
        output = -1;
    }
    if (output >= 0) ::fcntl(output, F_SETFL, O_APPEND); // blocking writes again (only a FIFO would have waited)
    reader_ = output < 0 ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    terminal_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output < 0 || reader_ < 0 || terminal_ < 0 || ::dup2(output, STDOUT_FILENO) < 0) {
        // Left as it was: every line goes straight to the terminal.
        if (terminal_ >= 0) ::close(terminal_);
        if (reader_ >= 0) ::close(reader_);
        terminal_ = reader_ = -1;
    }
    if (output >= 0) ::close(output);
}

ConsoleRelay::~ConsoleRelay()
{
    std::cout.flush();
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex_);
    relayLocked();
    if (!partial_.empty()) write(partial_ + "\n");
    if (terminal_ >= 0) {
        ::dup2(terminal_, STDOUT_FILENO);
        ::close(terminal_);
    }
    if (reader_ >= 0) ::close(reader_);
}

void ConsoleRelay::say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    relayLocked();
    write(line + "\n");
}

void ConsoleRelay::relay()
{
    std::lock_guard<std::mutex> lock(mutex_);
    relayLocked();
}

void ConsoleRelay::relayLocked()
{
    if (reader_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(reader_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        partial_.append(buffer, static_cast<size_t>(got));
    }
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
        write(partial_.substr(start, end - start + 1));
    partial_.erase(0, start);
}

void ConsoleRelay::write(const std::string& text)
{
    if (terminal_ < 0) {
        std::cout << text << std::flush;
        return;
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(terminal_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}
