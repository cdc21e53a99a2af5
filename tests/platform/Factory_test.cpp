// The component factory with test-local component classes.
#include "platform/factory/ComponentFactory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

using namespace stdxx::factory;

namespace factory_test {

// Every constructor and destructor of the classes below appends here.
std::vector<std::string> events;

struct Base {
    explicit Base(std::string name) : name_(std::move(name)) { events.push_back("+" + name_); }
    ~Base() { events.push_back("-" + name_); }
    std::string name_;
};

struct Leaf : Base {
    Leaf() : Base("Leaf") {}
};
struct Middle : Base {
    explicit Middle(Leaf& leaf) : Base("Middle"), leaf(leaf) {}
    Leaf& leaf;
};
// Takes the same type twice, and its parameters in an order unlike their creation order.
struct Top : Base {
    Top(Middle& middle, Leaf& leaf, Leaf& again) : Base("Top"), middle(middle), leaf(leaf), again(again) {}
    Middle& middle;
    Leaf& leaf;
    Leaf& again;
};

struct Unregistered {};
struct NeedsUnregistered {
    explicit NeedsUnregistered(Unregistered&) {}
};

struct Second;
struct First {
    explicit First(Second&) {}
};
struct Second {
    explicit Second(First&) {}
};

struct Interface {
    virtual ~Interface() = default;
    virtual int value() const = 0;
};
struct OtherInterface {
    virtual ~OtherInterface() = default;
};
struct Implementation : Interface {
    int value() const override { return 1; }
};
struct Replacement : Interface {
    int value() const override { return 2; }
};

// Fails while a flag is set.
bool flakyFails = true;
struct Flaky : Base {
    explicit Flaky(Leaf&) : Base("Flaky")
    {
        if (flakyFails) throw std::runtime_error("flaky");
    }
};

// Takes the factory, and asks it for a component that needs this one back.
struct Asker;
struct NeedsAsker {
    explicit NeedsAsker(Asker&) {}
};
struct Asker {
    explicit Asker(Factory& factory) { factory.get<NeedsAsker>(); }
};

struct WithFactory {
    explicit WithFactory(Factory& factory) : factory(factory) {}
    Factory& factory;
};

// A descriptor that serves further types, counts its visits, or creates nothing.
template <class T>
struct CustomDescriptor : ComponentMetadata<T> {
    using TypeList = ComponentMetadata<>::TypeList;
    TypeList served;
    bool createsNothing = false;
    mutable int dependencyReads = 0;

    const TypeList& interfaces() const override { return served; }
    const TypeList& dependencies() const override
    {
        ++dependencyReads;
        return ComponentMetadata<T>::dependencies();
    }
    Component* create(Factory& factory) const override
    {
        return createsNothing ? nullptr : ComponentMetadata<T>::create(factory);
    }
};

struct SharedNeed {};
struct UserA {
    explicit UserA(SharedNeed&) {}
};
struct UserB {
    explicit UserB(SharedNeed&) {}
};

} // namespace factory_test

using namespace factory_test;

namespace {

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        flakyFails = true;
    }
};

template <class Error, class F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no " << typeid(Error).name() << " thrown";
    return {};
}

TEST_F(FactoryTest, ListsConstructorParametersOnceEachWithoutConstructing)
{
    using Types = std::vector<std::type_index>;
    const auto& top = ComponentMetadata<Top>::instance().implicit_dependencies();
    Types expected{typeid(Middle), typeid(Leaf)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(top, expected);
    EXPECT_EQ(&top, &ComponentMetadata<Top>::instance().implicit_dependencies());
    EXPECT_EQ(ComponentMetadata<Middle>::instance().implicit_dependencies(), Types{typeid(Leaf)});
    EXPECT_TRUE(ComponentMetadata<Leaf>::instance().implicit_dependencies().empty());
    EXPECT_EQ(ComponentMetadata<WithFactory>::instance().implicit_dependencies(), Types{typeid(Factory)});
    EXPECT_TRUE(ComponentMetadata<Top>::instance().interfaces().empty());
    EXPECT_TRUE(ComponentMetadata<Top>::instance().dependencies().empty());
    EXPECT_FALSE(ComponentMetadata<Top>::instance().is_abstract());
    EXPECT_TRUE(ComponentMetadata<Interface>::instance().is_abstract());
    EXPECT_EQ(ComponentMetadata<Top>::instance().type(), typeid(Top));
    EXPECT_TRUE(events.empty());
}

TEST_F(FactoryTest, BuildsCollaboratorsFirstOncePerTypeAndDestroysInReverse)
{
    Registry registry;
    registry.add<Top>();
    registry.add<Middle>();
    registry.add<Leaf>();
    {
        Factory factory(registry);
        EXPECT_TRUE(events.empty()) << "a factory creates nothing until asked";
        Top& top = factory.get<Top>();
        EXPECT_EQ(events, (std::vector<std::string>{"+Leaf", "+Middle", "+Top"}));
        EXPECT_EQ(&top, &factory.get<Top>());
        EXPECT_EQ(&top.leaf, &factory.get<Leaf>());
        EXPECT_EQ(&top.again, &top.leaf);
        EXPECT_EQ(&top.middle.leaf, &top.leaf);
        EXPECT_EQ(factory.createdTypes(), (std::vector<std::type_index>{typeid(Leaf), typeid(Middle), typeid(Top)}));
        EXPECT_EQ(factory.resolve(typeid(Top))->type(), typeid(Top)) << "type of ComponentImpl<T> is T";
        events.clear();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"-Top", "-Middle", "-Leaf"}));
}

TEST_F(FactoryTest, HandsItselfOutWithoutAnEntry)
{
    Registry registry;
    registry.add<WithFactory>();
    EXPECT_EQ(registry.size(), 2u) << "the class and a placeholder for the factory";
    EXPECT_TRUE(registry.contains<Factory>());
    EXPECT_EQ(registry.find(typeid(Factory)), nullptr);
    Factory factory(registry);
    EXPECT_EQ(&factory.get<Factory>(), &factory);
    EXPECT_EQ(&factory.get<WithFactory>().factory, &factory);
    EXPECT_EQ(factory.createdTypes(), std::vector<std::type_index>{typeid(WithFactory)});
}

TEST_F(FactoryTest, ValidationReportsMissingAbstractAndCircularImplementations)
{
    {
        Registry registry;
        registry.add<NeedsUnregistered>();
        EXPECT_EQ(errorOf<unsatisfied_dependency>([&] { registry.validate(); }),
                  "Missing implementation for: factory_test::Unregistered");
        EXPECT_EQ(errorOf<unsatisfied_dependency>([&] { Factory factory(registry); }),
                  "Missing implementation for: factory_test::Unregistered");
    }
    {
        Registry registry;
        registry.add<Interface>();
        EXPECT_EQ(errorOf<unsatisfied_dependency>([&] { registry.validate(); }),
                  "Abstract implementation for: factory_test::Interface");
    }
    {
        Registry registry;
        registry.add<First>();
        registry.add<Second>();
        const bool firstFirst = std::type_index(typeid(First)) < std::type_index(typeid(Second));
        const std::string a = firstFirst ? "factory_test::First" : "factory_test::Second";
        const std::string b = firstFirst ? "factory_test::Second" : "factory_test::First";
        EXPECT_EQ(errorOf<circular_dependency>([&] { registry.validate(); }),
                  "Circular dependency detected: " + a + " --> " + b + " --> " + a);
    }
}

TEST_F(FactoryTest, ValidationVisitsASharedNeedOnce)
{
    CustomDescriptor<SharedNeed> shared;
    Registry registry;
    registry.add<UserA>();
    registry.add<UserB>();
    registry.add(shared);
    registry.validate();
    EXPECT_EQ(shared.dependencyReads, 1);
}

TEST_F(FactoryTest, ResolutionErrors)
{
    {
        Factory factory(Registry{});
        EXPECT_EQ(errorOf<unsatisfied_dependency>([&] { factory.get<Leaf>(); }),
                  "No implementation registered for: factory_test::Leaf");
        // A constructor parameter without any entry: found before anything is built.
        EXPECT_EQ(errorOf<unsatisfied_implicit_dependency>(
                      [&] { delete ComponentMetadata<Middle>::instance().create(factory); }),
                  "missing implemenation for: factory_test::Leaf implicitly required by: factory_test::Middle");
        EXPECT_TRUE(events.empty());
    }
    {
        Registry withCycle;
        withCycle.add<Asker>();
        withCycle.add<NeedsAsker>();
        withCycle.validate(); // the cycle goes through the factory, so only creation finds it
        Factory factory(withCycle);
        EXPECT_EQ(errorOf<circular_implicit_dependency>([&] { factory.get<Asker>(); }),
                  "Circular dependency while constructing component: factory_test::Asker --> "
                  "factory_test::NeedsAsker --> factory_test::Asker");
        EXPECT_TRUE(factory.constructing().empty());
        EXPECT_TRUE(factory.createdTypes().empty());
    }
}

TEST_F(FactoryTest, AThrowingConstructorLeavesNoEntryAndIsRetried)
{
    Registry registry;
    registry.add<Flaky>();
    registry.add<Leaf>();
    Factory factory(registry);
    EXPECT_THROW(factory.get<Flaky>(), std::runtime_error);
    EXPECT_TRUE(factory.constructing().empty());
    EXPECT_EQ(factory.createdTypes(), std::vector<std::type_index>{typeid(Leaf)});
    flakyFails = false;
    factory.get<Flaky>();
    EXPECT_EQ(factory.createdTypes(), (std::vector<std::type_index>{typeid(Leaf), typeid(Flaky)}));
    EXPECT_EQ(events, (std::vector<std::string>{"+Leaf", "+Flaky", "-Flaky", "+Flaky"}));
}

TEST_F(FactoryTest, DescriptorsServingFurtherTypes)
{
    CustomDescriptor<Implementation> implementation;
    implementation.served = {typeid(Interface), typeid(OtherInterface)};
    Registry registry;
    registry.add(implementation);
    registry.add(implementation); // the same descriptor again changes nothing
    EXPECT_EQ(registry.size(), 3u);
    {
        Factory factory(registry);
        Interface& served = factory.get<Interface>();
        EXPECT_EQ(served.value(), 1);
        EXPECT_EQ(&served, static_cast<Interface*>(&factory.get<Implementation>()));
        // OtherInterface is served by a class that is no OtherInterface.
        EXPECT_EQ(errorOf<incompatible_component_error>([&] { factory.get<OtherInterface>(); }),
                  "No valid conversion from: factory_test::Implementation to: factory_test::OtherInterface");
        EXPECT_EQ(factory.createdTypes().size(), 1u);
    }

    // A new descriptor under a type takes over every type the old one served there.
    CustomDescriptor<Replacement> replacement;
    replacement.served = {typeid(Interface)};
    registry.add(replacement);
    EXPECT_EQ(registry.find(typeid(Interface)), &replacement);
    EXPECT_EQ(registry.find(typeid(OtherInterface)), &replacement);
    EXPECT_EQ(registry.find(typeid(Implementation)), &implementation);
    Factory factory(registry);
    EXPECT_EQ(factory.get<Interface>().value(), 2);
    EXPECT_EQ(errorOf<incompatible_component_error>([&] { factory.get<OtherInterface>(); }),
              "No valid conversion from: factory_test::Replacement to: factory_test::OtherInterface");
}

TEST_F(FactoryTest, ADescriptorThatCreatesNothingFailsEveryRequest)
{
    CustomDescriptor<Leaf> nothing;
    nothing.createsNothing = true;
    Registry registry;
    registry.add(nothing);
    Factory factory(registry);
    const std::string message = "Failed to create implementation: factory_test::Leaf for use as: factory_test::Leaf";
    EXPECT_EQ(errorOf<component_error>([&] { factory.get<Leaf>(); }), message);
    EXPECT_EQ(errorOf<component_error>([&] { factory.get<Leaf>(); }), message);
    EXPECT_EQ(factory.createdTypes(), std::vector<std::type_index>{typeid(Leaf)}) << "recorded once, null";
}

TEST_F(FactoryTest, AMovedFactoryHandsOverItsComponents)
{
    Registry registry;
    registry.add<Leaf>();
    auto source = std::make_unique<Factory>(registry);
    Leaf& leaf = source->get<Leaf>();
    {
        Factory target(std::move(*source));
        source.reset();
        EXPECT_EQ(events, std::vector<std::string>{"+Leaf"}) << "the source destroys nothing";
        EXPECT_EQ(&target.get<Leaf>(), &leaf);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"+Leaf", "-Leaf"}));
}

} // namespace
