#include "output/cell_round.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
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

// One step down the tree from a node: a point on Mid stays, one below it
// goes to node Lower and one above it to Lower + 1. A node that the round
// does not split keeps every point: its Mid is NaN, which no coordinate
// equals or exceeds, and its Lower is itself. Above the last level, that is
// a node whose mid is not strictly between its bounds (an infinite or NaN
// bound): while the mid is inside, each split makes the box strictly
// smaller, and with finitely many doubles the splitting ends.
struct Step {
  double Mid;
  std::uint32_t Axis;
  std::uint32_t Lower;
};

// The steps of every root's nodes, NodesPerRoot apiece, split down to
// LastLevel; a node's box follows from its root's by the mids above it.
struct RoundTree {
  std::unique_ptr<Step[]> Steps;  // dropped once the points are settled
  Box Roots[MaxRoots];
  int RootCount;
  std::uint32_t LastLevel;  // heap number of the first node of the last level
  std::size_t Size() const { return std::size_t{NodesPerRoot} * static_cast<std::size_t>(RootCount); }
  // Whether node id, above the last level, is split at a mid strictly inside it.
  bool Splits(std::size_t id) const { return !std::isnan(Steps[id].Mid); }
};

// What a round decides, in file order: the tasks. Per node, OutputOf is the
// task whose box holds the node's box, or -1 for a node that is split (and
// for node 0, outside every root).
struct RoundOutputs {
  std::vector<Task> Tasks;
  std::vector<int> OutputOf;
};

// The halves of a box split at step's mid.
Box LowerHalf(const Box& box, const Step& step) {
  Box half = box;
  half.Bounds[2 * step.Axis + 1] = step.Mid;
  return half;
}

Box UpperHalf(const Box& box, const Step& step) {
  Box half = box;
  half.Bounds[2 * step.Axis] = step.Mid;
  return half;
}

// The step of node id, heap number h, whose box is region: split at its
// mid above the last level where that lies strictly inside.
Step StepOf(const RoundTree& tree, std::uint32_t id, std::uint32_t h, const Box& region) {
  const Step stay{std::numeric_limits<double>::quiet_NaN(), 0, id};
  if (h >= tree.LastLevel) return stay;
  const int axis = SplitAxis(region);
  const double lo = region.Bounds[2 * axis];
  const double hi = region.Bounds[2 * axis + 1];
  const double mid = Midpoint(lo, hi);
  // The lower half is heap number 2h in the same root.
  return lo < mid && mid < hi ? Step{mid, static_cast<std::uint32_t>(axis), id + h} : stay;
}

// Sets the steps of node id and of every node below it down to the last
// level. Below a node that is not split, the round never goes.
void SetSteps(RoundTree& tree, std::uint32_t id, std::uint32_t h, const Box& region) {
  const Step step = StepOf(tree, id, h, region);
  tree.Steps[id] = step;
  if (h >= tree.LastLevel || std::isnan(step.Mid)) return;
  SetSteps(tree, step.Lower, 2 * h, LowerHalf(region, step));
  SetSteps(tree, step.Lower + 1, 2 * h + 1, UpperHalf(region, step));
}

RoundTree BuildTree(const Box* roots, int rootCount, int depth) {
  RoundTree tree{std::make_unique_for_overwrite<Step[]>(std::size_t{NodesPerRoot} * static_cast<std::size_t>(rootCount)),
                 {}, rootCount, 1u << depth};
  for (int r = 0; r < rootCount; ++r) {
    tree.Roots[r] = roots[r];
    const std::uint32_t base = NodesPerRoot * static_cast<std::uint32_t>(r);
    // Heap number 0: node 0, outside every root, for the first root.
    tree.Steps[base] = Step{std::numeric_limits<double>::quiet_NaN(), 0, base};
    SetSteps(tree, base + 1, 1, roots[r]);
  }
  return tree;
}

// Walks every point down to the deepest node holding it. A point on a mid
// plane stops at the node that the plane splits, since it is inside neither
// half. Which half comes from a comparison, not a branch: points fall on
// either side at random, as a mesh numbered in no spatial order has them;
// and a group of points walks side by side, level by level, so that their
// chains of loads overlap.
// pointsIn counts the points that end at each node.
template <bool Listed>
CELL_ROUND_PASS void LocatePoints(const RoundTree& tree, const Vertex* vertices, Positions points, NodeId* deepest,
                                  std::uint32_t* pointsIn) {
  const Step* steps = tree.Steps.get();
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
        if (PointInBox(vertices[v[g]], tree.Roots[r])) {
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
      ++pointsIn[id[g]];
    }
  }
}

// Per node, its place in tree order and the node itself, in one word that
// sorts in tree order: the root, the node's leftmost position on the
// deepest level a round can have, its depth, then the node. Node 0, outside
// every root, is 0 and sorts first.
//
//   bits  root | RoundDepth + 1 bits: leftmost position | 16..13 depth | 12..0 node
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
// the nodes on the union of the paths from its corners' nodes up to their
// roots. Each member leaves weights whose sum over a node's subtree is 1
// exactly when one of its corners ends inside it, so the subtree sums of the
// weights are the member counts, made in one pass. In the same pass each
// member joins the list of every node where one of its corners ends; the
// members of a box are then the union of the lists of the nodes under it.
//
// Per point, deepest holds the number of its list (0 for a point outside
// every root), nodeOf the node of each list; a member whose corners all lie
// in one list adds 1 to that list's count, which counts then takes at its
// node. counts starts at 0; its entry for node 0 is left as garbage. Without
// writers, only the counts are made.
template <bool Listed>
CELL_ROUND_PASS void CountMembers(const Tetrahedra* tetras, Positions members, const NodeId* deepest,
                                  [[maybe_unused]] std::uint32_t pointCount, const NodeId* nodeOf,
                                  std::size_t listCount, std::int64_t* counts, MemberWriter* writers,
                                  ChunkPool* pool) {
  std::vector<std::int64_t> listCounts(listCount + 1, 0);
  std::int64_t* const inOneList = listCounts.data();
  const std::uint32_t size = members.Count;
  for (std::uint32_t k = 0; k < size; ++k) {
    if (k + PrefetchDistance < size) {
      const std::uint32_t* ahead = tetras[Listed ? members.List[k + PrefetchDistance] : k + PrefetchDistance].Pids;
      for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
    }
    const std::uint32_t t = Listed ? members.List[k] : k;
    const std::uint32_t* pids = tetras[t].Pids;
    assert(pids[0] < pointCount && pids[1] < pointCount && pids[2] < pointCount && pids[3] < pointCount);
    const NodeId lists[4] = {deepest[pids[0]], deepest[pids[1]], deepest[pids[2]], deepest[pids[3]]};
    // Most members have all four corners in one list.
    if (((lists[0] ^ lists[1]) | (lists[0] ^ lists[2]) | (lists[0] ^ lists[3])) == 0) {
      ++inOneList[lists[0]];
      if (writers != nullptr && lists[0] != 0) AppendMember(writers[lists[0]], *pool, t);
      continue;
    }
    const NodeId ids[4] = {nodeOf[lists[0]], nodeOf[lists[1]], nodeOf[lists[2]], nodeOf[lists[3]]};
    WeighMixedMember(ids, counts);
    if (writers != nullptr) {
      // List 0, outside every root, is kept nowhere.
      if (lists[0] != 0) AppendMember(writers[lists[0]], *pool, t);
      if (lists[1] != 0 && lists[1] != lists[0]) AppendMember(writers[lists[1]], *pool, t);
      if (lists[2] != 0 && lists[2] != lists[0] && lists[2] != lists[1]) AppendMember(writers[lists[2]], *pool, t);
      if (lists[3] != 0 && lists[3] != lists[0] && lists[3] != lists[1] && lists[3] != lists[2])
        AppendMember(writers[lists[3]], *pool, t);
    }
  }
  for (std::size_t list = 1; list <= listCount; ++list) counts[nodeOf[list]] += inOneList[list];
}

void SumSubtrees(std::int64_t* counts, int rootCount) {
  for (int r = 0; r < rootCount; ++r) {
    std::int64_t* nodes = counts + std::size_t{NodesPerRoot} * r;
    for (std::uint32_t h = NodesPerRoot - 1; h > 1; --h) nodes[h / 2] += nodes[h];
  }
}

// The nodes where a round's points settle: the deepest node of a walk, or
// its ancestor where the points under the ancestor promise fewer members
// than PromiseBelow, and so a box that need not be split. Per node, the
// node its points settle at (itself above and at those nodes, and for node
// 0), and whether it is settled: the round splits no settled node.
struct Settling {
  std::vector<NodeId> SettleAt;
  std::vector<bool> Settled;
  std::vector<std::uint32_t> PointsBelow;  // the points that end in each node's subtree
  // Keeps only Settled, which the choice of tasks reads.
  void Forget() {
    std::vector<NodeId>().swap(SettleAt);
    std::vector<std::uint32_t>().swap(PointsBelow);
  }
};

// A box's members are about its points times the members a point has in
// the round; a box promising fewer than this is most likely written whole,
// and far enough below a block's capacity that members across its faces do
// not make it overflow.
constexpr double PromiseBelow = 0.75 * BlockCapacity;

Settling SettlePoints(const RoundTree& tree, const std::uint32_t* pointsIn, double membersPerPoint) {
  const std::size_t size = tree.Size();
  // The points of a round are fewer than 2^32.
  Settling settling{std::vector<NodeId>(size), std::vector<bool>(size, false),
                    std::vector<std::uint32_t>(pointsIn, pointsIn + size)};
  std::uint32_t* const below = settling.PointsBelow.data();
  for (int r = 0; r < tree.RootCount; ++r) {
    std::uint32_t* nodes = below + std::size_t{NodesPerRoot} * static_cast<std::size_t>(r);
    for (std::uint32_t h = NodesPerRoot - 1; h > 1; --h) nodes[h / 2] += nodes[h];
  }
  for (std::size_t id = 0; id < size; ++id) settling.SettleAt[id] = static_cast<NodeId>(id);
  for (int r = 0; r < tree.RootCount; ++r) {
    const std::size_t base = std::size_t{NodesPerRoot} * static_cast<std::size_t>(r);
    // Heap order visits a parent before its halves.
    for (std::uint32_t h = 1; h < 2 * tree.LastLevel; ++h) {
      const std::size_t id = base + h;
      if (h > 1 && settling.Settled[base + h / 2]) {
        settling.Settled[id] = true;
        settling.SettleAt[id] = settling.SettleAt[base + h / 2];
        continue;
      }
      settling.Settled[id] = h >= tree.LastLevel || !tree.Splits(id) ||
                             static_cast<double>(below[id]) * membersPerPoint < PromiseBelow;
    }
  }
  return settling;
}

// Per point, in place of its deepest node, the list of the node where it
// settles: listOf of its deepest node.
template <bool Listed>
CELL_ROUND_PASS void SettleEach(Positions points, const NodeId* listOf, NodeId* deepest) {
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    const std::uint32_t v = Listed ? points.List[k] : k;
    deepest[v] = listOf[deepest[v]];
  }
}

// Splits node h of root, whose box is region, while it is too full and the
// round has split it, and makes a task of every node that it does not
// split, lower halves first.
void ChooseNode(const RoundTree& tree, const Settling& settling, const std::int64_t* counts, int root,
                std::uint32_t h, const Box& region, RoundOutputs& outputs) {
  NodeId id = static_cast<NodeId>(NodesPerRoot * static_cast<std::uint32_t>(root) + h);
  // The round's steps are gone by now; a node's own follows from its box.
  const Step step = StepOf(tree, id, h, region);
  const bool splits = !std::isnan(step.Mid);
  TaskKind kind;
  if (static_cast<std::uint64_t>(counts[id]) < SplitThreshold) {
    kind = TaskKind::Write;
  } else if (settling.Settled[id] && (h >= tree.LastLevel || splits)) {
    // The last level's mids are left to the round that goes on from it.
    kind = TaskKind::Subdivide;
  } else if (!splits) {
    kind = TaskKind::WriteWhole;
  } else {
    ChooseNode(tree, settling, counts, root, 2 * h, LowerHalf(region, step), outputs);
    ChooseNode(tree, settling, counts, root, 2 * h + 1, UpperHalf(region, step), outputs);
    return;
  }
  outputs.OutputOf[id] = static_cast<int>(outputs.Tasks.size());
  Task task{kind, region, -1, {}, {}};
  task.Members.Size = static_cast<std::size_t>(counts[id]);
  outputs.Tasks.push_back(std::move(task));
}

RoundOutputs ChooseOutputs(const RoundTree& tree, const Settling& settling, const std::int64_t* counts,
                           bool announceRoots) {
  RoundOutputs outputs{{}, std::vector<int>(tree.Size(), -1)};
  for (int r = 0; r < tree.RootCount; ++r) {
    if (announceRoots) {
      outputs.Tasks.push_back(Task{TaskKind::Announce, {}, r, {}, {}});
    }
    ChooseNode(tree, settling, counts, r, 1, tree.Roots[r], outputs);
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

// Each task's members: the lists of the nodes under its box, list k (from
// 1) of node nodeOf[k], begun at first[k].
void GatherLists(const std::vector<NodeId>& nodeOf, const std::vector<std::uint8_t*>& first,
                 const MemberWriter* writers, const std::shared_ptr<const void>& storage, RoundOutputs& outputs) {
  for (std::size_t k = 1; k < nodeOf.size(); ++k) {
    const int output = outputs.OutputOf[nodeOf[k]];
    // A node whose points are corners of no member has an empty list.
    if (output < 0 || writers[k].End == first[k]) continue;
    outputs.Tasks[static_cast<std::size_t>(output)].Members.Parts.push_back(MemberPart{first[k], writers[k].End});
  }
  for (Task& task : outputs.Tasks) {
    if (!task.Members.Parts.empty()) task.Members.Storage = storage;
  }
}

// A task to subdivide starts its own round from the points inside it.
void KeepPendingPoints(Positions points, const NodeId* deepest, const NodeId* nodeOf, RoundOutputs& outputs) {
  bool anyPending = std::any_of(outputs.Tasks.begin(), outputs.Tasks.end(),
                                [](const Task& task) { return task.Kind == TaskKind::Subdivide; });
  if (!anyPending) return;
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    std::uint32_t v = PositionAt(points, k);
    int output = outputs.OutputOf[nodeOf[deepest[v]]];
    if (output >= 0 && outputs.Tasks[static_cast<std::size_t>(output)].Kind == TaskKind::Subdivide)
      outputs.Tasks[static_cast<std::size_t>(output)].Points.push_back(v);
  }
}

void ForgetPoints(Positions points, NodeId* deepest) {
  if (points.List == nullptr) {
    std::fill(deepest, deepest + points.Count, NodeId{0});
    return;
  }
  for (std::uint32_t k = 0; k < points.Count; ++k) deepest[points.List[k]] = 0;
}

// The scratch for a round's lists: room for about what its members will
// take, a byte or two each and a chunk begun for each node where points
// settle; more blocks follow if that runs out.
ChunkPool MakeChunkPool(std::size_t members, std::size_t listCount) {
  ChunkPool pool;
  pool.Blocks = std::make_shared<std::vector<std::shared_ptr<unsigned char[]>>>();
  const std::size_t chunks = 2 + listCount + members * 2 / (MemberChunkLimit - MaxMemberBytes);
  pool.GrowBytes = chunks * MemberChunkBytes;
  // Every member takes a byte at least, and the chunks go out front to back.
  ScratchBlock block = MakeScratch(pool.GrowBytes, members);
  pool.Blocks->push_back(block.Storage);
  pool.Next = block.Data;
  pool.End = block.Data + block.Size;
  pool.GrowBytes = std::max(pool.GrowBytes / 4, 64 * MemberChunkBytes);
  return pool;
}

}  // namespace

std::uint8_t* TakeChunk(ChunkPool& pool) {
  if (pool.End - pool.Next < static_cast<std::ptrdiff_t>(MemberChunkBytes)) {
    ScratchBlock block = MakeScratch(pool.GrowBytes, pool.GrowBytes);
    pool.Blocks->push_back(block.Storage);
    pool.Next = block.Data;
    pool.End = block.Data + block.Size;
  }
  std::uint8_t* const chunk = pool.Next;
  pool.Next += MemberChunkBytes;
  return chunk;
}

void TakeNextChunk(MemberWriter& writer, ChunkPool& pool) {
  std::uint8_t* const chunk = TakeChunk(pool);
  std::memcpy(reinterpret_cast<void*>(ChunkLinkAddress(writer.End)), &chunk, sizeof chunk);
  writer.End = chunk;
}

namespace {
constexpr std::uint64_t NoMember = ~std::uint64_t{0};

std::uint64_t NextOfPart(MemberReader& reader, const std::uint8_t* end) {
  return reader.Next == end ? NoMember : ReadMember(reader);
}
}  // namespace

MemberStream OpenMembers(const MemberList& list) {
  MemberStream stream;
  for (const MemberPart& part : list.Parts) {
    stream.Readers.push_back(MemberReader{part.First});
    stream.Ends.push_back(part.End);
    stream.Heads.push_back(0);
  }
  if (stream.Readers.size() > 1) {
    for (std::size_t p = 0; p < stream.Readers.size(); ++p) stream.Heads[p] = NextOfPart(stream.Readers[p], stream.Ends[p]);
  }
  return stream;
}

void ReadMembers(MemberStream& stream, std::uint32_t* out, std::size_t count) {
  if (stream.Readers.size() == 1) {
    // A copy of the reader that the compiler may keep in registers: the
    // stores to out could otherwise alias it.
    MemberReader reader = stream.Readers[0];
    for (std::size_t k = 0; k < count; ++k) out[k] = ReadMember(reader);
    stream.Readers[0] = reader;
    return;
  }
  if (stream.Readers.size() == 2) {
    // Two lists, the most that a box usually gathers, merged in registers.
    MemberReader a = stream.Readers[0];
    MemberReader b = stream.Readers[1];
    const std::uint8_t* const endA = stream.Ends[0];
    const std::uint8_t* const endB = stream.Ends[1];
    std::uint64_t headA = stream.Heads[0];
    std::uint64_t headB = stream.Heads[1];
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t least = std::min(headA, headB);
      assert(least != NoMember);
      out[k] = static_cast<std::uint32_t>(least);
      if (headA == least) headA = NextOfPart(a, endA);
      if (headB == least) headB = NextOfPart(b, endB);
    }
    stream.Readers[0] = a;
    stream.Readers[1] = b;
    stream.Heads[0] = headA;
    stream.Heads[1] = headB;
    return;
  }
  // Several lists, each ascending: the least head of all, once however many
  // lists hold it.
  const std::size_t parts = stream.Readers.size();
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t least = NoMember;
    for (std::size_t p = 0; p < parts; ++p) least = std::min(least, stream.Heads[p]);
    assert(least != NoMember);
    out[k] = static_cast<std::uint32_t>(least);
    for (std::size_t p = 0; p < parts; ++p) {
      if (stream.Heads[p] == least) stream.Heads[p] = NextOfPart(stream.Readers[p], stream.Ends[p]);
    }
  }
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

std::vector<std::int64_t> CountRoundMembers(const BisectionMesh& mesh, const Box* roots, int rootCount, int depth,
                                            Positions points, Positions members) {
  const RoundTree tree = BuildTree(roots, rootCount, depth);
  std::vector<std::uint32_t> pointsIn(tree.Size(), 0);
  std::vector<std::int64_t> counts(tree.Size(), 0);
  // Every node its own list, numbered as the node.
  std::vector<NodeId> nodeOf(tree.Size());
  std::iota(nodeOf.begin(), nodeOf.end(), NodeId{0});
  if (points.List != nullptr) {
    LocatePoints<true>(tree, mesh.Vertices, points, mesh.DeepestNode, pointsIn.data());
    CountMembers<true>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, nodeOf.data(), tree.Size() - 1,
                       counts.data(), nullptr, nullptr);
  } else {
    LocatePoints<false>(tree, mesh.Vertices, points, mesh.DeepestNode, pointsIn.data());
    CountMembers<false>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, nodeOf.data(), tree.Size() - 1,
                        counts.data(), nullptr, nullptr);
  }
  SumSubtrees(counts.data(), rootCount);
  ForgetPoints(points, mesh.DeepestNode);
  // Heap number 0 of each root is no node; the round leaves garbage there.
  for (int r = 0; r < rootCount; ++r) counts[std::size_t{NodesPerRoot} * static_cast<std::size_t>(r)] = 0;
  // Nodes below the last level are not the round's.
  for (std::size_t id = 0; id < counts.size(); ++id) {
    if (id % NodesPerRoot >= 2 * tree.LastLevel) counts[id] = 0;
  }
  return counts;
}

namespace {

template <bool Listed>
std::vector<Task> RunRoundOver(const BisectionMesh& mesh, OutputFile& file, const Box* roots, int rootCount,
                               int depth, Positions points, Positions members, bool announceRoots) {
  // A later round reads both its points and its members from lists.
  assert((points.List != nullptr) == Listed && (members.List != nullptr) == Listed);
  RoundTree tree = BuildTree(roots, rootCount, depth);
  std::vector<std::uint32_t> pointsIn(tree.Size(), 0);
  LocatePoints<Listed>(tree, mesh.Vertices, points, mesh.DeepestNode, pointsIn.data());
  const double membersPerPoint =
      points.Count == 0 ? 0.0 : static_cast<double>(members.Count) / static_cast<double>(points.Count);
  Settling settling = SettlePoints(tree, pointsIn.data(), membersPerPoint);
  // Lists are kept at the nodes where points settle, the only ones that a
  // member's corners name: a settled node whose parent is not, where points
  // lie below it, and a node above those where points stopped on its mid.
  // List 0 stands for node 0, outside every root, and keeps nothing.
  std::vector<NodeId> nodeOf{0};
  for (std::size_t id = 1; id < tree.Size(); ++id) {
    const std::size_t h = id % NodesPerRoot;
    if (h == 0 || h >= 2 * tree.LastLevel) continue;
    const bool top = settling.Settled[id] && (h == 1 || !settling.Settled[id - h + h / 2]);
    if ((top && settling.PointsBelow[id] != 0) || (!settling.Settled[id] && pointsIn[id] != 0))
      nodeOf.push_back(static_cast<NodeId>(id));
  }
  // Per node, the list of the node where its points settle.
  std::vector<NodeId> listOf(tree.Size(), 0);
  for (std::size_t k = 1; k < nodeOf.size(); ++k) listOf[nodeOf[k]] = static_cast<NodeId>(k);
  for (std::size_t id = 1; id < tree.Size(); ++id) listOf[id] = listOf[settling.SettleAt[id]];
  SettleEach<Listed>(points, listOf.data(), mesh.DeepestNode);
  // What only the walk and the settling needed goes before the lists grow.
  tree.Steps.reset();
  std::vector<std::uint32_t>().swap(pointsIn);
  std::vector<NodeId>().swap(listOf);
  settling.Forget();

  const std::size_t listCount = nodeOf.size() - 1;
  ChunkPool pool = MakeChunkPool(members.Count, listCount);
  std::vector<MemberWriter> writers(nodeOf.size());
  std::vector<std::uint8_t*> first(nodeOf.size(), nullptr);
  for (std::size_t k = 1; k < nodeOf.size(); ++k) {
    first[k] = TakeChunk(pool);
    writers[k] = MemberWriter{first[k], 0};
  }
  std::vector<std::int64_t> counts(tree.Size(), 0);
  CountMembers<Listed>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, nodeOf.data(), listCount,
                       counts.data(), writers.data(), &pool);
  SumSubtrees(counts.data(), tree.RootCount);
  // A round over a large mesh takes a while: an interruption ends it halfway,
  // and the writer finds the file failed.
  if (!StillWriting(file)) return {};
  RoundOutputs outputs = ChooseOutputs(tree, settling, counts.data(), announceRoots);
  GatherLists(nodeOf, first, writers.data(), std::shared_ptr<const void>(pool.Blocks), outputs);
  KeepPendingPoints(points, mesh.DeepestNode, nodeOf.data(), outputs);
  ForgetPoints(points, mesh.DeepestNode);
  return std::move(outputs.Tasks);
}

}  // namespace

std::vector<Task> RunRound(const BisectionMesh& mesh, OutputFile& file, const Box* roots, int rootCount,
                           int depth, Positions points, Positions members, bool announceRoots) {
  if (members.List != nullptr)
    return RunRoundOver<true>(mesh, file, roots, rootCount, depth, points, members, announceRoots);
  return RunRoundOver<false>(mesh, file, roots, rootCount, depth, points, members, announceRoots);
}
