// The abstract descriptor of an implementation class, as the registry and the factory use it.
#pragma once
#include "platform/factory/Component.h"

#include <typeindex>
#include <vector>

namespace stdxx::factory {

class Factory;

template <class T = void, class = void>
class ComponentMetadata;

template <>
class ComponentMetadata<void, void> {
public:
    using TypeList = std::vector<std::type_index>;

    // Further types the implementation is registered under, besides its own.
    virtual const TypeList& interfaces() const = 0;
    // Types that must exist before the implementation is created, other than its constructor parameters.
    virtual const TypeList& dependencies() const = 0;
    // The implementation's constructor parameter types.
    virtual const TypeList& implicit_dependencies() const = 0;
    virtual bool is_abstract() const = 0;
    // The implementation type.
    virtual const std::type_index& type() const = 0;
    // A new component owned by the caller, or null.
    virtual Component* create(Factory& factory) const = 0;

    // The constructor parameter list of T (ComponentMetadata.h).
    template <class T, class = void>
    struct ImplicitDependencies;

protected:
    // Descriptors are function-local statics, never deleted through this base.
    ComponentMetadata() = default;
    ~ComponentMetadata() = default;
};

} // namespace stdxx::factory
