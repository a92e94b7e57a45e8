#pragma once
// The start-up batteries of the plane and volume arithmetic. The workstation runs them first
// thing in main(); a failing check stops start-up with the check's message.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varkon::view {

struct GeometryCheck {
    int Number = 0;
    std::function<bool()> Passes;
};

// The checks in the order they run.
const std::vector<GeometryCheck>& PlanarChecks();
const std::vector<GeometryCheck>& VolumeChecks();

// Runs the checks in order and stops at the first that fails: its message is
// "Ошибка " + number + " при самотестировании " + unitName (UTF-8). Empty when all pass.
std::optional<std::string> RunGeometryChecks(const std::vector<GeometryCheck>& checks, const std::string& unitName);

// The planar battery, then the volume battery. Runs once per process; later calls return the
// first run's outcome.
std::optional<std::string> GeometrySelfTest();

}  // namespace varkon::view
