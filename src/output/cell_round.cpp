#include "output/cell_round.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "geometry/vector_helpers.h"
#include "output/layouts.h"
#include "system/system_advice.h"

namespace {

constexpr std::size_t SplitThreshold = std::size_t{BlockCapacity} + 1;
constexpr std::uint32_t NodesPerRoot = 1u << (RoundDepth + 1);
constexpr NodeId NoCommonNode = 0xFFFF;
static_assert(MaxRoots * NodesPerRoot <= NoCommonNode);

// The three passes of a round each loop over every point or every member.
// Inlined into the round, their loops share one function's registers and run
// about 4% more instructions; kept apart, each has them to itself.
#if defined(__GNUC__)
#define CELL_ROUND_PASS __attribute__((noinline))
#else
#define CELL_ROUND_PASS
#endif

int Depth(std::uint32_t heap) { return static_cast<int>(std::bit_width(heap)) - 1; }

struct Node {
  Box Region;
  int Axis = 0;
  double Mid = 0.0;
  // Mid lies strictly between the bounds of the axis. While it does, each
  // split makes the box strictly smaller, and with finitely many doubles the
  // splitting ends; a box without such a mid (an infinite or NaN bound) is
  // never split.
  bool MidInside = false;
};

// The nodes of every root, NodesPerRoot apiece, split down to LastLevel.
struct RoundTree {
  std::vector<Node> Nodes;
  int RootCount;
  std::uint32_t LastLevel;  // heap number of the first node of the last level
};

// What a round decides, in file order: the tasks, and the members that each
// will hold. Per node, OutputOf is the task whose box holds the node's box,
// or -1 for a node that is split (and for node 0, outside every root).
struct RoundOutputs {
  std::vector<Task> Tasks;
  std::vector<std::size_t> MemberCounts;
  std::vector<int> OutputOf;
};

RoundTree BuildTree(const Box* roots, int rootCount, int depth) {
  RoundTree tree{std::vector<Node>(std::size_t{NodesPerRoot} * rootCount), rootCount, 1u << depth};
  for (int r = 0; r < rootCount; ++r) {
    Node* nodes = &tree.Nodes[std::size_t{NodesPerRoot} * r];
    nodes[1].Region = roots[r];
    // Only the nodes above the last level are ever split within a round.
    for (std::uint32_t h = 1; h < tree.LastLevel; ++h) {
      Node& node = nodes[h];
      node.Axis = SplitAxis(node.Region);
      double lo = node.Region.Bounds[2 * node.Axis];
      double hi = node.Region.Bounds[2 * node.Axis + 1];
      node.Mid = Midpoint(lo, hi);
      node.MidInside = lo < node.Mid && node.Mid < hi;
      nodes[2 * h].Region = node.Region;
      nodes[2 * h].Region.Bounds[2 * node.Axis + 1] = node.Mid;
      nodes[2 * h + 1].Region = node.Region;
      nodes[2 * h + 1].Region.Bounds[2 * node.Axis] = node.Mid;
    }
  }
  return tree;
}

// Walks every point down to the deepest node holding it. A point on a mid
// plane stops at the node that the plane splits, since it is inside neither
// half.
CELL_ROUND_PASS void LocatePoints(const RoundTree& tree, const Vertex* vertices, Positions points, NodeId* deepest) {
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    std::uint32_t v = PositionAt(points, k);
    const Vertex& p = vertices[v];
    for (int r = 0; r < tree.RootCount; ++r) {
      const Node* nodes = &tree.Nodes[std::size_t{NodesPerRoot} * r];
      if (!PointInBox(p, nodes[1].Region.Bounds)) continue;
      // Which half comes from a comparison, not a branch: points fall on
      // either side at random, as a mesh numbered in no spatial order has them.
      std::uint32_t h = 1;
      while (h < tree.LastLevel) {
        const Node& node = nodes[h];
        const double c = (&p.X)[node.Axis];
        if (!(node.MidInside & (c != node.Mid))) break;
        h = 2 * h + (c > node.Mid);
      }
      deepest[v] = static_cast<NodeId>(NodesPerRoot * static_cast<std::uint32_t>(r) + h);
      break;
    }
  }
}

// Tree order of nodes: by root, then by the node's leftmost position on the
// last level, an ancestor before its descendants.
std::uint64_t TreeOrder(NodeId id) {
  std::uint32_t h = id % NodesPerRoot;
  int depth = Depth(h);
  return (std::uint64_t{id / NodesPerRoot} << 40) | (std::uint64_t{h} << (RoundDepth - depth) << 8) |
         static_cast<std::uint64_t>(depth);
}

// The deepest node holding both, or 0 when they lie in different roots.
NodeId MeetingNode(NodeId a, NodeId b) {
  if (a / NodesPerRoot != b / NodesPerRoot) return 0;
  std::uint32_t base = a - a % NodesPerRoot;
  std::uint32_t x = a % NodesPerRoot;
  std::uint32_t y = b % NodesPerRoot;
  int dx = Depth(x);
  int dy = Depth(y);
  if (dx > dy) x >>= dx - dy;
  if (dy > dx) y >>= dy - dx;
  x >>= std::bit_width(x ^ y);
  return static_cast<NodeId>(base + x);
}

// The weights of a member whose corners lie in several nodes: +1 at each
// distinct one, -1 at the meeting node of each two that follow each other in
// tree order.
void WeighMixedMember(const NodeId* ids, std::int64_t* weights) {
  NodeId distinct[4];
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    if (ids[i] == 0 || std::find(distinct, distinct + count, ids[i]) != distinct + count) continue;
    distinct[count++] = ids[i];
  }
  // Insertion sort: at most four nodes.
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && TreeOrder(distinct[j]) < TreeOrder(distinct[j - 1]); --j) {
      std::swap(distinct[j], distinct[j - 1]);
    }
  }
  for (int i = 0; i < count; ++i) {
    ++weights[distinct[i]];
    if (i > 0) {
      NodeId meeting = MeetingNode(distinct[i - 1], distinct[i]);
      if (meeting != 0) --weights[meeting];
    }
  }
}

// A member counts once for every node whose box holds one of its corners:
// the nodes on the union of the paths from its corners' deepest nodes up to
// their roots. Each member leaves weights whose sum over a node's subtree is
// 1 exactly when one of its corners ends inside it, so the subtree sums of
// the weights are the member counts, made in one pass. counts starts at 0;
// commonNode gets, per member, the node that holds all four corners when
// they end in one, else NoCommonNode.
CELL_ROUND_PASS void CountMembers(const Tetrahedra* tetras, Positions members, const NodeId* deepest, int rootCount,
                  std::int64_t* counts, NodeId* commonNode) {
  const std::uint32_t size = members.Count;
  for (std::uint32_t k = 0; k < size; ++k) {
    if (k + PrefetchDistance < size) {
      const std::uint32_t* ahead = tetras[PositionAt(members, k + PrefetchDistance)].Pids;
      for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
    }
    const std::uint32_t* pids = tetras[PositionAt(members, k)].Pids;
    NodeId ids[4] = {deepest[pids[0]], deepest[pids[1]], deepest[pids[2]], deepest[pids[3]]};
    if (ids[0] == ids[1] && ids[0] == ids[2] && ids[0] == ids[3]) {
      commonNode[k] = ids[0];
      if (ids[0] != 0) ++counts[ids[0]];
      continue;
    }
    commonNode[k] = NoCommonNode;
    WeighMixedMember(ids, counts);
  }
  for (int r = 0; r < rootCount; ++r) {
    std::int64_t* nodes = counts + std::size_t{NodesPerRoot} * r;
    for (std::uint32_t h = NodesPerRoot - 1; h > 1; --h) nodes[h / 2] += nodes[h];
  }
}

// Splits node h of root while it is too full and can be split within the
// round, and makes a task of every node that it does not split, lower halves
// first.
void ChooseNode(const RoundTree& tree, const std::int64_t* counts, int root, std::uint32_t h,
                RoundOutputs& outputs) {
  NodeId id = static_cast<NodeId>(NodesPerRoot * static_cast<std::uint32_t>(root) + h);
  const Node& node = tree.Nodes[id];
  TaskKind kind;
  if (static_cast<std::uint64_t>(counts[id]) < SplitThreshold) {
    kind = TaskKind::Write;
  } else if (h >= tree.LastLevel) {
    kind = TaskKind::Subdivide;
  } else if (!node.MidInside) {
    kind = TaskKind::WriteWhole;
  } else {
    ChooseNode(tree, counts, root, 2 * h, outputs);
    ChooseNode(tree, counts, root, 2 * h + 1, outputs);
    return;
  }
  outputs.OutputOf[id] = static_cast<int>(outputs.Tasks.size());
  outputs.Tasks.push_back(Task{kind, node.Region, -1, {}, {}});
  outputs.MemberCounts.push_back(static_cast<std::size_t>(counts[id]));
}

RoundOutputs ChooseOutputs(const RoundTree& tree, const std::int64_t* counts, bool announceRoots) {
  RoundOutputs outputs{{}, {}, std::vector<int>(tree.Nodes.size(), -1)};
  for (int r = 0; r < tree.RootCount; ++r) {
    if (announceRoots) {
      outputs.Tasks.push_back(Task{TaskKind::Announce, {}, r, {}, {}});
      outputs.MemberCounts.push_back(0);
    }
    ChooseNode(tree, counts, r, 1, outputs);
  }
  // Every node below a task's node belongs to that task.
  for (int r = 0; r < tree.RootCount; ++r) {
    int* outputOf = outputs.OutputOf.data() + std::size_t{NodesPerRoot} * r;
    for (std::uint32_t h = 2; h < NodesPerRoot; ++h) {
      if (outputOf[h / 2] >= 0) outputOf[h] = outputOf[h / 2];
    }
  }
  return outputs;
}

void Append(MemberList& list, std::uint32_t t) { list.Data[list.Size++] = t; }

// Hands every member to the tasks that hold one of its corners, in ascending
// position; each list has room for its counted length, all of them in one
// block.
CELL_ROUND_PASS void DistributeMembers(const Tetrahedra* tetras, Positions members, const NodeId* deepest,
                       const NodeId* commonNode, RoundOutputs& outputs) {
  std::size_t total = 0;
  for (std::size_t count : outputs.MemberCounts) total += count;
  std::shared_ptr<std::uint32_t[]> storage = std::make_shared_for_overwrite<std::uint32_t[]>(total);
  AdviseHugePages(storage.get(), sizeof(std::uint32_t) * total);
  std::uint32_t* next = storage.get();
  for (std::size_t k = 0; k < outputs.Tasks.size(); ++k) {
    outputs.Tasks[k].Members = MemberList{storage, next, 0};
    next += outputs.MemberCounts[k];
  }
  Task* tasks = outputs.Tasks.data();
  const int* outputOf = outputs.OutputOf.data();
  const std::uint32_t size = members.Count;
  for (std::uint32_t k = 0; k < size; ++k) {
    // Only members whose corners lie in several nodes are looked up again:
    // their records two distances ahead, their corners' nodes one ahead.
    if (k + 2 * PrefetchDistance < size && commonNode[k + 2 * PrefetchDistance] == NoCommonNode)
      Prefetch(tetras + PositionAt(members, k + 2 * PrefetchDistance));
    if (k + PrefetchDistance < size && commonNode[k + PrefetchDistance] == NoCommonNode) {
      const std::uint32_t* ahead = tetras[PositionAt(members, k + PrefetchDistance)].Pids;
      for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
    }
    std::uint32_t t = PositionAt(members, k);
    // Most members have all four corners in one node, noted by the count.
    if (commonNode[k] != NoCommonNode) {
      int output = outputOf[commonNode[k]];
      if (output >= 0) Append(tasks[output].Members, t);
      continue;
    }
    const std::uint32_t* pids = tetras[t].Pids;
    int cornerOutputs[4] = {outputOf[deepest[pids[0]]], outputOf[deepest[pids[1]]], outputOf[deepest[pids[2]]],
                            outputOf[deepest[pids[3]]]};
    int found[4];
    int foundCount = 0;
    for (int c = 0; c < 4; ++c) {
      int output = cornerOutputs[c];
      if (output < 0 || std::find(found, found + foundCount, output) != found + foundCount) continue;
      found[foundCount++] = output;
      Append(tasks[output].Members, t);
    }
  }
}

// A task to subdivide starts its own round from the points inside it.
void KeepPendingPoints(Positions points, const NodeId* deepest, RoundOutputs& outputs) {
  bool anyPending = std::any_of(outputs.Tasks.begin(), outputs.Tasks.end(),
                                [](const Task& task) { return task.Kind == TaskKind::Subdivide; });
  if (!anyPending) return;
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    std::uint32_t v = PositionAt(points, k);
    int output = outputs.OutputOf[deepest[v]];
    if (output >= 0 && outputs.Tasks[output].Kind == TaskKind::Subdivide) outputs.Tasks[output].Points.push_back(v);
  }
}

void ForgetPoints(Positions points, NodeId* deepest) {
  if (points.List == nullptr) {
    std::fill(deepest, deepest + points.Count, NodeId{0});
    return;
  }
  for (std::uint32_t k = 0; k < points.Count; ++k) deepest[points.List[k]] = 0;
}

}  // namespace

int SplitAxis(const Box& box) {
  const double* b = box.Bounds;
  double dx = b[1] - b[0];
  double dy = b[3] - b[2];
  double dz = b[5] - b[4];
  if (dx >= dy && dx >= dz) return 0;
  if (dy > dx && dy >= dz) return 1;
  return 2;
}

int DepthFor(std::uint64_t membersPerRoot) {
  int depth = static_cast<int>(std::bit_width(membersPerRoot / SplitThreshold)) + 2;
  return std::clamp(depth, 4, RoundDepth);
}

std::vector<Task> RunRound(const BisectionMesh& mesh, OutputFile& file, const Box* roots, int rootCount,
                           int depth, Positions points, Positions members, bool announceRoots) {
  const RoundTree tree = BuildTree(roots, rootCount, depth);
  LocatePoints(tree, mesh.Vertices, points, mesh.DeepestNode);
  std::vector<std::int64_t> counts(tree.Nodes.size(), 0);
  // Every entry is written by the count before it is read.
  std::unique_ptr<NodeId[]> commonNode = std::make_unique_for_overwrite<NodeId[]>(members.Count);
  AdviseHugePages(commonNode.get(), sizeof(NodeId) * members.Count);
  CountMembers(mesh.Tetras, members, mesh.DeepestNode, rootCount, counts.data(), commonNode.get());
  // A round over a large mesh takes a while: an interruption ends it halfway,
  // and the writer finds the file failed.
  if (!StillWriting(file)) return {};
  RoundOutputs outputs = ChooseOutputs(tree, counts.data(), announceRoots);
  DistributeMembers(mesh.Tetras, members, mesh.DeepestNode, commonNode.get(), outputs);
  commonNode.reset();
  KeepPendingPoints(points, mesh.DeepestNode, outputs);
  ForgetPoints(points, mesh.DeepestNode);
  return std::move(outputs.Tasks);
}
