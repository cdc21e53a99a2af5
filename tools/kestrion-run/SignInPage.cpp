#include "SignInPage.h"

#include "core/FileIO.h"

#include <boost/filesystem/operations.hpp>

namespace {

// The address inside a double-quoted attribute and as text.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

SignInPage::SignInPage(const boost::filesystem::path& folder, const std::string& address)
{
    const boost::filesystem::path page = folder / "sign-in.html";
    boost::system::error_code ignored;
    boost::filesystem::remove(page, ignored); // a page an earlier run left: created anew, owner-only
    if (!Kestrion::File::WriteOwnerOnly(page, text(address))) path_ = page;
}

SignInPage::~SignInPage()
{
    if (path_.empty()) return;
    boost::system::error_code ignored;
    boost::filesystem::remove(path_, ignored);
}

std::string SignInPage::text(const std::string& address)
{
    const std::string target = escaped(address);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
        target + "\">\n<title>Kestrion sign-in</title></head>\n<body><a href=\"" + target +
        "\">Continue to the sign-in</a></body></html>\n";
}
