/*
 * Exercises editing a tree of GUI elements: finding, adding, detaching, deleting, cloning, laying
 * out and registering for events. The tree tests start from the same small tree, change it through
 * raw pointers and compare what the tree reports afterwards, often as a comma-joined list of child
 * names. Ownership runs through it all: an added element belongs to its parent, while a detached
 * one belongs to the caller, so the tests put detached elements into a unique_ptr. Each test
 * builds its own elements, so no test depends on another.
 */
#include "Render/GUI/GUIElement.h"

#include <gtest/gtest.h>

#include <memory>

#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUISlider.h"

using QV::ConstraintKind;
using QV::ConstraintUnit;
using QV::GUIElement;

namespace
{
// root { a { a1, a2 }, b, c }
std::unique_ptr<GUIElement> Tree()
{
    auto root = std::make_unique<GUIElement>();
    root->SetName("root");
    for (const char* name : {"a", "b", "c"})
    {
        auto* child = new GUIElement();
        child->SetName(name);
        root->AddChild(child);
    }
    for (const char* name : {"a1", "a2"})
    {
        auto* child = new GUIElement();
        child->SetName(name);
        // The order of adding matters: a1 gets index 0 and a2 index 1, and the tests rely on these
        // positions.
        root->GetElement("a")->AddChild(child);
    }
    return root;
}

// Joins the names of the direct children in child order, without going deeper. The fresh tree
// gives "a,b,c", and an element without children gives an empty string.
std::string Names(const GUIElement& element)
{
    std::string names;
    for (const GUIElement* child : element.GetChildren())
        names += (names.empty() ? "" : ",") + child->GetName();
    return names;
}

TEST(GUITreeEditingTest, FindAddRemoveAndDelete)
{
    auto root = Tree();
    EXPECT_EQ(root->FindElement("a2"), root->GetElement("a")->GetChildren()[1]);
    // The search includes the element it starts from, not just its descendants.
    EXPECT_EQ(root->FindElement("root"), root.get());
    EXPECT_EQ(root->FindElement("none"), nullptr);

    // A rename must show in lookups at once: the old name stops matching and the new one is found.
    root->GetElement("b")->SetName("renamed");
    EXPECT_EQ(root->FindElement("b"), nullptr);
    EXPECT_NE(root->FindElement("renamed"), nullptr);

    // RemoveChildByName detaches a descendant at any depth; the caller deletes it.
    std::unique_ptr<GUIElement> a1(root->RemoveChildByName("a1"));
    // ASSERT stops the test here on null, because the next line dereferences a1.
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->GetParent(), nullptr);
    EXPECT_EQ(Names(*root->GetElement("a")), "a2");
    EXPECT_EQ(root->RemoveChildByName("a1"), nullptr);

    // RemoveChild only takes direct children.
    GUIElement* a2 = root->FindElement("a2");
    // a2 is a grandchild of root, so nothing is detached and it stays under "a". The move further
    // down needs it still to be there.
    EXPECT_EQ(root->RemoveChild(a2), nullptr);
    std::unique_ptr<GUIElement> c(root->RemoveChild(root->FindElement("c")));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Names(*root), "a,renamed");

    // AddChild moves an element from its old parent.
    root->AddChild(a2);
    // The moved element goes to the end of its new parent's list and leaves the old one, so "a" is
    // now empty.
    EXPECT_EQ(Names(*root), "a,renamed,a2");
    EXPECT_EQ(Names(*root->GetElement("a")), "");

    // This ends the life of a2 too, so the raw pointer must not be used afterwards. a1 and c were
    // detached earlier and belong to their unique_ptrs, so they are not deleted twice.
    root->DeleteChildren();
    EXPECT_TRUE(root->GetChildren().empty());
}

TEST(GUITreeEditingTest, ForEachChildWalksACopyAndApplyToChildTakesAnIndex)
{
    auto root = Tree();
    std::vector<std::string> seen;
    std::vector<std::unique_ptr<GUIElement>> removed;
    root->ForEachChild(
        [&](GUIElement* child)
        {
            seen.push_back(child->GetName());
            if (child->GetName() == "a")
            {
                // Keeping the detached element in the vector lets it outlive the callback, so the
                // walk never holds a pointer to a deleted child.
                removed.emplace_back(root->RemoveChild(child));
                auto* added = new GUIElement();
                added->SetName("added");
                root->AddChild(added);
            }
        });
    // Removing "a" during the walk must not make it skip "b", and "added" is not visited although
    // it is in the tree by then.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Names(*root), "b,c,added");

    std::string applied;
    // Indices start at 0 and follow the current order: in "b,c,added", index 1 is "c". Index 3
    // equals the child count, so the second callback is not called and the name stays "c".
    root->ApplyToChild(1, [&](GUIElement* child) { applied = child->GetName(); });
    EXPECT_EQ(applied, "c");
    root->ApplyToChild(3, [&](GUIElement*) { applied = "called"; });
    EXPECT_EQ(applied, "c");
}

TEST(GUITreeEditingTest, CloneTreeIsDeepAndIndependentWithActors)
{
    auto root = Tree();
    auto* button = new QV::GUIButton();
    button->SetName("button");
    button->SetAction("go");
    button->SetArgument("there");
    button->AddConstraint(ConstraintKind::left, ConstraintUnit::pt, 5.0f);
    root->GetElement("a")->AddChild(button);
    auto* slider = new QV::GUISlider(true);
    slider->SetRange(0, 10);
    slider->SetValue(4);
    // The slider has no name, so the copy is found by position: it must stay the last child of
    // root.
    root->AddChild(slider);
    root->GetElement("b")->SetActor(QV::GUIActorRegistry::Create("Button"));
    // A plain element with a disabled button actor shows that the clone copies both the kind of
    // actor and its state.
    root->GetElement("b")->GetActor()->SetEnabled(false);

    std::unique_ptr<GUIElement> copy(root->CloneTree());
    // The cast checks that the clone keeps the concrete class rather than becoming a plain
    // GUIElement.
    auto* copiedButton = dynamic_cast<QV::GUIButton*>(copy->FindElement("button"));
    ASSERT_NE(copiedButton, nullptr);
    EXPECT_NE(copiedButton, button);
    EXPECT_EQ(copiedButton->GetAction(), "go");
    EXPECT_EQ(copiedButton->GetArgument(), "there");
    // The links inside the copy must point into the copy: the parent here, and the actor's element
    // below. A link back to the source would dangle once root is destroyed.
    EXPECT_EQ(copiedButton->GetParent(), copy->FindElement("a"));
    ASSERT_NE(dynamic_cast<QV::GUIButtonActor*>(copiedButton->GetActor()), nullptr);
    EXPECT_NE(copiedButton->GetActor(), button->GetActor());
    EXPECT_EQ(copiedButton->GetActor()->GetElement(), copiedButton);
    auto* copiedSlider = dynamic_cast<QV::GUISlider*>(copy->GetChildren().back());
    ASSERT_NE(copiedSlider, nullptr);
    EXPECT_TRUE(copiedSlider->IsScrubbing());
    EXPECT_FLOAT_EQ(copiedSlider->GetValue(), 4.0f);
    EXPECT_TRUE(copy->FindElement("b")->GetActor()->IsInteractive());
    EXPECT_FALSE(copy->FindElement("b")->GetActor()->IsEnabled());

    // Independent: editing one leaves the other.
    copiedButton->SetAction("changed");
    copiedButton->SetConstraintValue(0, 9.0f);
    // copiedButton is gone after this, so the checks that follow read the source's button instead.
    copy->FindElement("a")->DeleteChildren();
    EXPECT_EQ(button->GetAction(), "go");
    EXPECT_FLOAT_EQ(button->GetConstraintValue(0), 5.0f);
    EXPECT_EQ(root->FindElement("button"), button);
    root.reset();
    // a2 is missing because the copy's "a" was emptied above, while finding "a" shows that the
    // copy outlives its source.
    EXPECT_EQ(copy->FindElement("a2"), nullptr);
    EXPECT_NE(copy->FindElement("a"), nullptr);
}

TEST(GUITreeEditingTest, ConstraintsByPosition)
{
    GUIElement element;
    element.AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.1f);
    element.AddConstraint(ConstraintKind::top, ConstraintUnit::pt, 20.0f);
    element.AddConstraint(ConstraintKind::width, ConstraintUnit::rel, 50.0f);
    ASSERT_EQ(element.GetConstraintCount(), 3u);
    EXPECT_FLOAT_EQ(element.GetConstraintValue(1), 20.0f);
    element.SetConstraintValue(1, 30.0f);
    // Setting by position changes the value and leaves the kind alone.
    EXPECT_EQ(element.GetConstraints()[1].kind, ConstraintKind::top);
    EXPECT_FLOAT_EQ(element.GetConstraints()[1].value, 30.0f);
    // Reading past the end yields 0 instead of failing.
    EXPECT_FLOAT_EQ(element.GetConstraintValue(7), 0.0f);
    element.SetConstraintValue(7, 1.0f);  // past the end: nothing
    element.ClearConstraints();
    EXPECT_EQ(element.GetConstraintCount(), 0u);
}

TEST(GUITreeEditingTest, LayoutResultsFlagsAndSmallEditors)
{
    auto root = Tree();
    GUIElement* a = root->GetElement("a");
    a->AddConstraint(ConstraintKind::left, ConstraintUnit::rel, 0.0f);
    a->AddConstraint(ConstraintKind::width, ConstraintUnit::rel, 50.0f);
    a->AddConstraint(ConstraintKind::top, ConstraintUnit::rel, 0.0f);
    a->AddConstraint(ConstraintKind::height, ConstraintUnit::rel, 50.0f);
    QV::GUISurface surface;
    surface.aspect = 2.0f;
    surface.width = 800;
    surface.height = 400;
    surface.pointScale = glm::vec2(0.5f);
    root->Layout(surface, 0.0f, false);
    // With aspect 2 the surface spans -2..2 across and -1..1 up. Left 0 % and width 50 % give x
    // from -2 to 0, so centre -1 and half size 1; top 0 % and height 50 % give y from 1 down to 0,
    // so centre 0.5 and half size 0.5.
    EXPECT_EQ(a->GetLayoutCentre(), glm::vec2(-1.0f, 0.5f));
    EXPECT_EQ(a->GetLayoutHalfSize(), glm::vec2(1.0f, 0.5f));
    // 800 pixels over 4 units and 400 over 2 both give 200 pixels per unit; the point scale of 0.5
    // turns that into 100.
    EXPECT_EQ(a->GetPixelFactors(), glm::vec2(200.0f));
    EXPECT_EQ(a->GetPointFactors(), glm::vec2(100.0f));
    EXPECT_TRUE(a->Contains({-1.9f, 0.1f}));
    EXPECT_FALSE(a->Contains({0.1f, 0.1f}));

    root->SetActive(false);
    // The flag set on root must reach a grandchild, in both directions.
    EXPECT_FALSE(root->FindElement("a2")->IsActive());
    root->SetActive(true);
    EXPECT_TRUE(root->FindElement("a2")->IsActive());
    a->SetHighlight(true);
    EXPECT_TRUE(a->IsHighlighted());
    a->SetSelected(true);
    EXPECT_TRUE(a->GetActor()->IsSelected());

    root->ShowOnlyChild("b", true, glm::vec4(1.0f));
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(root->GetElement("b")->IsVisible());
    // While a single child is shown, root's colour is zero and not the colour passed in; the call
    // with false shows the others again and applies its colour.
    EXPECT_EQ(root->GetColor(), glm::vec4(0.0f));
    root->ShowOnlyChild("b", false, glm::vec4(0.5f));
    EXPECT_TRUE(a->IsVisible());
    EXPECT_EQ(root->GetColor(), glm::vec4(0.5f));

    GUIElement* b = root->GetElement("b");
    // A null actor does not leave the element without one, so GetActor can be dereferenced right
    // after.
    b->SetNameAndActor("bee", nullptr);
    EXPECT_EQ(b->GetName(), "bee");
    EXPECT_FALSE(b->GetActor()->IsInteractive());  // the default actor
    b->SetNameAndActor("bee", new QV::GUICheckBoxActor());
    EXPECT_TRUE(b->GetActor()->IsInteractive());

    QV::RenderProxy proxy;
    proxy.SetColor(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    b->SetRenderProxy(proxy);
    EXPECT_EQ(b->GetRenderProxy().GetColor(), proxy.GetColor());
}

TEST(GUITreeEditingTest, RemovedAndDeletedSubtreesLeaveTheRegistration)
{
    // Declared before root, so it is destroyed after the elements that register with it.
    QV::EventManager events;
    auto root = Tree();
    auto* button = new QV::GUIButton();
    root->GetElement("a")->AddChild(button);
    root->RegisterEvents(&events, 8);
    EXPECT_EQ(button->GetEventManager(), &events);
    // The button sits two levels below root, so both the manager and the mask 8 have to travel
    // down the tree.
    EXPECT_EQ(button->GetEventMask(), 8);
    // Added later: joins.
    auto* late = new QV::GUIButton();
    root->AddChild(late);
    EXPECT_EQ(late->GetEventMask(), 8);
    // Holding the detached subtree keeps the button alive, so its cleared manager can be read on
    // the next line.
    std::unique_ptr<GUIElement> removed(root->RemoveChildByName("a"));
    EXPECT_EQ(button->GetEventManager(), nullptr);
    root->UnregisterEvents();
    EXPECT_EQ(late->GetEventManager(), nullptr);
    // Checks the channel's side as well: neither detaching nor unregistering may leave a listener
    // behind.
    EXPECT_EQ(events.GetChannel<QV::GUIPointerMoveEvent>()->GetListenerCount(), 0u);
}
}  // namespace
