#include "core/Version.h"

namespace Kestrion {
const std::string& ClientVersionText()
{
    static const std::string text = "1.0.0-0";
    return text;
}
} // namespace Kestrion
