// Error classes of the component factory, and the type names and chains its messages print.
#pragma once
#include <exception>
#include <string>
#include <typeindex>
#include <vector>

namespace stdxx::factory {

class factory_exception : public std::exception {
public:
    explicit factory_exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class dependency_error : public factory_exception {
public:
    using factory_exception::factory_exception;
};

// A type has no (or only an abstract) implementation.
class unsatisfied_dependency : public dependency_error {
public:
    using dependency_error::dependency_error;
};

// A constructor parameter type has no registry entry at all.
class unsatisfied_implicit_dependency : public unsatisfied_dependency {
public:
    using unsatisfied_dependency::unsatisfied_dependency;
};

class circular_dependency : public dependency_error {
public:
    using dependency_error::dependency_error;
};

// A constructor parameter type is itself under construction.
class circular_implicit_dependency : public circular_dependency {
public:
    using circular_dependency::circular_dependency;
};

// A descriptor created nothing.
class component_error : public factory_exception {
public:
    using factory_exception::factory_exception;
};

// A component is not of the type it was asked for.
class incompatible_component_error : public component_error {
public:
    using component_error::component_error;
};

// The demangled name of a type, with its namespaces (the mangled name when demangling fails).
std::string type_name(const std::type_index& type);

// "A --> B --> last": the names of the path's types, then the closing type.
std::string dependency_chain(const std::vector<std::type_index>& path, const std::type_index& last);

} // namespace stdxx::factory
