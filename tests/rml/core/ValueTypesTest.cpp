/*
 * Pins the arithmetic and ordering rules of the small value types: matrices, colours, rectangles,
 * boxes, property sets and dictionaries, transforms and vertices. The tests are independent of
 * each other and need no running library. Expected values are written out as numbers, so a change
 * in rounding, composition order or memory layout shows up directly.
 */
#include "Rml/Box.h"
#include "Rml/Colour.h"
#include "Rml/Matrix4.h"
#include "Rml/PropertyDictionary.h"
#include "Rml/PropertyIdSet.h"
#include "Rml/Rectangle.h"
#include "Rml/RenderInterface.h"
#include "Rml/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using Rml::Matrix4f;
using Rml::Vector2f;

// The tolerance absorbs the float error of the rotation, whose sine and cosine are not exact.
void ExpectNear(Vector2f actual, Vector2f expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
}

TEST(Matrix4f, ComposesColumnMajorTransformsAndInvertsThem)
{
    // Scale first, then rotate a quarter turn, then translate.
    const Matrix4f m =
        Matrix4f::Translate(10.f, 20.f) * Matrix4f::RotateZ(std::numbers::pi_v<float> / 2) * Matrix4f::Scale(2.f, 3.f);
    // The rightmost factor applies first: (1, 0) scales to (2, 0), turns to (0, 2) and moves to
    // (10, 22). Likewise (0, 1) becomes (0, 3), then (-3, 0), then (7, 20).
    ExpectNear(m.TransformPoint({1.f, 0.f}), {10.f, 22.f});
    ExpectNear(m.TransformPoint({0.f, 1.f}), {7.f, 20.f});
    // Column-major storage: the translation sits in elements 12 and 13.
    EXPECT_EQ(Matrix4f::Translate(10.f, 20.f).data()[12], 10.f);
    EXPECT_EQ(Matrix4f::Translate(10.f, 20.f).data()[13], 20.f);

    Matrix4f inverse = m;
    ASSERT_TRUE(inverse.Invert());
    ExpectNear(inverse.TransformPoint({10.f, 22.f}), {1.f, 0.f});
    ExpectNear((inverse * m).TransformPoint({3.f, -4.f}), {3.f, -4.f});

    // A zero scale on x makes the determinant 0. Invert works in place, so on failure it must
    // leave the matrix as it was.
    Matrix4f singular = Matrix4f::Scale(0.f, 1.f);
    const Matrix4f before = singular;
    EXPECT_FALSE(singular.Invert());
    EXPECT_EQ(singular, before);
}

TEST(Colour, PremultipliesWithOpacityAndBack)
{
    const Rml::Colourb colour(200, 100, 50, 128);
    const Rml::ColourbPremultiplied premultiplied = colour.ToPremultiplied();
    // Each channel is multiplied by alpha / 255, and the fraction is dropped: 200 * 128 / 255 is
    // 100.4 and gives 100.
    EXPECT_EQ(premultiplied, Rml::ColourbPremultiplied(100, 50, 25, 128));
    // The opacity scales alpha first, 128 to 64; blue is then 50 * 64 / 255 = 12.5, which gives
    // 12.
    EXPECT_EQ(colour.ToPremultiplied(0.5f), Rml::ColourbPremultiplied(50, 25, 12, 64));
    EXPECT_EQ(Rml::Colourb(255, 255, 255).ToPremultiplied(2.f).alpha, 255); // opacity clamped
    // A NaN opacity counts as fully transparent.
    EXPECT_EQ(Rml::Colourb(255, 255, 255).ToPremultiplied(std::nanf("")).alpha, 0);
    // The way back rounds to nearest and cannot restore what was lost: 100 * 255 / 128 is 199.2
    // and gives 199, not the original 200, while 50 gives 99.6 and so 100.
    EXPECT_EQ(premultiplied.ToNonPremultiplied(), Rml::Colourb(199, 100, 50, 128));
    // With alpha 0 there is nothing to divide by, so the colour becomes transparent black.
    EXPECT_EQ(Rml::ColourbPremultiplied(9, 9, 9, 0).ToNonPremultiplied(), Rml::Colourb(0, 0, 0, 0));
}

TEST(Rectangle, IntersectsAndJoins)
{
    const auto a = Rml::Rectanglei::FromCorners({10, 20}, {110, 70});
    EXPECT_EQ(a.Width(), 100);
    EXPECT_EQ(a.Height(), 50);
    const auto b = Rml::Rectanglei::FromPositionSize({50, 0}, {100, 40});
    // b covers (50, 0) to (150, 40). The intersection takes the larger near corner and the smaller
    // far corner on each axis; Join does the opposite.
    EXPECT_EQ(a.Intersect(b), Rml::Rectanglei::FromCorners({50, 20}, {110, 40}));
    EXPECT_EQ(a.Join(b), Rml::Rectanglei::FromCorners({10, 0}, {150, 70}));
    // Rectangles that do not meet give an invalid result.
    EXPECT_FALSE(a.Intersect(Rml::Rectanglei::FromPositionSize({200, 200}, {1, 1})).Valid());
}

TEST(Box, MeasuresEachAreaFromTheBorderBox)
{
    Rml::Box box({100.f, 50.f});
    using Rml::BoxArea;
    using Rml::BoxEdge;
    box.SetEdge(BoxArea::Margin, BoxEdge::Left, 5.f);
    box.SetEdge(BoxArea::Margin, BoxEdge::Top, 6.f);
    box.SetEdge(BoxArea::Border, BoxEdge::Left, 1.f);
    box.SetEdge(BoxArea::Border, BoxEdge::Right, 1.f);
    box.SetEdge(BoxArea::Border, BoxEdge::Top, 2.f);
    box.SetEdge(BoxArea::Padding, BoxEdge::Left, 10.f);
    box.SetEdge(BoxArea::Padding, BoxEdge::Bottom, 4.f);
    box.SetEdge(BoxArea::Content, BoxEdge::Left, 99.f); // the content area has no edges

    EXPECT_EQ(box.GetSize(BoxArea::Content), Vector2f(100.f, 50.f));
    // Sizes grow outwards from the content: 100 + 10 = 110 wide with padding, + 1 + 1 = 112 with
    // the border, + 5 = 117 with the margin.
    EXPECT_EQ(box.GetSize(BoxArea::Padding), Vector2f(110.f, 54.f));
    EXPECT_EQ(box.GetSize(BoxArea::Border), Vector2f(112.f, 56.f));
    EXPECT_EQ(box.GetSize(BoxArea::Margin), Vector2f(117.f, 62.f));
    // The origin is the top left corner of the border box, so the margin starts at negative
    // coordinates and the content at 1 + 10 = 11 across and 2 down.
    EXPECT_EQ(box.GetPosition(BoxArea::Margin), Vector2f(-5.f, -6.f));
    EXPECT_EQ(box.GetPosition(BoxArea::Border), Vector2f(0.f, 0.f));
    EXPECT_EQ(box.GetPosition(BoxArea::Padding), Vector2f(1.f, 2.f));
    EXPECT_EQ(box.GetPosition(BoxArea::Content), Vector2f(11.f, 2.f));
    EXPECT_EQ(box.GetEdge(BoxArea::Content, BoxEdge::Left), 0.f);
    // Sums the left edges from the margin inwards: 5 + 1 + 10 = 16.
    EXPECT_EQ(box.GetCumulativeEdge(BoxArea::Margin, BoxEdge::Left), 16.f);
}

TEST(PropertyIdSet, HoldsBuiltInAndRegisteredIdsInOrder)
{
    Rml::PropertyIdSet set;
    EXPECT_TRUE(set.Empty());
    const auto custom = Rml::PropertyId(int(Rml::PropertyId::FirstCustomId) + 3);
    set.Insert(Rml::PropertyId::Width);
    // Inserted between two built-in ids, so that the iteration below shows order by id and not by
    // insertion. The second Width adds nothing.
    set.Insert(custom);
    set.Insert(Rml::PropertyId::Display);
    set.Insert(Rml::PropertyId::Width);
    EXPECT_EQ(set.Size(), 3u);
    EXPECT_TRUE(set.Contains(custom));
    EXPECT_FALSE(set.Contains(Rml::PropertyId::Height));
    const std::vector<Rml::PropertyId> ids(set.begin(), set.end());
    EXPECT_EQ(ids, (std::vector{Rml::PropertyId::Display, Rml::PropertyId::Width, custom}));
    set.Erase(Rml::PropertyId::Width);
    EXPECT_FALSE(set.Contains(Rml::PropertyId::Width));
}

TEST(PropertyDictionary, ImportKeepsTheMoreSpecificDeclaration)
{
    Rml::PropertyDictionary base;
    // The last argument is the specificity: Width starts with a strong 100 and Height with a weak
    // 1.
    base.SetProperty(Rml::PropertyId::Width, Rml::Property(10.f, Rml::Unit::PX, 100));
    base.SetProperty(Rml::PropertyId::Height, Rml::Property(20.f, Rml::Unit::PX, 1));
    Rml::PropertyDictionary incoming;
    incoming.SetProperty(Rml::PropertyId::Width, Rml::Property(30.f, Rml::Unit::PX, 10));
    incoming.SetProperty(Rml::PropertyId::Height, Rml::Property(40.f, Rml::Unit::PX, 10));
    // At specificity 10 the incoming Width loses to 100 and the incoming Height beats 1.
    base.Import(incoming);
    EXPECT_EQ(base.GetProperty(Rml::PropertyId::Width)->Get<float>(), 10.f);
    EXPECT_EQ(base.GetProperty(Rml::PropertyId::Height)->Get<float>(), 40.f);
    // The second argument replaces the specificity of the imported properties, so Width now wins
    // with 1000 and is stored with it.
    base.Import(incoming, 1000);
    EXPECT_EQ(base.GetProperty(Rml::PropertyId::Width)->Get<float>(), 30.f);
    EXPECT_EQ(base.GetProperty(Rml::PropertyId::Width)->specificity, 1000);
    EXPECT_EQ(base.GetProperty(Rml::PropertyId::Top), nullptr);
}

TEST(Transform, PropertiesCompareByTheirPrimitives)
{
    using namespace Rml::Transforms;
    const Rml::Property pulse = Rml::Transform::MakeProperty({Scale2D{1.1f}});
    EXPECT_EQ(pulse.unit, Rml::Unit::TRANSFORM);
    // One factor scales both axes. The two properties are made separately, so equality must look
    // at the primitives and not at the pointers.
    EXPECT_EQ(pulse, Rml::Transform::MakeProperty({Scale2D{1.1f, 1.1f}}));
    EXPECT_NE(pulse, Rml::Transform::MakeProperty({Scale2D{1.2f}}));
    // The same number in another unit is a different rotation.
    EXPECT_NE(Rml::Transform::MakeProperty({Rotate2D{90.f}}), Rml::Transform::MakeProperty({Rotate2D{90.f, Rml::Unit::RAD}}));
    const auto transform = pulse.Get<Rml::TransformPtr>();
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->GetPrimitives().size(), 1u);
}

TEST(Vertex, HasTheLayoutTheRenderInterfaceCopies)
{
    // 8 bytes of position, 4 of colour and 8 of texture coordinate, with no padding between them.
    EXPECT_EQ(sizeof(Rml::Vertex), 20u);
    EXPECT_EQ(offsetof(Rml::Vertex, colour), 8u);
    EXPECT_EQ(offsetof(Rml::Vertex, tex_coord), 12u);
}

} // namespace
