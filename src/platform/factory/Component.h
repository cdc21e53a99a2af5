// The base of every object a factory hands out, and the wrappers a created component lives in.
#pragma once
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace stdxx::factory {

class Component {
public:
    virtual ~Component() = default;
    // The implementation class of the object.
    virtual std::type_index type() const = 0;

    template <class T>
    class Impl;
};

// T itself, built from the arguments unchanged. Braces keep the arguments' evaluation left to right,
// which the factory's resolver relies on.
template <class T>
class Component::Impl : public T {
public:
    template <class... Args>
    explicit Impl(Args&&... args) : T{std::forward<Args>(args)...}
    {}
    ~Impl() = default;
};

// A created component: T, plus the Component part through which the factory owns and deletes it.
template <class T>
class ComponentImpl final : public Component::Impl<T>, public Component {
public:
    template <class... Args>
    explicit ComponentImpl(Args&&... args) : Component::Impl<T>(std::forward<Args>(args)...)
    {}
    ~ComponentImpl() override = default;

    std::type_index type() const override { return typeid(T); }
};

} // namespace stdxx::factory
