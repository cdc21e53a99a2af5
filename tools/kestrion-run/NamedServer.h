// The server a person names in KESTRION_SERVER, checked before anything starts: https, or plain HTTP to this
// computer; any other address is refused with its cause.
#pragma once
#include <iosfwd>
#include <string>

// True when the run may go to the address; server then holds it with its scheme and host in lower case, and a
// plain-HTTP address is announced on out. False with the refusal on err. An empty address (the demo service)
// is taken as it is.
bool acceptNamedServer(std::string& server, std::ostream& out, std::ostream& err);
