// Creates each registered component once, on first request, after the components it needs; owns them
// and destroys them newest first. Not locked: use a factory from one thread at a time.
#pragma once
#include "platform/factory/Component.h"
#include "platform/factory/Errors.h"
#include "platform/factory/Registry.h"

#include <map>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace stdxx::factory {

class Factory : public Component {
public:
    // Validates the registry (throwing as Registry::validate does) and keeps a copy of it.
    explicit Factory(const Registry& registry);
    // Takes over the other factory's components; the other is left with none.
    Factory(Factory&& other);
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;
    Factory& operator=(Factory&&) = delete;
    ~Factory() override;

    std::type_index type() const override { return typeid(Factory); }

    // The component that serves T, created on first request. A request for Factory gives this factory.
    template <class T>
    T& get()
    {
        using Requested = std::remove_cv_t<T>;
        Component* component = resolve(typeid(Requested));
        if (auto* result = dynamic_cast<Requested*>(component)) return *result;
        throw incompatible_component_error("No valid conversion from: " + type_name(component->type()) +
                                           " to: " + type_name(typeid(Requested)));
    }

    // The untyped form of get (takes typeid(X) as well): never null, throws instead.
    Component* resolve(const std::type_index& requested);

    const Registry& registry() const { return registry_; }
    // Implementation types whose creation has started and not finished, outermost first.
    const std::vector<std::type_index>& constructing() const { return constructing_; }
    // Implementation types created so far, in the order their creation finished.
    std::vector<std::type_index> createdTypes() const;

private:
    using Created = std::pair<std::type_index, std::unique_ptr<Component>>;

    Registry registry_;
    std::vector<Created> created_;
    std::map<std::type_index, std::size_t> createdIndex_;
    std::vector<std::type_index> constructing_;
};

} // namespace stdxx::factory
