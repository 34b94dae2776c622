#include "output/cell_round.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

#include "geometry/vector_helpers.h"
#include "output/layouts.h"
#include "system/scratch_memory.h"

namespace {

constexpr std::size_t SplitThreshold = std::size_t{BlockCapacity} + 1;
static_assert(MaxRoots * NodesPerRoot <= 0xFFFF);

// The three passes of a round each loop over every point or every member.
// Inlined into the round, their loops share one function's registers and run
// about 4% more instructions; kept apart, each has them to itself.
#if defined(__GNUC__)
#define CELL_ROUND_PASS __attribute__((noinline))
#else
#define CELL_ROUND_PASS
#endif

struct Node {
  Box Region;
  int Axis;
  double Mid;
  // Mid lies strictly between the bounds of the axis. While it does, each
  // split makes the box strictly smaller, and with finitely many doubles the
  // splitting ends; a box without such a mid (an infinite or NaN bound) is
  // never split.
  bool MidInside;
};

// The nodes of every root, NodesPerRoot apiece, split down to LastLevel. Only
// the heap numbers below 2 * LastLevel of each root are set: a shallow round
// leaves the rest of the table untouched, and costs no memory for it.
struct RoundTree {
  std::unique_ptr<Node[]> Nodes;
  int RootCount;
  std::uint32_t LastLevel;  // heap number of the first node of the last level
  std::size_t Size() const { return std::size_t{NodesPerRoot} * static_cast<std::size_t>(RootCount); }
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
  RoundTree tree{std::make_unique_for_overwrite<Node[]>(std::size_t{NodesPerRoot} * static_cast<std::size_t>(rootCount)),
                 rootCount, 1u << depth};
  for (int r = 0; r < rootCount; ++r) {
    Node* nodes = &tree.Nodes[std::size_t{NodesPerRoot} * static_cast<std::size_t>(r)];
    // Nodes of the last level keep their box and are never split.
    for (std::uint32_t h = 0; h < 2 * tree.LastLevel; ++h) nodes[h] = Node{{}, 0, 0.0, false};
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

// One step down the tree from a node: a point on Mid stays, one below it
// goes to node Lower and one above it to Lower + 1. A node that is not split
// within the round keeps every point: its Mid is NaN, which no coordinate
// equals or exceeds, and its Lower is itself.
struct Step {
  double Mid;
  std::uint32_t Axis;
  std::uint32_t Lower;
};

// Only the steps of the nodes that the round has are set.
std::unique_ptr<Step[]> MakeSteps(const RoundTree& tree) {
  auto steps = std::make_unique_for_overwrite<Step[]>(tree.Size());
  for (std::uint32_t id = 0; id < tree.Size(); ++id) {
    const std::uint32_t h = id % NodesPerRoot;
    if (h >= 2 * tree.LastLevel) continue;
    steps[id] = Step{std::numeric_limits<double>::quiet_NaN(), 0, id};
    const Node& node = tree.Nodes[id];
    if (h == 0 || h >= tree.LastLevel || !node.MidInside) continue;
    steps[id] = Step{node.Mid, static_cast<std::uint32_t>(node.Axis), id - h + 2 * h};
  }
  return steps;
}

// Walks every point down to the deepest node holding it. A point on a mid
// plane stops at the node that the plane splits, since it is inside neither
// half. Which half comes from a comparison, not a branch: points fall on
// either side at random, as a mesh numbered in no spatial order has them;
// and a group of points walks side by side, level by level, so that their
// chains of loads overlap.
template <bool Listed>
CELL_ROUND_PASS void LocatePoints(const RoundTree& tree, const Vertex* vertices, Positions points, NodeId* deepest) {
  const std::unique_ptr<Step[]> stepTable = MakeSteps(tree);
  const Step* steps = stepTable.get();
  const int levels = static_cast<int>(std::bit_width(tree.LastLevel)) - 1;
  constexpr std::uint32_t Group = 4;
  const std::uint32_t count = points.Count;
  for (std::uint32_t k = 0; k < count; k += Group) {
    const std::uint32_t n = std::min(Group, count - k);
    std::uint32_t v[Group];
    const double* p[Group];
    std::uint32_t id[Group];
    for (std::uint32_t g = 0; g < Group; ++g) {
      // A short last group repeats its first point.
      v[g] = Listed ? points.List[k + (g < n ? g : 0)] : k + (g < n ? g : 0);
      p[g] = &vertices[v[g]].X;
      id[g] = 0;
      for (int r = 0; r < tree.RootCount; ++r) {
        if (PointInBox(vertices[v[g]], tree.Nodes[std::size_t{NodesPerRoot} * r + 1].Region)) {
          id[g] = NodesPerRoot * static_cast<std::uint32_t>(r) + 1;
          break;
        }
      }
    }
    for (int level = 0; level < levels; ++level) {
      for (std::uint32_t g = 0; g < Group; ++g) {
        const Step& step = steps[id[g]];
        const double c = p[g][step.Axis];
        id[g] = c == step.Mid ? id[g] : step.Lower + (c > step.Mid);
      }
    }
    for (std::uint32_t g = 0; g < n; ++g) {
      // The walk stays within the round's levels of its root.
      assert(id[g] % NodesPerRoot < 2 * tree.LastLevel && id[g] < tree.Size());
      deepest[v[g]] = static_cast<NodeId>(id[g]);
    }
  }
}

// Per node, its place in tree order and the node itself, in one word that
// sorts in tree order: the root, the node's leftmost position on the
// deepest level a round can have, its depth, then the node. Node 0, outside
// every root, is 0 and sorts first.
//
//   bits  29..28 root | 27..17 leftmost position | 16..13 depth | 12..0 node
constexpr int KeyNodeBits = 13;
constexpr int KeyDepthShift = KeyNodeBits;
constexpr int KeyLeftShift = KeyDepthShift + 4;
constexpr int KeyRootShift = KeyLeftShift + RoundDepth + 1;
static_assert(MaxRoots * NodesPerRoot <= (1u << KeyNodeBits) && RoundDepth < 16);

struct OrderKeyTable {
  std::uint32_t Keys[MaxRoots * NodesPerRoot];
};

constexpr OrderKeyTable MakeOrderKeys() {
  OrderKeyTable table{};
  for (std::uint32_t id = 1; id < MaxRoots * NodesPerRoot; ++id) {
    const std::uint32_t h = id % NodesPerRoot;
    if (h == 0) continue;
    const std::uint32_t depth = static_cast<std::uint32_t>(std::bit_width(h)) - 1;
    table.Keys[id] = (id / NodesPerRoot) << KeyRootShift | (h << (RoundDepth - depth)) << KeyLeftShift |
                     depth << KeyDepthShift | id;
  }
  return table;
}

constexpr OrderKeyTable OrderKeys = MakeOrderKeys();

inline NodeId KeyNode(std::uint32_t key) { return static_cast<NodeId>(key & ((1u << KeyNodeBits) - 1)); }

// The deepest node holding the nodes of two keys in tree order, or 0 when
// either is node 0 or they lie in different roots: the deepest common
// ancestor of their leftmost positions, raised to the depth of the
// shallower node when that one is an ancestor of the other.
inline NodeId MeetingOfKeys(std::uint32_t a, std::uint32_t b) {
  if ((a >> KeyRootShift) != (b >> KeyRootShift) || a == 0) return 0;
  const std::uint32_t leftMask = (1u << (RoundDepth + 1)) - 1;
  const std::uint32_t la = (a >> KeyLeftShift) & leftMask;
  const std::uint32_t lb = (b >> KeyLeftShift) & leftMask;
  int depth = RoundDepth - static_cast<int>(std::bit_width(la ^ lb));
  depth = std::min({depth, static_cast<int>((a >> KeyDepthShift) & 15), static_cast<int>((b >> KeyDepthShift) & 15)});
  return static_cast<NodeId>((a >> KeyRootShift) * NodesPerRoot + (la >> (RoundDepth - depth)));
}

// The same for two nodes: within one root, the deeper node raised to the
// depth of the other, then both to their common ancestor. A node 0 has no
// bits to raise and meets everything at 0, and so do nodes of different roots.
inline NodeId MeetingOfNodes(NodeId a, NodeId b) {
  constexpr std::uint32_t Heap = NodesPerRoot - 1;
  if ((static_cast<std::uint32_t>(a ^ b) & ~Heap) != 0) return 0;
  std::uint32_t ha = a & Heap;
  std::uint32_t hb = b & Heap;
  const int wa = std::bit_width(ha);
  const int wb = std::bit_width(hb);
  if (wa > wb) {
    ha >>= wa - wb;
  } else {
    hb >>= wb - wa;
  }
  const std::uint32_t meeting = ha >> std::bit_width(ha ^ hb);
  return meeting == 0 ? NodeId{0} : static_cast<NodeId>((a & ~Heap) | meeting);
}

inline void SortPair(std::uint32_t& a, std::uint32_t& b) {
  const std::uint32_t low = std::min(a, b);
  b = std::max(a, b);
  a = low;
}

// The weights of a member whose corners lie in several nodes: with its
// corners' nodes in tree order, +1 at each and -1 at the meeting node of
// each two that follow each other. A node that comes twice gets +1 and -1
// from its second coming, its meeting with itself, so repeats need no
// test; node 0 (a corner inside no root) takes weights that nothing reads.
void WeighMixedMember(const NodeId* ids, std::int64_t* weights) {
  // Most corners that leave a node lie just across one plane: two nodes.
  const NodeId a = ids[0];
  const NodeId b = ids[1] != a ? ids[1] : ids[2] != a ? ids[2] : ids[3];
  if ((ids[1] == a || ids[1] == b) && (ids[2] == a || ids[2] == b) && (ids[3] == a || ids[3] == b)) {
    ++weights[a];
    ++weights[b];
    --weights[MeetingOfNodes(a, b)];
    return;
  }
  std::uint32_t k0 = OrderKeys.Keys[ids[0]], k1 = OrderKeys.Keys[ids[1]], k2 = OrderKeys.Keys[ids[2]],
                k3 = OrderKeys.Keys[ids[3]];
  // A sorting network of four.
  SortPair(k0, k1);
  SortPair(k2, k3);
  SortPair(k0, k2);
  SortPair(k1, k3);
  SortPair(k1, k2);
  ++weights[KeyNode(k0)];
  ++weights[KeyNode(k1)];
  ++weights[KeyNode(k2)];
  ++weights[KeyNode(k3)];
  --weights[MeetingOfKeys(k0, k1)];
  --weights[MeetingOfKeys(k1, k2)];
  --weights[MeetingOfKeys(k2, k3)];
}

// A member counts once for every node whose box holds one of its corners:
// the nodes on the union of the paths from its corners' deepest nodes up to
// their roots. Each member leaves weights whose sum over a node's subtree is
// 1 exactly when one of its corners ends inside it, so the subtree sums of
// the weights are the member counts, made in one pass. counts starts at 0;
// its entry for node 0 is left as garbage.
template <bool Listed>
CELL_ROUND_PASS void CountMembers(const Tetrahedra* tetras, Positions members, const NodeId* deepest,
                                  [[maybe_unused]] std::uint32_t pointCount, int rootCount, std::int64_t* counts) {
  const std::uint32_t size = members.Count;
  for (std::uint32_t k = 0; k < size; ++k) {
    if (k + PrefetchDistance < size) {
      const std::uint32_t* ahead = tetras[Listed ? members.List[k + PrefetchDistance] : k + PrefetchDistance].Pids;
      for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
    }
    const std::uint32_t* pids = tetras[Listed ? members.List[k] : k].Pids;
    assert(pids[0] < pointCount && pids[1] < pointCount && pids[2] < pointCount && pids[3] < pointCount);
    const NodeId ids[4] = {deepest[pids[0]], deepest[pids[1]], deepest[pids[2]], deepest[pids[3]]};
    // Most members have all four corners in one node.
    if (((ids[0] ^ ids[1]) | (ids[0] ^ ids[2]) | (ids[0] ^ ids[3])) == 0) {
      ++counts[ids[0]];
      continue;
    }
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
  RoundOutputs outputs{{}, {}, std::vector<int>(tree.Size(), -1)};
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

// Per point, in place of its deepest node: 1 + the task whose box holds it,
// or 0 when none does.
template <bool Listed>
CELL_ROUND_PASS void MarkOutputs(Positions points, const int* outputOf, NodeId* deepest) {
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    const std::uint32_t v = Listed ? points.List[k] : k;
    // 1 + a task fits a node number: a round has fewer tasks than nodes.
    assert(outputOf[deepest[v]] + 1 <= 0xFFFF);
    deepest[v] = static_cast<NodeId>(outputOf[deepest[v]] + 1);
  }
}

// Hands every member to the tasks that hold one of its corners, in ascending
// position; the chunks of the lists come from one block, with room for
// every list's counted length. The corners' tasks are looked up per point (MarkOutputs) rather
// than kept from the count: a note per member would be memory as large as a
// quarter of the tetrahedra, fresh at every round.
template <bool Listed>
CELL_ROUND_PASS void DistributeMembers(const Tetrahedra* tetras, Positions members, const NodeId* outputPlusOne,
                                       RoundOutputs& outputs) {
  // Each list's first chunk, then as many more as its count could fill at
  // five bytes a member.
  constexpr std::size_t LeastPerChunk = (MemberChunkLimit + MaxMemberBytes - 1) / MaxMemberBytes;
  std::size_t chunks = 0;
  std::size_t total = 0;
  for (std::size_t count : outputs.MemberCounts) {
    chunks += count == 0 ? 0 : 1 + count / LeastPerChunk;
    total += count;
  }
  // Every member takes a byte at least, and the chunks go out front to back.
  ScratchBlock block = MakeScratch(chunks * MemberChunkBytes, total);
  const std::shared_ptr<std::uint8_t[]> storage(block.Storage, block.Data);
  ChunkPool pool{block.Data, block.Data + block.Size};
  // Where the next member of each task goes and the member before it, from
  // task 1 + its index on (slot 0, no task, takes nothing).
  std::vector<MemberWriter> writers(outputs.Tasks.size() + 1, MemberWriter{nullptr, 0});
  for (std::size_t k = 0; k < outputs.Tasks.size(); ++k) {
    if (outputs.MemberCounts[k] == 0) continue;
    outputs.Tasks[k].Members = MemberList{storage, pool.Next, outputs.MemberCounts[k]};
    writers[k + 1].End = pool.Next;
    pool.Next += MemberChunkBytes;
  }
  MemberWriter* const writer = writers.data();
  const std::uint32_t size = members.Count;
  for (std::uint32_t k = 0; k < size; ++k) {
    if (k + PrefetchDistance < size) {
      const std::uint32_t* ahead = tetras[Listed ? members.List[k + PrefetchDistance] : k + PrefetchDistance].Pids;
      for (int c = 0; c < 4; ++c) Prefetch(outputPlusOne + ahead[c]);
    }
    const std::uint32_t t = Listed ? members.List[k] : k;
    const std::uint32_t* pids = tetras[t].Pids;
    const NodeId o0 = outputPlusOne[pids[0]], o1 = outputPlusOne[pids[1]], o2 = outputPlusOne[pids[2]],
                 o3 = outputPlusOne[pids[3]];
    assert(o0 < writers.size() && o1 < writers.size() && o2 < writers.size() && o3 < writers.size());
    // Most members have all four corners in one task.
    if (((o0 ^ o1) | (o0 ^ o2) | (o0 ^ o3)) == 0) {
      if (o0 != 0) AppendMember(writer[o0], pool, t);
      continue;
    }
    if (o0 != 0) AppendMember(writer[o0], pool, t);
    if (o1 != 0 && o1 != o0) AppendMember(writer[o1], pool, t);
    if (o2 != 0 && o2 != o0 && o2 != o1) AppendMember(writer[o2], pool, t);
    if (o3 != 0 && o3 != o0 && o3 != o1 && o3 != o2) AppendMember(writer[o3], pool, t);
  }
#ifndef NDEBUG
  // Each list holds exactly the members that the count gave its task: it
  // ends where its writer stopped, after that many.
  for (std::size_t k = 0; k < outputs.Tasks.size(); ++k) {
    if (outputs.MemberCounts[k] == 0) continue;
    MemberReader reader{outputs.Tasks[k].Members.Data};
    std::size_t read = 0;
    for (; read < outputs.MemberCounts[k] && reader.Next != writer[k + 1].End; ++read) ReadMember(reader);
    assert(read == outputs.MemberCounts[k] && reader.Next == writer[k + 1].End);
  }
#endif
}

// A task to subdivide starts its own round from the points inside it.
void KeepPendingPoints(Positions points, const NodeId* outputPlusOne, RoundOutputs& outputs) {
  bool anyPending = std::any_of(outputs.Tasks.begin(), outputs.Tasks.end(),
                                [](const Task& task) { return task.Kind == TaskKind::Subdivide; });
  if (!anyPending) return;
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    std::uint32_t v = PositionAt(points, k);
    int output = outputPlusOne[v] - 1;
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

void TakeNextChunk(MemberWriter& writer, ChunkPool& pool) {
  // The pool holds as many chunks as the counts could fill.
  assert(pool.End - pool.Next >= static_cast<std::ptrdiff_t>(MemberChunkBytes));
  std::uint8_t* const chunk = pool.Next;
  std::memcpy(reinterpret_cast<void*>(ChunkLinkAddress(writer.End)), &chunk, sizeof chunk);
  writer.End = chunk;
  pool.Next += MemberChunkBytes;
}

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
  int depth = static_cast<int>(std::bit_width(membersPerRoot / SplitThreshold)) + 1;
  return std::clamp(depth, 4, RoundDepth);
}

namespace {

// The first two passes of a round: every point to its deepest node, then the
// member count of every node.
std::vector<std::int64_t> LocateAndCount(const RoundTree& tree, const BisectionMesh& mesh, Positions points,
                                         Positions members) {
  if (points.List != nullptr)
    LocatePoints<true>(tree, mesh.Vertices, points, mesh.DeepestNode);
  else
    LocatePoints<false>(tree, mesh.Vertices, points, mesh.DeepestNode);
  std::vector<std::int64_t> counts(tree.Size(), 0);
  if (members.List != nullptr)
    CountMembers<true>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, tree.RootCount, counts.data());
  else
    CountMembers<false>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, tree.RootCount, counts.data());
  return counts;
}

}  // namespace

std::vector<std::int64_t> CountRoundMembers(const BisectionMesh& mesh, const Box* roots, int rootCount, int depth,
                                            Positions points, Positions members) {
  const RoundTree tree = BuildTree(roots, rootCount, depth);
  std::vector<std::int64_t> counts = LocateAndCount(tree, mesh, points, members);
  ForgetPoints(points, mesh.DeepestNode);
  // Heap number 0 of each root is no node; the round leaves garbage there.
  for (int r = 0; r < rootCount; ++r) counts[std::size_t{NodesPerRoot} * static_cast<std::size_t>(r)] = 0;
  // Nodes below the last level are not the round's.
  for (std::size_t id = 0; id < counts.size(); ++id) {
    if (id % NodesPerRoot >= 2 * tree.LastLevel) counts[id] = 0;
  }
  return counts;
}

std::vector<Task> RunRound(const BisectionMesh& mesh, OutputFile& file, const Box* roots, int rootCount,
                           int depth, Positions points, Positions members, bool announceRoots) {
  const RoundTree tree = BuildTree(roots, rootCount, depth);
  std::vector<std::int64_t> counts = LocateAndCount(tree, mesh, points, members);
  // A round over a large mesh takes a while: an interruption ends it halfway,
  // and the writer finds the file failed.
  if (!StillWriting(file)) return {};
  RoundOutputs outputs = ChooseOutputs(tree, counts.data(), announceRoots);
  if (points.List != nullptr)
    MarkOutputs<true>(points, outputs.OutputOf.data(), mesh.DeepestNode);
  else
    MarkOutputs<false>(points, outputs.OutputOf.data(), mesh.DeepestNode);
  if (members.List != nullptr)
    DistributeMembers<true>(mesh.Tetras, members, mesh.DeepestNode, outputs);
  else
    DistributeMembers<false>(mesh.Tetras, members, mesh.DeepestNode, outputs);
  KeepPendingPoints(points, mesh.DeepestNode, outputs);
  ForgetPoints(points, mesh.DeepestNode);
  return std::move(outputs.Tasks);
}
