// Protection of the credentials in the account file: a protected value is "dpapi:" + the base64 of the
// platform's data-protection blob, readable only by the same operating-system user.
#pragma once
#include <optional>
#include <string>

namespace Kestrion::TokenProtection {

// True when the text is in the protected form.
bool IsProtected(const std::string& text);
// The protected form of the value (the empty text stays empty); nullopt when the platform refuses.
std::optional<std::string> Protect(const std::string& value);
// The value of a protected text; nullopt when the blob is damaged or not this user's. Text without the
// prefix is returned unchanged.
std::optional<std::string> Unprotect(const std::string& text);

} // namespace Kestrion::TokenProtection
