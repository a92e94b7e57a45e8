// The start-up batteries: they pass in a correct build, in the documented order, and the
// runner reports the first failing check by its own number.
#include <gtest/gtest.h>

#include "view/geometry/self_test.h"

namespace varkon::view {
namespace {

std::vector<int> numbers(const std::vector<GeometryCheck>& checks) {
    std::vector<int> n;
    for (const auto& c : checks) n.push_back(c.Number);
    return n;
}

TEST(GeometrySelfTest, BothBatteriesPassInFullInTheirOrder) {
    std::vector<int> planar{666};
    for (int i = 0; i <= 14; ++i) planar.push_back(i);
    std::vector<int> volume{666};
    for (int i = 0; i <= 23; ++i) volume.push_back(i);
    EXPECT_EQ(numbers(PlanarChecks()), planar);
    EXPECT_EQ(numbers(VolumeChecks()), volume);

    for (const auto* battery : {&PlanarChecks(), &VolumeChecks()})
        for (const auto& c : *battery) EXPECT_TRUE(c.Passes()) << "check " << c.Number;
    EXPECT_EQ(GeometrySelfTest(), std::nullopt);
    EXPECT_EQ(GeometrySelfTest(), std::nullopt);  // a second call gives the first run's outcome
}

TEST(GeometrySelfTest, FirstFailingCheckNamesItsNumberAndUnit) {
    int ran = 0;
    const std::vector<GeometryCheck> checks{
        {666, [&] { ++ran; return true; }},
        {0, [&] { ++ran; return true; }},
        {7, [&] { ++ran; return false; }},
        {8, [&] { ++ran; return false; }},
    };
    EXPECT_EQ(RunGeometryChecks(checks, "VolumeMath"), "Ошибка 7 при самотестировании VolumeMath");
    EXPECT_EQ(ran, 3);  // nothing runs after the first failure

    const std::vector<GeometryCheck> first{{666, [] { return false; }}};
    EXPECT_EQ(RunGeometryChecks(first, "PlanarMath"), "Ошибка 666 при самотестировании PlanarMath");
    EXPECT_EQ(RunGeometryChecks({}, "PlanarMath"), std::nullopt);
}

}  // namespace
}  // namespace varkon::view
