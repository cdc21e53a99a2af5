#include "platform/factory/Factory.h"

#include <algorithm>

namespace stdxx::factory {

Factory::Factory(const Registry& registry)
{
    registry.validate();
    registry_ = registry;
}

Factory::Factory(Factory&& other) : registry_(other.registry_)
{
    created_.swap(other.created_);
    createdIndex_.swap(other.createdIndex_);
    constructing_.swap(other.constructing_);
}

Factory::~Factory()
{
    // Newest first: every component goes before the components it was given.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) it->second.reset();
    created_.clear();
    createdIndex_.clear();
}

Component* Factory::resolve(const std::type_index& requested)
{
    if (requested == type()) return this;

    const Registry::Descriptor* descriptor = registry_.find(requested);
    if (!descriptor) throw unsatisfied_dependency("No implementation registered for: " + type_name(requested));
    const std::type_index implementation = descriptor->type();

    Component* component = nullptr;
    if (auto found = createdIndex_.find(implementation); found != createdIndex_.end()) {
        component = created_[found->second].second.get();
    } else {
        auto underConstruction = [this](const std::type_index& t) {
            return std::find(constructing_.begin(), constructing_.end(), t) != constructing_.end();
        };
        if (underConstruction(requested) || underConstruction(implementation))
            throw circular_dependency("Circular dependency while constructing component: " +
                                      dependency_chain(constructing_, implementation));

        constructing_.push_back(implementation);
        std::unique_ptr<Component> made;
        try {
            made.reset(registry_.create(*this, implementation));
        } catch (...) {
            constructing_.pop_back();
            throw;
        }
        constructing_.pop_back();
        component = made.get();
        created_.emplace_back(implementation, std::move(made));
        createdIndex_.emplace(implementation, created_.size() - 1);
    }

    if (!component)
        throw component_error("Failed to create implementation: " + type_name(implementation) +
                              " for use as: " + type_name(requested));
    if (component->type() != implementation)
        throw incompatible_component_error("Invalid component returned. expected: " + type_name(implementation) +
                                           " but got: " + type_name(component->type()));
    return component;
}

std::vector<std::type_index> Factory::createdTypes() const
{
    std::vector<std::type_index> types;
    types.reserve(created_.size());
    for (const auto& entry : created_) types.push_back(entry.first);
    return types;
}

} // namespace stdxx::factory
