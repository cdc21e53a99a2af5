// The main job: starts the helper the way the desktop client does and shows what it serves.
#include "core/Version.h"

#include <iostream>

int main()
{
    std::cout << "Kestrion " << Kestrion::ClientVersionText() << std::endl;
    return 0;
}
