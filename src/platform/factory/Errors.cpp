#include "platform/factory/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace stdxx::factory {

std::string type_name(const std::type_index& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    if (status != 0 || !demangled) return type.name();
    return demangled.get();
}

std::string dependency_chain(const std::vector<std::type_index>& path, const std::type_index& last)
{
    std::string text;
    for (const auto& type : path) {
        text += type_name(type);
        text += " --> ";
    }
    text += type_name(last);
    return text;
}

} // namespace stdxx::factory
