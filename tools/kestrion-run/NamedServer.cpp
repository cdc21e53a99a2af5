#include "NamedServer.h"

#include "server/ServerAddress.h"

#include <ostream>

bool acceptNamedServer(std::string& server, std::ostream& out, std::ostream& err)
{
    if (server.empty()) return true;
    const ServerAddress::Judged judged = ServerAddress::Judge(server);
    using ServerAddress::Verdict;
    switch (judged.verdict) {
    case Verdict::Https: server = judged.address->text(); return true;
    case Verdict::LoopbackHttp:
        server = judged.address->text();
        out << "plain HTTP: the password and what is tracked go to " << server
            << " unencrypted (a server on this machine)" << std::endl;
        return true;
    case Verdict::PlainHttpElsewhere:
        // Plain HTTP carries the password and what is tracked unencrypted: only to a server on this machine.
        err << "kestrion-run: KESTRION_SERVER " << server
            << " is plain HTTP: the sign-in and what is tracked would cross the network unencrypted; use https:// "
               "(plain HTTP is taken for a server on this machine only)"
            << std::endl;
        return false;
    case Verdict::Unreadable:
        err << "kestrion-run: KESTRION_SERVER \"" << server.substr(0, 300) << "\" is not a server address: it "
            << judged.reason << std::endl;
        return false;
    case Verdict::UserInfo:
    case Verdict::OtherScheme: break;
    }
    err << "kestrion-run: KESTRION_SERVER " << server.substr(0, 300) << " " << judged.reason << std::endl;
    return false;
}
