// Keeps the terminal for the run's own lines. What the libraries print on standard output goes to a file
// instead, and is passed on to the terminal line by line.
#pragma once
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <mutex>
#include <string>

class ConsoleRelay {
public:
    // Points standard output (also of the children started meanwhile) at the file, emptied first.
    explicit ConsoleRelay(const boost::filesystem::path& file);
    // Passes what is left on, then points standard output back at the terminal.
    ~ConsoleRelay();
    ConsoleRelay(const ConsoleRelay&) = delete;
    ConsoleRelay& operator=(const ConsoleRelay&) = delete;

    // Passes on what arrived in the file, then writes the line to the terminal. Any thread.
    void say(const std::string& line);
    // Passes on what arrived in the file.
    void relay();

private:
    void relayLocked();
    void write(const std::string& text);

    const boost::filesystem::path file_;
    std::mutex mutex_;
    int terminal_ = -1; // the standard output the run started with
    int reader_ = -1; // the file, read from the start
    std::string partial_; // a line not yet ended
};
