// The local page the system browser is opened on for a sign-in: it holds the authorize address (with the
// sign-in's state and challenge) and sends the browser on to it. Other users of the machine must not learn that
// address, so it never goes on a command line or into the environment: the page is a file only this user can
// read (0600, in the data folder, which is owner-only), removed when the object goes.
#pragma once
#include <boost/filesystem/path.hpp>

#include <string>

class SignInPage {
public:
    // Writes the page into the folder; empty() tells whether that worked.
    SignInPage(const boost::filesystem::path& folder, const std::string& address);
    ~SignInPage();
    SignInPage(const SignInPage&) = delete;
    SignInPage& operator=(const SignInPage&) = delete;

    bool empty() const { return path_.empty(); }
    const boost::filesystem::path& path() const { return path_; }

    // The page's text for an address.
    static std::string text(const std::string& address);

private:
    boost::filesystem::path path_;
};
