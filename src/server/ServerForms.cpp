// The service's form protocol for records under a resource path.
#include "server/Server.h"

#include "core/Exception.h"
#include "server/NetworkAccess.h"
#include "server/ReplyReaders.h"

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

ptree valuesBody(const ptree& values)
{
    ptree body;
    body.add_child("field_values", values);
    return body;
}

FieldForm readForm(const ptree& reply)
{
    FieldForm form;
    fromTree(reply, form);
    return form;
}

// A blank or edit form must have something to show.
FieldForm nonEmpty(FieldForm form)
{
    if (form.fields.empty() || form.field_order.empty()) BOOST_THROW_EXCEPTION(Exception::BadResponseError());
    return form;
}

} // namespace

FieldForm Server::GetNewForm(const std::string& path, const ptree& values)
{
    const std::string url = apiUrl("/" + path + "/new");
    if (values.empty()) {
        std::string noTag;
        return nonEmpty(readForm(NetworkAccess::GET(credentials_, url, noTag, ptree())));
    }
    return nonEmpty(readForm(NetworkAccess::JsonPOST(credentials_, url, valuesBody(values))));
}

FieldForm Server::GetEditForm(const std::string& path, uint32_t id)
{
    std::string noTag;
    return nonEmpty(readForm(
        NetworkAccess::GET(credentials_, apiUrl("/" + path + "/" + std::to_string(id) + "/edit"), noTag, ptree())));
}

FieldForm Server::GetChangedForm(const std::string& path, const std::string& fieldChanged, const ptree& values)
{
    ptree body;
    body.put(ptree::path_type("field_changed", '\0'), fieldChanged);
    body.add_child("field_values", values);
    return readForm(NetworkAccess::JsonPOST(credentials_, apiUrl("/" + path + "/values"), body));
}

FieldForm Server::GetFormValues(const std::string& path, const std::vector<std::string>& fieldList, const ptree& values)
{
    ptree body = valuesBody(values);
    ptree& list = body.put_child("field_list", ptree());
    for (const std::string& name : fieldList) list.push_back({"", ptree(name)});
    return readForm(NetworkAccess::JsonPOST(credentials_, apiUrl("/" + path + "/values"), body));
}

FieldForm Server::ValidateForm(const std::string& path, const ptree& values)
{
    return readForm(NetworkAccess::JsonPOST(credentials_, apiUrl("/" + path + "/validate"), valuesBody(values)));
}

FieldForm Server::PutNewForm(const std::string& path, const ptree& values)
{
    return readForm(NetworkAccess::JsonPOST(credentials_, apiUrl("/" + path), valuesBody(values)));
}

FieldForm Server::PutEditForm(const std::string& path, uint32_t id, const ptree& values)
{
    return readForm(
        NetworkAccess::JsonPOST(credentials_, apiUrl("/" + path + "/" + std::to_string(id)), valuesBody(values)));
}

} // namespace Kestrion
