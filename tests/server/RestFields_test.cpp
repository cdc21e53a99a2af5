// Task fields, task create and edit, organization and generic form endpoints against the test double.
#include "EndpointSupport.h"

#include "core/Exception.h"

using namespace endpoint_testing;
using testing_service::Reply;

namespace {

class RestFields : public EndpointTest {};

ptree values(std::initializer_list<std::pair<const char*, const char*>> members)
{
    ptree result;
    for (const auto& [key, text] : members) result.push_back({key, ptree(text)});
    return result;
}

} // namespace

TEST_F(RestFields, RequestsGoOutInTheirWireForm)
{
    ptree nested;
    nested.put("name", "Acme");
    nested.put("address.city", "Oslo");
    checkWire({
        {"add-task fields",
         [](auto& s) {
             s.GetAddTaskFields(12, values({{"summary", "S"}, {"a.b", "x"}}));
         },
         "POST", api("/tasks/config"), R"({"project_id":"12","task":{"summary":"S","a":{"b":"x"}}})"},
        {"add-task fields without values", [](auto& s) { s.GetAddTaskFields(12, ptree()); }, "POST",
         api("/tasks/config"), R"({"project_id":"12"})"},
        {"edit-task fields",
         [](auto& s) {
             ptree task;
             s.GetEditTaskFields(7, task);
         },
         "GET", api("/tasks/7/edit"), ""},
        {"field values without names", [](auto& s) { s.GetTaskFieldValues(12, std::vector<std::string>{}, ptree()); },
         "POST", api("/tasks/config/values"), R"({"project_id":"12","fields":""})"},
        {"field values of one name",
         [](auto& s) {
             s.GetTaskFieldValues(12, "priority", values({{"k", "v"}}));
         },
         "POST", api("/tasks/config/values"), R"({"project_id":"12","fields":["priority"],"task":{"k":"v"}})"},
        {"create task",
         [](auto& s) {
             s.PutCreateTask(5, values({{"summary", "S"}}));
         },
         "POST", api("/tasks"), R"({"task":{"project_id":"5","summary":"S"}})"},
        {"create task, project from the fields",
         [](auto& s) {
             s.PutCreateTask(5, values({{"project_id", "9"}}));
         },
         "POST", api("/tasks"), R"({"task":{"project_id":"9"}})"},
        {"edit task, nothing changed", [](auto& s) { s.PutEditTask(7, ptree()); }, "POST", api("/tasks/7"), "{}"},
        {"join organization, empty address", [](auto& s) { s.PutJoinOrg(""); }, "POST", api("/organizations/request"),
         R"({"email":""})"},
        {"organization wizard", [](auto& s) { s.GetCreateOrgFields(); }, "GET", api("/organizations/wizard"), ""},
        {"create organization", [&](auto& s) { s.PutCreateOrg(nested); }, "POST", api("/organizations"),
         R"({"organization":{"name":"Acme","address":{"city":"Oslo"}}})"},
        {"create organization, empty", [](auto& s) { s.PutCreateOrg(ptree()); }, "POST", api("/organizations"),
         R"({"organization":""})"},
        {"new form, blank", [](auto& s) { s.GetNewForm("things", ptree()); }, "GET", api("/things/new"), ""},
        {"new form with values",
         [](auto& s) {
             s.GetNewForm("things", values({{"kind", "a"}}));
         },
         "POST", api("/things/new"), R"({"field_values":{"kind":"a"}})"},
        {"edit form", [](auto& s) { s.GetEditForm("things", 42); }, "GET", api("/things/42/edit"), ""},
        {"changed form",
         [](auto& s) {
             s.GetChangedForm("things", "kind", values({{"kind", "b"}}));
         },
         "POST", api("/things/values"), R"({"field_changed":"kind","field_values":{"kind":"b"}})"},
        {"form values",
         [](auto& s) {
             s.GetFormValues("things", {"kind", "size"}, values({{"kind", "b"}}));
         },
         "POST", api("/things/values"), R"({"field_values":{"kind":"b"},"field_list":["kind","size"]})"},
        {"form values, no names", [](auto& s) { s.GetFormValues("things", {}, ptree()); }, "POST",
         api("/things/values"), R"({"field_values":"","field_list":""})"},
        {"validate form, no values", [](auto& s) { s.ValidateForm("things", ptree()); }, "POST",
         api("/things/validate"), R"({"field_values":""})"},
        {"new record",
         [](auto& s) {
             s.PutNewForm("things", values({{"kind", "a"}}));
         },
         "POST", api("/things"), R"({"field_values":{"kind":"a"}})"},
        {"edit record",
         [](auto& s) {
             s.PutEditForm("things", 42, values({{"kind", "a"}}));
         },
         "POST", api("/things/42"), R"({"field_values":{"kind":"a"}})"},
    });
}

TEST_F(RestFields, FieldListsFollowTheirOrder)
{
    service.reply("POST", api("/tasks/config"), Reply::Json(200, R"({"add_task_fields":["b","a","x","b"],"fields":{
        "a":{"label":"A","type":"date","readonly":"1","format":"%Y","input":{"type":"list","required":"true",
             "default":"d","placeholder":"p","min":"-1","max":"9","dynamic":"0",
             "values":[["v1","Label 1"],{"v2":"Label 2"},["only"],[]]}},
        "b":{"label":"B","type":"telepathy"},
        "c":{"label":"C","type":"string"},
        "a":{"label":"second a","type":"string"}}})"));
    const Kestrion::OrgFields fields = server.GetAddTaskFields(1, ptree());
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "b");
    EXPECT_EQ(fields[0].type, Kestrion::IntegrationFieldType::unknown);
    EXPECT_FALSE(fields[0].readonly);
    EXPECT_EQ(fields[0].input.type, Kestrion::IntegrationInputType::unknown);
    EXPECT_EQ(fields[2].name, "b") << "listed twice, returned twice";
    const Kestrion::IntegrationField& a = fields[1];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.label, "A") << "the first of two equal keys";
    EXPECT_EQ(a.type, Kestrion::IntegrationFieldType::date);
    EXPECT_TRUE(a.readonly);
    EXPECT_EQ(a.format, "%Y");
    EXPECT_EQ(a.input.type, Kestrion::IntegrationInputType::list);
    EXPECT_TRUE(a.input.required);
    EXPECT_EQ(a.input.default_, "d");
    EXPECT_EQ(a.input.placeholder, "p");
    EXPECT_EQ(a.input.min, -1);
    EXPECT_EQ(a.input.max, 9);
    const Kestrion::FieldChoices expected = {{"v1", "Label 1"}, {"v2", "Label 2"}, {"only", ""}};
    EXPECT_EQ(a.input.values, expected) << "array and object choices alike; an empty one skipped";

    // The edit fields replace the caller's tree by the reply's task, or by an empty tree.
    ptree task = values({{"old", "1"}});
    EXPECT_EQ(server.GetEditTaskFields(7, task).size(), 1u);
    EXPECT_EQ(task.get<std::string>("summary"), "Fix");
    EXPECT_EQ(task.count("old"), 0u);
    service.reply("GET", api("/tasks/7/edit"), Reply::Json(200, R"({"edit_task_fields":[],"fields":{}})"));
    EXPECT_TRUE(server.GetEditTaskFields(7, task).empty());
    EXPECT_TRUE(task.empty());

    service.reply("GET", api("/organizations/wizard"),
                  Reply::Json(200, R"({"order":["name","name"],"fields":{"name":{"label":"N","type":"string"}}})"));
    EXPECT_EQ(server.GetCreateOrgFields().size(), 2u);
}

TEST_F(RestFields, FieldValueChoices)
{
    service.reply("POST", api("/tasks/config/values"),
                  Reply::Json(200, R"({"priority":[["1","Low","extra"],["2","High"]],"plain":"x",
                                       "priority":[["3","Other"]],"status":[]})"));
    const Kestrion::FieldDomainValues values = server.GetTaskFieldValues(1, "priority", ptree());
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values.at("priority"), (Kestrion::FieldChoices{{"1", "Low"}, {"2", "High"}}));
    EXPECT_TRUE(values.at("plain").empty());
    EXPECT_TRUE(values.at("status").empty());
}

TEST_F(RestFields, TaskReplies)
{
    service.reply("POST", api("/tasks"),
                  Reply::Json(201, R"({"task":{"id":"99","action":"create","status":"active","created_at":null},
                                       "other":"1"})"));
    const Kestrion::Task created = server.PutCreateTask(5, ptree());
    EXPECT_EQ(created.id, 99u);
    EXPECT_EQ(created.summary, "(Unknown)");
    EXPECT_TRUE(created.createdAt.is_not_a_date_time());
    EXPECT_EQ(created.attributes,
              (std::map<std::string, std::string>{{"id", "99"}, {"status", "active"}, {"created_at", "null"}}));
    service.reply("POST", api("/tasks/7"), Reply::Json(200, R"({"id":"7"})"));
    EXPECT_THROW(server.PutEditTask(7, ptree()), boost::property_tree::ptree_bad_path);
    service.reply("POST", api("/tasks/7"), Reply::Json(422, R"({"error":"invalid","description":"Summary missing"})"));
    EXPECT_THROW(server.PutEditTask(7, ptree()), Exception::ServerError);
}

TEST_F(RestFields, MalformedFieldReplies)
{
    struct Case {
        const char* name;
        const char* reply;
        bool badPath; // else a data error
    };
    const Case cases[] = {
        {"no order", R"({"fields":{}})", true},
        {"no fields", R"({"add_task_fields":[]})", true},
        {"field without label", R"({"add_task_fields":["a"],"fields":{"a":{"type":"string"}}})", true},
        {"field without type", R"({"add_task_fields":["a"],"fields":{"a":{"label":"A"}}})", true},
        {"input without type", R"({"add_task_fields":["a"],"fields":{"a":{"label":"A","type":"list","input":{}}}})",
         true},
        {"readonly that is no boolean",
         R"({"add_task_fields":["a"],"fields":{"a":{"label":"A","type":"list","readonly":"maybe"}}})", false},
        {"min that is no number",
         R"({"add_task_fields":[],"fields":{"a":{"label":"A","type":"list","input":{"type":"number","min":"low"}}}})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reply("POST", api("/tasks/config"), Reply::Json(200, c.reply));
        if (c.badPath) {
            EXPECT_THROW(server.GetAddTaskFields(1, ptree()), boost::property_tree::ptree_bad_path);
        } else {
            EXPECT_THROW(server.GetAddTaskFields(1, ptree()), boost::property_tree::ptree_bad_data);
        }
    }
}

TEST_F(RestFields, FormReplies)
{
    service.reply("POST", api("/things/validate"), Reply::Json(200, R"({
        "field_errors":{"description":"Check the form","details":{"name":"too short"},"error":"invalid"},
        "field_order":["name","kind"],
        "fields":{"name":{"label":"Name","type":"string"},"kind":{"label":"Kind","type":"list"}},
        "field_domain_values":{"kind":[["a","A"],{"b":"B"}]},
        "field_values":{"name":"x","nested":{"deep":"1"}}})"));
    const Kestrion::FieldForm form = server.ValidateForm("things", ptree());
    EXPECT_EQ(form.field_errors.description, "Check the form");
    EXPECT_EQ(form.field_errors.details.at("name"), "too short");
    EXPECT_EQ(form.field_errors.error, "invalid");
    EXPECT_EQ(form.field_order, (std::vector<std::string>{"name", "kind"}));
    EXPECT_EQ(form.fields.at("kind").name, "kind");
    EXPECT_EQ(form.field_domain_values.at("kind"), (Kestrion::FieldChoices{{"a", "A"}, {"b", "B"}}));
    EXPECT_EQ(form.field_values.get<std::string>("nested.deep"), "1");

    // Blank and edit forms must have fields and an order; the others return what came.
    const char* lacking[] = {R"({"fields":{"name":{"label":"N","type":"string"}},"field_order":[]})",
                             R"({"field_order":["name"]})", "{}"};
    for (const char* reply : lacking) {
        SCOPED_TRACE(reply);
        service.reply("GET", api("/things/42/edit"), Reply::Json(200, reply));
        service.reply("GET", api("/things/new"), Reply::Json(200, reply));
        service.reply("POST", api("/things/validate"), Reply::Json(200, reply));
        EXPECT_THROW(server.GetEditForm("things", 42), Exception::BadResponseError);
        EXPECT_THROW(server.GetNewForm("things", ptree()), Exception::BadResponseError);
        const Kestrion::FieldForm returned = server.ValidateForm("things", ptree());
        EXPECT_TRUE(returned.field_order.empty() || returned.fields.empty());
        EXPECT_TRUE(returned.field_errors.description.empty());
        EXPECT_TRUE(returned.field_errors.details.empty());
    }
    service.reply("POST", api("/things/values"),
                  Reply::Json(200, R"({"fields":{"a":{"label":"A","type":"string","input":{"min":"1"}}}})"));
    EXPECT_THROW(server.GetChangedForm("things", "a", ptree()), boost::property_tree::ptree_bad_path);
}
