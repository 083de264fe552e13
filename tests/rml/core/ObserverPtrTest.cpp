/*
 * Checks observers, pointers that watch an object without keeping it alive. An object hands them
 * out through GetObserverPtr, and once it is destroyed they all read null, whether copied, moved
 * or assigned.
 */
#include "Rml/ObserverPtr.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

struct Watched : Rml::EnableObserverPtr<Watched> {
    int value = 0;
};

TEST(ObserverPtr, ReadsNullOnceTheObjectIsGone)
{
    auto object = std::make_unique<Watched>();
    object->value = 7;
    Rml::ObserverPtr<Watched> first = object->GetObserverPtr();
    Rml::ObserverPtr<Watched> copy = first;
    // Moves from a temporary copy, so first stays usable for the checks below.
    Rml::ObserverPtr<Watched> moved = std::move(Rml::ObserverPtr<Watched>(first));
    EXPECT_EQ(first->value, 7);
    EXPECT_EQ(copy.get(), object.get());
    EXPECT_TRUE(moved);

    object.reset();
    EXPECT_FALSE(first);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(moved.get(), nullptr);
    // Observers outliving the object release the shared block on their own (checked by ASan).
}

TEST(ObserverPtr, ObserversOfACopyDoNotFollowTheOriginal)
{
    Watched original;
    const Rml::ObserverPtr<Watched> of_original = original.GetObserverPtr();
    Rml::ObserverPtr<Watched> of_copy;
    {
        // Copying the object must not copy its link to observers, or of_copy would follow original
        // and stay set after this scope.
        Watched copy = original;
        of_copy = copy.GetObserverPtr();
        EXPECT_EQ(of_copy.get(), &copy);
        EXPECT_EQ(of_original.get(), &original);
    }
    EXPECT_FALSE(of_copy);
    EXPECT_EQ(of_original.get(), &original);
}

TEST(ObserverPtr, AssignmentReleasesThePreviousObject)
{
    Rml::ObserverPtr<Watched> observer;
    EXPECT_FALSE(observer);
    {
        // Both objects die at the closing brace; observer must by then follow b alone.
        Watched a;
        observer = a.GetObserverPtr();
        Watched b;
        observer = b.GetObserverPtr();
        EXPECT_EQ(observer.get(), &b);
        observer = observer; // self-assignment keeps it
        EXPECT_EQ(observer.get(), &b);
    }
    EXPECT_FALSE(observer);
    observer.reset();
    EXPECT_FALSE(observer);
}

} // namespace
