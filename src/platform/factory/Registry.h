// Implementation classes registered by type; validation of the whole dependency graph.
#pragma once
#include "platform/factory/Metadata.h"

#include <map>
#include <set>
#include <typeindex>
#include <vector>

namespace stdxx::factory {

class Registry {
public:
    using Descriptor = ComponentMetadata<void, void>;
    // A null descriptor is a placeholder: a constructor parameter type that nothing serves yet.
    using Entries = std::map<std::type_index, const Descriptor*>;

    // Registers T through its descriptor ComponentMetadata<T> (defined in ComponentMetadata.h).
    template <class T>
    void add();
    // Registers a descriptor under its own type and its interfaces; placeholders for its parameter types.
    void add(const Descriptor& descriptor);

    template <class T>
    bool contains() const
    {
        return contains(typeid(T));
    }
    // An entry exists for the type, a placeholder included.
    bool contains(const std::type_index& type) const { return entries_.count(type) != 0; }

    // The descriptor entered under a type; null when absent or a placeholder.
    const Descriptor* find(const std::type_index& type) const;

    // Throws the first missing, abstract or circular dependency found; changes nothing.
    void validate() const;

    // Enters a descriptor under a type; a replaced descriptor hands over the types it served.
    void registerMetadata(const std::type_index& type, const Descriptor* descriptor);

    // Creates the implementation type for a factory: its dependencies first, then its descriptor's create.
    Component* create(Factory& factory, const std::type_index& implementation) const;

    const Entries& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

    // One depth-first walk of a validation run.
    class Validator {
    public:
        Validator(const Registry& registry, std::set<std::type_index>& visited) : registry_(registry), visited_(visited)
        {}
        void visit(const std::type_index& type);

    private:
        const Registry& registry_;
        std::set<std::type_index>& visited_;
        std::vector<std::type_index> path_;
    };

private:
    Entries entries_;
};

} // namespace stdxx::factory
