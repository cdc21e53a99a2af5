// Entry point of KestrionHelper.
#include "core/Version.h"

#include <iostream>

int main()
{
    std::cout << "Kestrion helper " << Kestrion::ClientVersionText() << std::endl;
    return 0;
}
