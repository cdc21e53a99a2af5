// The registrations of the backend components and the process-wide factory of the backend.
#include "backend/BackendPrivate.h"
#include "backend/CommandQueueHandler.h"
#include "backend/SystemFactory.h"
#include "tracker/Backend.h"
#include "core/Exception.h"
#include "platform/WorkScheduler.h"
#include "platform/factory/ComponentFactory.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"
#include "upload/NetworkUploader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeindex>
#include <vector>

using namespace Kestrion;
using stdxx::factory::ComponentMetadata;
using stdxx::factory::Factory;
using Types = std::vector<std::type_index>;

namespace {

Types sorted(Types types)
{
    std::sort(types.begin(), types.end());
    return types;
}

// A host-side stand-in for a backend that only asks for the factory.
struct OtherBackend {};

TEST(SystemFactoryTest, RegistersTheEightComponentsOnceByTheirConstructorParameters)
{
    stdxx::factory::Registry& registry = SystemFactory::registerComponents();
    EXPECT_EQ(&registry, &SystemFactory::registerComponents());
    EXPECT_EQ(registry.size(), 9u) << "eight components and a placeholder for the factory";
    EXPECT_TRUE(registry.contains<Factory>());
    EXPECT_EQ(registry.find(typeid(Factory)), nullptr);

    struct Expected {
        std::type_index type;
        const ComponentMetadata<>* descriptor;
        Types parameters;
    };
    const std::vector<Expected> components{
        {typeid(NetworkUploader),
         &ComponentMetadata<NetworkUploader>::instance(),
         {typeid(WorkScheduler), typeid(Storage)}},
        {typeid(CommandQueueHandler),
         &ComponentMetadata<CommandQueueHandler>::instance(),
         {typeid(WorkScheduler), typeid(Storage)}},
        {typeid(LocationController), &ComponentMetadata<LocationController>::instance(), {}},
        {typeid(Storage), &ComponentMetadata<Storage>::instance(), {}},
        {typeid(ActivityTracker), &ComponentMetadata<ActivityTracker>::instance(), {typeid(WorkScheduler)}},
        {typeid(WorkScheduler), &ComponentMetadata<WorkScheduler>::instance(), {}},
        {typeid(BackendPrivate), &ComponentMetadata<BackendPrivate>::instance(), {typeid(Factory)}},
        {typeid(AutoStartStopController), &ComponentMetadata<AutoStartStopController>::instance(), {}},
    };
    for (const auto& c : components) {
        const std::string name = stdxx::factory::type_name(c.type);
        EXPECT_EQ(registry.find(c.type), c.descriptor) << name;
        EXPECT_EQ(c.descriptor->type(), c.type) << name;
        EXPECT_EQ(c.descriptor->implicit_dependencies(), sorted(c.parameters)) << name;
        EXPECT_TRUE(c.descriptor->interfaces().empty()) << name;
        EXPECT_TRUE(c.descriptor->dependencies().empty()) << name;
        EXPECT_FALSE(c.descriptor->is_abstract()) << name;
    }
}

TEST(SystemFactoryTest, TheBackendObtainsItsComponentsInDependencyOrder)
{
    BackendPrivate backend;
    EXPECT_EQ(backend.state(), 0);
    Factory& factory = SystemFactory::DefaultInstance(&backend);
    EXPECT_EQ(factory.createdTypes(),
              (Types{typeid(AutoStartStopController), typeid(LocationController), typeid(WorkScheduler),
                     typeid(Storage), typeid(NetworkUploader), typeid(ActivityTracker), typeid(CommandQueueHandler)}));
    EXPECT_EQ(&factory, &SystemFactory::DefaultInstance(&backend));

    // The backend is registered, but not as the Backend interface.
    try {
        factory.get<Backend>();
        ADD_FAILURE() << "Backend resolved";
    } catch (const stdxx::factory::unsatisfied_dependency& e) {
        EXPECT_STREQ(e.what(), "No implementation registered for: Kestrion::Backend");
    }
}

TEST(SystemFactoryTest, ASecondBackendIsRefusedUntilTheFirstIsGone)
{
    WorkScheduler* firstScheduler = nullptr;
    {
        BackendPrivate backend;
        firstScheduler = &SystemFactory::DefaultInstance(&backend).get<WorkScheduler>();
        OtherBackend other;
        try {
            SystemFactory::DefaultInstance(&other);
            ADD_FAILURE() << "a second backend got the factory";
        } catch (const Exception::ReinitializationError& e) {
            const char* const* function = boost::get_error_info<boost::throw_function>(e);
            ASSERT_NE(function, nullptr);
            EXPECT_STREQ(*function,
                         "static stdxx::factory::Factory& Kestrion::SystemFactory::DefaultInstance(const void*)");
        }
        EXPECT_THROW(BackendPrivate second, Exception::ReinitializationError);
        SystemFactory::ReleaseInstance(&other); // not its factory: nothing happens
        EXPECT_EQ(&SystemFactory::DefaultInstance(&backend).get<WorkScheduler>(), firstScheduler);
    }
    // The first backend released its factory: the next one gets a new factory with new components.
    OtherBackend next;
    Factory& factory = SystemFactory::DefaultInstance(&next);
    EXPECT_TRUE(factory.createdTypes().empty());
    factory.get<NetworkUploader>();
    EXPECT_EQ(factory.createdTypes(), (Types{typeid(WorkScheduler), typeid(Storage), typeid(NetworkUploader)}));
    SystemFactory::ReleaseInstance(&next);
    BackendPrivate after;
    EXPECT_EQ(SystemFactory::DefaultInstance(&after).createdTypes().size(), 7u);
}

} // namespace
