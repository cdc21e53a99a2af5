// The typed descriptor of an implementation class T: what it needs, read from its constructor's
// parameter list, and how the factory builds it.
#pragma once
#include "platform/factory/Component.h"
#include "platform/factory/Errors.h"
#include "platform/factory/Factory.h"
#include "platform/factory/Metadata.h"
#include "platform/factory/Registry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <set>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace stdxx::factory {

namespace detail {

// A conversion to a reference of any type but T itself: excluding T keeps the copy and move
// constructors out of the overload resolution on T's constructors.
template <class T, class U>
using not_self = std::enable_if_t<!std::is_same_v<std::remove_cv_t<U>, T>>;

template <class T>
struct any_reference {
    template <class U, class = not_self<T, U>>
    operator U&() const;
};

template <std::size_t, class X>
using repeat = X;

template <std::size_t, class X>
X& same(X& x)
{
    return x;
}

template <class T, class Indexes>
struct brace_constructible;

template <class T, std::size_t... I>
    struct brace_constructible<T, std::index_sequence<I...>> : std::bool_constant < requires {
    T{std::declval<repeat<I, any_reference<T>&>>()...};
} > {};

constexpr std::size_t max_constructor_arity = 10;

// The number of parameters of the constructor the factory calls: the fewest (one or more) that some
// constructor takes, or 0 when T only has a default constructor.
template <class T, std::size_t N = 1>
constexpr std::size_t constructor_arity()
{
    if constexpr (N > max_constructor_arity)
        return 0;
    else if constexpr (brace_constructible<T, std::make_index_sequence<N>>::value)
        return N;
    else
        return constructor_arity<T, N + 1>();
}

} // namespace detail

template <class T, class E>
struct ComponentMetadata<void, void>::ImplicitDependencies {
    static constexpr std::size_t arity = detail::constructor_arity<T>();

    // The probe: stands in every argument position of T's constructor and records the parameter
    // types; the last conversion throws it, so no constructor runs and nothing is allocated.
    struct Args {
        std::int32_t arity;
        std::int32_t seen = 0;
        std::set<std::type_index> types;

        template <class U, class = detail::not_self<T, U>>
        operator U&()
        {
            types.insert(typeid(U));
            if (++seen < arity) return *reinterpret_cast<U*>(&unused_); // the last conversion throws before any use
            throw *this;
        }

    private:
        alignas(64) static inline unsigned char unused_[64]{};
    };

    // Converts to each constructor parameter of T while the factory creates it. A first pass obtains
    // the references, first parameter first; the second pass hands them to the constructor, so the
    // component is allocated only once every argument exists.
    class Resolver {
    public:
        explicit Resolver(Factory& factory) : factory_(factory) {}

        template <class U, class = detail::not_self<T, U>>
        operator U&()
        {
            if (replaying_) return *static_cast<U*>(slots_[index_++]);
            U* reference = &obtain<std::remove_cv_t<U>>();
            slots_[index_++] = const_cast<void*>(static_cast<const void*>(reference));
            if (index_ == arity) throw Obtained{};
            return *reference;
        }

        Component* build() { return build(std::make_index_sequence<arity>()); }

    private:
        struct Obtained {};

        template <class U>
        U& obtain()
        {
            if constexpr (std::is_same_v<U, Factory>) {
                return factory_;
            } else {
                const std::type_index parameter = typeid(U);
                const Registry& registry = factory_.registry();
                // The message keeps its established spelling: logs and callers match it.
                if (!registry.contains(parameter))
                    throw unsatisfied_implicit_dependency("missing implemenation for: " + type_name(parameter) +
                                                          " implicitly required by: " + type_name(typeid(T)));
                const auto& constructing = factory_.constructing();
                auto underConstruction = [&](const std::type_index& t) {
                    return std::find(constructing.begin(), constructing.end(), t) != constructing.end();
                };
                const ComponentMetadata<void, void>* descriptor = registry.find(parameter);
                if (underConstruction(parameter) || (descriptor && underConstruction(descriptor->type())))
                    throw circular_implicit_dependency("Circular dependency while constructing component: " +
                                                       dependency_chain(constructing, parameter));
                return factory_.get<U>();
            }
        }

        template <std::size_t... I>
        Component* build(std::index_sequence<I...>)
        {
            try {
                (void)T{self<I>()...};
            } catch (const Obtained&) {
            }
            index_ = 0;
            replaying_ = true;
            return new ComponentImpl<T>(self<I>()...);
        }

        template <std::size_t>
        Resolver& self()
        {
            return *this;
        }

        Factory& factory_;
        std::array<void*, arity> slots_{};
        std::size_t index_ = 0;
        bool replaying_ = false;
    };

    // T's constructor parameter types, each once, in type order; built once.
    static const TypeList& list()
    {
        static const TypeList types = probe();
        return types;
    }

private:
    static TypeList probe()
    {
        if constexpr (arity == 0) {
            return {};
        } else {
            Args args{static_cast<std::int32_t>(arity), 0, {}};
            try {
                probeWith(args, std::make_index_sequence<arity>());
            } catch (const Args& done) {
                return TypeList(done.types.begin(), done.types.end());
            }
            return TypeList(args.types.begin(), args.types.end());
        }
    }

    template <std::size_t... I>
    static void probeWith(Args& args, std::index_sequence<I...>)
    {
        (void)T{detail::same<I>(args)...};
    }
};

// The descriptor of an implementation class T, registered under T only, with no further dependencies.
template <class T, class E>
class ComponentMetadata : public ComponentMetadata<void, void> {
public:
    ~ComponentMetadata() = default;

    const TypeList& interfaces() const override
    {
        static const TypeList none;
        return none;
    }
    const TypeList& dependencies() const override
    {
        static const TypeList none;
        return none;
    }
    const TypeList& implicit_dependencies() const override
    {
        static const TypeList types = ImplicitDependencies<T>::list();
        return types;
    }
    bool is_abstract() const override { return std::is_abstract_v<T>; }
    const std::type_index& type() const override
    {
        static const std::type_index id = typeid(T);
        return id;
    }
    Component* create(Factory& factory) const override
    {
        if constexpr (std::is_abstract_v<T>) {
            return nullptr;
        } else if constexpr (ImplicitDependencies<T>::arity == 0) {
            (void)factory;
            return new ComponentImpl<T>();
        } else {
            return typename ImplicitDependencies<T>::Resolver(factory).build();
        }
    }

    // The one descriptor of T, alive until process exit.
    static const ComponentMetadata& instance()
    {
        static const ComponentMetadata descriptor;
        return descriptor;
    }
};

template <class T>
void Registry::add()
{
    add(ComponentMetadata<T>::instance());
}

} // namespace stdxx::factory
