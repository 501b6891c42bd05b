/*
 * Tests the ownership, naming and free notification of components, and the class descriptions. The
 * Probe class makes the invisible parts checkable: it logs its own destruction and remembers the
 * last component it was told is going. Components made with new are left to their owners to
 * delete, so a mistake in ownership shows up as a leak or a double free as well as a failed check.
 */
#include "vcl/Classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vcl {
namespace {

// Records its own destruction and what it is told.
class Probe : public TComponent {
 public:
  // The base constructor inserts the probe into its owner before log_ and tag_ are set.
  Probe(TComponent* owner, std::vector<std::string>* log, std::string tag)
      : TComponent(owner), log_(log), tag_(std::move(tag)) {}
  // The body runs before the base destructor, so an owner logs itself ahead of the components it
  // then deletes.
  ~Probe() override { log_->push_back("~" + tag_); }
  // May point to a destroyed component, so the tests compare it with null and do not follow it.
  TComponent* heard = nullptr;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) heard = component;
  }

 private:
  std::vector<std::string>* log_;
  std::string tag_;
};

TEST(TComponent, FreesOwnedComponentsLastInsertedFirst) {
  std::vector<std::string> log;
  {
    Probe owner(nullptr, &log, "owner");
    new Probe(&owner, &log, "a");
    auto* b = new Probe(&owner, &log, "b");
    new Probe(b, &log, "b1");
    // Only direct components count; b1 belongs to b.
    ASSERT_EQ(owner.GetComponentCount(), 2);
    EXPECT_EQ(owner.GetComponent(1), b);
    EXPECT_EQ(b->GetOwner(), &owner);
  }
  // The owner logs itself, then deletes from the back: b goes first and takes b1 with it before a
  // has its turn.
  EXPECT_EQ(log, (std::vector<std::string>{"~owner", "~b", "~b1", "~a"}));
}

TEST(TComponent, ComponentFreedFirstLeavesItsOwner) {
  TComponent owner(nullptr);
  auto* child = new TComponent(&owner);
  child->SetName("Child");
  // Had the child stayed in the list, the owner's destructor would delete it a second time.
  delete child;
  EXPECT_EQ(owner.GetComponentCount(), 0);
  EXPECT_EQ(owner.FindComponent("Child"), nullptr);
}

TEST(TComponent, InsertTakesOverAndRemoveGivesUp) {
  TComponent first(nullptr);
  TComponent second(nullptr);
  // Locals are destroyed in reverse order, so child goes before either owner. It has no owner by
  // then, and the smart pointer alone frees it.
  auto child = std::make_unique<TComponent>(&first);
  second.InsertComponent(child.get());
  EXPECT_EQ(child->GetOwner(), &second);
  EXPECT_EQ(first.GetComponentCount(), 0);
  second.RemoveComponent(child.get());
  EXPECT_EQ(child->GetOwner(), nullptr);
  EXPECT_EQ(second.GetComponentCount(), 0);
  EXPECT_THROW(second.GetComponent(0), EComponentError);
}

TEST(TComponent, NamesAreIdentifiersUniqueInTheirOwnerWithoutCase) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Image1");
  EXPECT_EQ(owner.FindComponent("IMAGE1"), a);
  EXPECT_THROW(b->SetName("image1"), EComponentError);
  // The rejected name has left the component as it was, still unnamed.
  EXPECT_EQ(b->GetName(), "");
  struct Case {
    const char* name;
    bool valid;
  };
  // The empty name comes after "_x9", so it also shows that a name can be taken away again. The
  // last case is a letter outside ASCII.
  for (const Case& c : {Case{"_x9", true}, Case{"", true}, Case{"9x", false}, Case{"a b", false},
                        Case{"Ä", false}}) {
    SCOPED_TRACE(c.name);
    if (c.valid) {
      b->SetName(c.name);
      EXPECT_EQ(b->GetName(), c.name);
    } else {
      EXPECT_THROW(b->SetName(c.name), EComponentError);
    }
  }
  // Several unnamed components may share an owner.
  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  c->SetName("Image1");
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  // The clash is found before the old owner gives the component up.
  EXPECT_EQ(c->GetOwner(), &other);
}

TEST(TComponent, ANameGoesWithItsComponentThroughRenamesMovesAndFrees) {
  TComponent owner(nullptr);
  TComponent other(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  auto* c = new TComponent(&owner);
  a->SetName("Image1");
  a->SetName("IMAGE1");  // only its case: no clash with itself
  EXPECT_EQ(owner.FindComponent("image1"), a);
  a->SetName("Image2");
  EXPECT_EQ(owner.FindComponent("Image1"), nullptr);
  b->SetName("Image1");
  EXPECT_EQ(owner.FindComponent("image1"), b);
  try {
    // The message repeats the spelling that was tried, not the "Image2" already in use.
    c->SetName("image2");
    ADD_FAILURE() << "a second image2 was accepted";
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), "A component named image2 already exists");
  }
  other.InsertComponent(a);  // from the middle
  EXPECT_EQ(owner.FindComponent("Image2"), nullptr);
  EXPECT_EQ(other.FindComponent("Image2"), a);
  // The name is free again because its former bearer moved to the other owner.
  c->SetName("Image2");
  delete b;
  EXPECT_EQ(owner.FindComponent("Image1"), nullptr);
  // Of the three, a has moved and b is deleted, which leaves c at index 0.
  ASSERT_EQ(owner.GetComponentCount(), 1);
  EXPECT_EQ(owner.GetComponent(0), c);
  c->SetName("");
  EXPECT_EQ(owner.FindComponent("Image2"), nullptr);
}

TEST(TComponent, FreeNotificationTellsBothWays) {
  std::vector<std::string> log;
  Probe watcher(nullptr, &log, "watcher");
  {
    Probe watched(nullptr, &log, "watched");
    watcher.FreeNotification(&watched);
  }
  // The inner scope destroyed the watched probe while the watcher lived on.
  EXPECT_NE(watcher.heard, nullptr);

  watcher.heard = nullptr;
  auto watched = std::make_unique<Probe>(nullptr, &log, "again");
  watcher.FreeNotification(watched.get());
  watcher.RemoveFreeNotification(watched.get());
  // The link was removed before this, so the watcher hears nothing.
  watched.reset();
  EXPECT_EQ(watcher.heard, nullptr);

  // The watcher going first must not leave the watched one a dangling entry.
  Probe survivor(nullptr, &log, "survivor");
  {
    Probe shortLived(nullptr, &log, "short");
    survivor.FreeNotification(&shortLived);
  }
  EXPECT_NE(survivor.heard, nullptr);
}

TEST(TObject, ClassInfoDescribesTheHierarchy) {
  TComponent component(nullptr);
  EXPECT_EQ(component.ClassName(), "TComponent");
  EXPECT_TRUE(component.InheritsFrom(TPersistent::ClassInfo()));
  EXPECT_TRUE(component.InheritsFrom(TObject::ClassInfo()));
  EXPECT_FALSE(TObject::ClassInfo().InheritsFrom(TComponent::ClassInfo()));
  // The description of TObject sets nothing but its name.
  EXPECT_EQ(TObject::ClassInfo().Create, nullptr);
  ASSERT_NE(TComponent::ClassInfo().Create, nullptr);
  // The new component is owned by the one passed in, which deletes it at the end of the test.
  TComponent* made = TComponent::ClassInfo().Create(&component);
  EXPECT_EQ(made->GetOwner(), &component);
  // The addresses are compared because a class has one description object.
  EXPECT_EQ(&made->ClassType(), &TComponent::ClassInfo());
}

}  // namespace
}  // namespace Vcl
