// The counting of one round against brute force: every node's count must be
// the number of members with a corner strictly inside the node's box, however
// the corners spread over the tree.
#include "output/cell_round.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "geometry/vector_helpers.h"

namespace {

Vertex At(double x, double y, double z) { return Vertex{x, y, z, 0, 0, 0, 0, 0, 0}; }

constexpr Box UnitCube = {{0, 1, 0, 1, 0, 1}};
constexpr Box NextCube = {{1, 2, 0, 1, 0, 1}};

// The boxes of one root's nodes by heap number, bisected as the round does.
std::vector<Box> NodeBoxes(const Box& root, int depth) {
  std::vector<Box> boxes(std::size_t{2} << depth);
  boxes[1] = root;
  for (std::size_t h = 1; h < (std::size_t{1} << depth); ++h) {
    const int axis = SplitAxis(boxes[h]);
    const double mid = Midpoint(boxes[h].Bounds[2 * axis], boxes[h].Bounds[2 * axis + 1]);
    boxes[2 * h] = boxes[h];
    boxes[2 * h].Bounds[2 * axis + 1] = mid;
    boxes[2 * h + 1] = boxes[h];
    boxes[2 * h + 1].Bounds[2 * axis] = mid;
  }
  return boxes;
}

// Points of the unit cube at depth 3: it splits X at 0.5, then Y, then Z, so
// the leaves are cubes of side 0.5 and leaf 8 is the one at the origin.
const std::vector<Vertex> Points = {
    At(0.1, 0.1, 0.1), At(0.2, 0.1, 0.1), At(0.1, 0.2, 0.1), At(0.1, 0.1, 0.2),  // 0-3: leaf 8
    At(0.1, 0.1, 0.7),                                                          // 4: leaf 9, its sibling
    At(0.5, 0.2, 0.2),                                                          // 5: on the root's mid plane
    At(0.2, 0.5, 0.2),                                                          // 6: on node 2's mid plane
    At(0.2, 0.2, 0.5),                                                          // 7: on node 4's mid plane
    At(2.0, 2.0, 2.0), At(1.0, 0.3, 0.3),                                       // 8-9: outside, on a face
    At(1.2, 0.3, 0.3), At(1.3, 0.2, 0.2), At(1.2, 0.2, 0.3), At(1.8, 0.9, 0.9),  // 10-13: in the next cube
};

struct CountCase {
  std::string Name;
  std::vector<Box> Roots;
  std::vector<Tetrahedra> Tetras;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.Name; }

class RoundCounts : public testing::TestWithParam<CountCase> {};

TEST_P(RoundCounts, AreTheMembersWithACornerInsideEachNode) {
  const CountCase& c = GetParam();
  constexpr int Depth = 3;
  const auto pointCount = static_cast<std::uint32_t>(Points.size());
  const auto tetraCount = static_cast<std::uint32_t>(c.Tetras.size());
  std::vector<NodeId> deepest(pointCount, 0);
  const BisectionMesh mesh{Points.data(), c.Tetras.data(), deepest.data(), pointCount};
  const int rootCount = static_cast<int>(c.Roots.size());

  std::vector<std::uint32_t> allPoints(pointCount);
  std::iota(allPoints.begin(), allPoints.end(), 0u);
  std::vector<std::uint32_t> allTetras(tetraCount);
  std::iota(allTetras.begin(), allTetras.end(), 0u);
  // The first round reads every position; a later one reads them from lists.
  for (bool listed : {false, true}) {
    const Positions points{listed ? allPoints.data() : nullptr, pointCount};
    const Positions members{listed ? allTetras.data() : nullptr, tetraCount};
    const std::vector<std::int64_t> counts = CountRoundMembers(mesh, c.Roots.data(), rootCount, Depth, points, members);
    ASSERT_EQ(counts.size(), std::size_t{NodesPerRoot} * c.Roots.size());
    for (int r = 0; r < rootCount; ++r) {
      const std::vector<Box> boxes = NodeBoxes(c.Roots[static_cast<std::size_t>(r)], Depth);
      for (std::size_t h = 1; h < boxes.size(); ++h) {
        std::int64_t expected = 0;
        for (const Tetrahedra& tet : c.Tetras) expected += CellInBlock(tet, Points.data(), boxes[h]);
        EXPECT_EQ(counts[NodesPerRoot * static_cast<std::size_t>(r) + h], expected)
            << "root " << r << " node " << h << (listed ? ", listed" : "");
      }
    }
    EXPECT_EQ(std::count(deepest.begin(), deepest.end(), NodeId{0}), static_cast<std::ptrdiff_t>(pointCount))
        << "the round leaves its per-point entries 0";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundCounts,
    testing::Values(
        CountCase{"all_corners_in_one_node", {UnitCube}, {{{0, 1, 2, 3}}, {{3, 2, 1, 0}}, {{1, 1, 1, 1}}}},
        CountCase{"sibling_nodes", {UnitCube}, {{{0, 1, 2, 4}}, {{4, 0, 4, 0}}, {{4, 4, 4, 1}}}},
        CountCase{"a_corner_on_a_mid_plane", {UnitCube}, {{{5, 0, 1, 2}}, {{5, 5, 5, 5}}, {{6, 0, 7, 1}}}},
        CountCase{"two_roots", {UnitCube, NextCube}, {{{0, 10, 1, 2}}, {{10, 11, 12, 13}}, {{5, 10, 9, 13}}}},
        CountCase{"outside_every_root", {UnitCube}, {{{8, 0, 1, 2}}, {{8, 8, 8, 8}}, {{9, 8, 9, 8}}, {{9, 0, 4, 8}}}},
        CountCase{"a_tetrahedron_spanning_three_levels", {UnitCube}, {{{5, 6, 0, 4}}, {{6, 7, 0, 1}}, {{7, 5, 6, 4}}}}),
    [](const testing::TestParamInfo<CountCase>& row) { return row.param.Name; });

}  // namespace
