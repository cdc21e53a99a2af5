#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

namespace {

namespace desktop = compat::desktop;

class OleTest : public ::testing::Test {
protected:
    void SetUp() override { desktop::reset(); }
    void TearDown() override { desktop::reset(); }
    const HWND window = reinterpret_cast<HWND>(0x5151);
};

desktop::AccNode tree()
{
    desktop::AccNode root;
    root.role = ROLE_SYSTEM_WINDOW;
    desktop::AccNode child;
    child.role = ROLE_SYSTEM_TEXT;
    child.name = L"Address";
    root.children = {child};
    return root;
}

TEST_F(OleTest, ReleasingOnceMoreOrTakingADeadObjectIsCountedNotFreed)
{
    desktop::setAccessible(window, tree());
    const long baseline = desktop::liveComObjects();

    IAccessible* root = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible, reinterpret_cast<void**>(&root)), S_OK);
    EXPECT_EQ(desktop::liveComObjects(), baseline + 1);
    VARIANT child;
    LONG obtained = 0;
    ASSERT_EQ(AccessibleChildren(root, 0, 1, &child, &obtained), S_OK);
    ASSERT_EQ(child.vt, VT_DISPATCH);
    child.pdispVal->AddRef(); // a second reference, released below
    child.pdispVal->Release();
    EXPECT_EQ(desktop::comReferenceErrors(), 0);

    IDispatch* dispatch = child.pdispVal;
    VariantClear(&child); // the last reference
    dispatch->Release(); // one release too many
    EXPECT_EQ(desktop::comReferenceErrors(), 1);
    dispatch->AddRef(); // taken again after its end
    EXPECT_EQ(desktop::comReferenceErrors(), 2);

    root->Release();
    EXPECT_EQ(desktop::liveComObjects(), baseline);
    desktop::reset();
    EXPECT_EQ(desktop::comReferenceErrors(), 0);
}

TEST_F(OleTest, ChildrenAskedBeyondTheEndAnswerSFalseAndANodeMayListItself)
{
    auto root = tree();
    root.listsItself = 1;
    desktop::setAccessible(window, root);
    IAccessible* object = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible, reinterpret_cast<void**>(&object)),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(object->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 2);

    VARIANT children[3];
    LONG obtained = 0;
    EXPECT_EQ(AccessibleChildren(object, 0, 3, children, &obtained), S_FALSE); // fewer than asked for
    ASSERT_EQ(obtained, 2);
    ASSERT_EQ(children[1].vt, VT_DISPATCH);
    IAccessible* itself = nullptr;
    ASSERT_EQ(children[1].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&itself)), S_OK);
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role;
    ASSERT_EQ(itself->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_WINDOW); // the root again
    itself->Release();
    for (LONG i = 0; i < obtained; ++i) VariantClear(&children[i]);
    EXPECT_EQ(AccessibleChildren(object, 0, 2, children, &obtained), S_OK);
    for (LONG i = 0; i < obtained; ++i) VariantClear(&children[i]);
    object->Release();
    EXPECT_EQ(desktop::comReferenceErrors(), 0);
}

TEST_F(OleTest, StringsAndClassIds)
{
    const long bstrs = desktop::liveBstrs();
    BSTR text = SysAllocString(L"abc");
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(text)[-1], 3 * sizeof(OLECHAR)); // length prefix in bytes
    EXPECT_EQ(desktop::liveBstrs(), bstrs + 1);
    SysFreeString(text);
    EXPECT_EQ(desktop::liveBstrs(), bstrs);

    CLSID id{};
    ASSERT_EQ(CLSIDFromString(L"{e22ad333-b25f-460c-83d0-0581107395c9}", &id), S_OK);
    EXPECT_EQ(id.Data1, 0xe22ad333u);
    EXPECT_EQ(id.Data2, 0xb25f);
    EXPECT_EQ(id.Data4[7], 0xc9);
    EXPECT_EQ(CLSIDFromString(L"e22ad333-b25f-460c-83d0-0581107395c9", &id), CO_E_CLASSSTRING);
}

} // namespace
