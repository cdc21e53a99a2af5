#include "platform/factory/Registry.h"

#include "platform/factory/Errors.h"
#include "platform/factory/Factory.h"

#include <algorithm>

namespace stdxx::factory {

void Registry::add(const Descriptor& descriptor)
{
    registerMetadata(descriptor.type(), &descriptor);
    for (const auto& type : descriptor.interfaces()) registerMetadata(type, &descriptor);
    for (const auto& type : descriptor.implicit_dependencies()) entries_.emplace(type, nullptr);
}

const Registry::Descriptor* Registry::find(const std::type_index& type) const
{
    auto it = entries_.find(type);
    return it == entries_.end() ? nullptr : it->second;
}

void Registry::registerMetadata(const std::type_index& type, const Descriptor* descriptor)
{
    auto [it, inserted] = entries_.emplace(type, descriptor);
    if (inserted || it->second == descriptor) return;
    const Descriptor* replaced = it->second;
    it->second = descriptor;
    if (replaced) {
        for (const auto& served : replaced->interfaces()) registerMetadata(served, descriptor);
    }
}

void Registry::validate() const
{
    std::set<std::type_index> visited;
    for (const auto& entry : entries_) Validator(*this, visited).visit(entry.first);
}

void Registry::Validator::visit(const std::type_index& type)
{
    if (visited_.count(type)) return;
    if (type == typeid(Factory)) {
        visited_.insert(type);
        return;
    }
    const Descriptor* descriptor = registry_.find(type);
    if (!descriptor) throw unsatisfied_dependency("Missing implementation for: " + type_name(type));
    if (descriptor->is_abstract()) throw unsatisfied_dependency("Abstract implementation for: " + type_name(type));

    const std::type_index implementation = descriptor->type();
    if (visited_.count(implementation)) return;
    if (std::find(path_.begin(), path_.end(), implementation) != path_.end())
        throw circular_dependency("Circular dependency detected: " + dependency_chain(path_, implementation));

    path_.push_back(implementation);
    for (const auto& dependency : descriptor->dependencies()) visit(dependency);
    for (const auto& dependency : descriptor->implicit_dependencies()) visit(dependency);
    path_.pop_back();

    visited_.insert(type);
    visited_.insert(implementation);
}

Component* Registry::create(Factory& factory, const std::type_index& implementation) const
{
    const Descriptor* descriptor = find(implementation);
    if (!descriptor) return nullptr;
    for (const auto& dependency : descriptor->dependencies()) factory.resolve(dependency);
    return descriptor->create(factory);
}

} // namespace stdxx::factory
