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

// What a round decides, in file order: the tasks and the node that each
// stands for. Per node, OutputOf is the task whose box holds the node's box,
// or -1 for a node that is split (and for node 0, outside every root).
struct RoundOutputs {
  std::vector<Task> Tasks;
  std::vector<NodeId> TaskNodes;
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
// pointsIn counts the points that end at each node.
template <bool Listed>
CELL_ROUND_PASS void LocatePoints(const RoundTree& tree, const Vertex* vertices, Positions points, NodeId* deepest,
                                  std::uint32_t* pointsIn) {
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
      ++pointsIn[id[g]];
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
// the nodes on the union of the paths from its corners' nodes up to their
// roots. Each member leaves weights whose sum over a node's subtree is 1
// exactly when one of its corners ends inside it, so the subtree sums of the
// weights are the member counts, made in one pass. In the same pass each
// member joins the list of every node where one of its corners ends, when
// lists are given; the members of a box are then the union of the lists of
// the nodes under it. counts starts at 0; its entry for node 0 is left as
// garbage, and so is its list.
template <bool Listed>
CELL_ROUND_PASS void CountMembers(const Tetrahedra* tetras, Positions members, const NodeId* deepest,
                                  [[maybe_unused]] std::uint32_t pointCount, std::int64_t* counts,
                                  MemberWriter* writers, ChunkPool* pool) {
  const std::uint32_t size = members.Count;
  for (std::uint32_t k = 0; k < size; ++k) {
    if (k + PrefetchDistance < size) {
      const std::uint32_t* ahead = tetras[Listed ? members.List[k + PrefetchDistance] : k + PrefetchDistance].Pids;
      for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
    }
    const std::uint32_t t = Listed ? members.List[k] : k;
    const std::uint32_t* pids = tetras[t].Pids;
    assert(pids[0] < pointCount && pids[1] < pointCount && pids[2] < pointCount && pids[3] < pointCount);
    const NodeId ids[4] = {deepest[pids[0]], deepest[pids[1]], deepest[pids[2]], deepest[pids[3]]};
    // Most members have all four corners in one node.
    if (((ids[0] ^ ids[1]) | (ids[0] ^ ids[2]) | (ids[0] ^ ids[3])) == 0) {
      ++counts[ids[0]];
      if (writers != nullptr && ids[0] != 0) AppendMember(writers[ids[0]], *pool, t);
      continue;
    }
    WeighMixedMember(ids, counts);
    if (writers != nullptr) {
      // Node 0, outside every root, keeps no list.
      if (ids[0] != 0) AppendMember(writers[ids[0]], *pool, t);
      if (ids[1] != 0 && ids[1] != ids[0]) AppendMember(writers[ids[1]], *pool, t);
      if (ids[2] != 0 && ids[2] != ids[0] && ids[2] != ids[1]) AppendMember(writers[ids[2]], *pool, t);
      if (ids[3] != 0 && ids[3] != ids[0] && ids[3] != ids[1] && ids[3] != ids[2])
        AppendMember(writers[ids[3]], *pool, t);
    }
  }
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
};

// A box's members are about its points times the members a point has in
// the round; a box promising fewer than this is most likely written whole,
// and far enough below a block's capacity that members across its faces do
// not make it overflow.
constexpr double PromiseBelow = 0.75 * BlockCapacity;

Settling SettlePoints(const RoundTree& tree, const std::uint32_t* pointsIn, double membersPerPoint) {
  const std::size_t size = tree.Size();
  std::vector<std::uint64_t> below(pointsIn, pointsIn + size);
  for (int r = 0; r < tree.RootCount; ++r) {
    std::uint64_t* nodes = below.data() + std::size_t{NodesPerRoot} * static_cast<std::size_t>(r);
    for (std::uint32_t h = NodesPerRoot - 1; h > 1; --h) nodes[h / 2] += nodes[h];
  }
  Settling settling{std::vector<NodeId>(size), std::vector<bool>(size, false)};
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
      settling.Settled[id] = h >= tree.LastLevel || !tree.Nodes[id].MidInside ||
                             static_cast<double>(below[id]) * membersPerPoint < PromiseBelow;
    }
  }
  return settling;
}

// Per point, the node where it settles in place of its deepest node.
template <bool Listed>
CELL_ROUND_PASS void SettleEach(Positions points, const NodeId* settleAt, NodeId* deepest) {
  for (std::uint32_t k = 0; k < points.Count; ++k) {
    const std::uint32_t v = Listed ? points.List[k] : k;
    deepest[v] = settleAt[deepest[v]];
  }
}

// Splits node h of root while it is too full and the round has split it,
// and makes a task of every node that it does not split, lower halves first.
void ChooseNode(const RoundTree& tree, const Settling& settling, const std::int64_t* counts, int root,
                std::uint32_t h, RoundOutputs& outputs) {
  NodeId id = static_cast<NodeId>(NodesPerRoot * static_cast<std::uint32_t>(root) + h);
  const Node& node = tree.Nodes[id];
  TaskKind kind;
  if (static_cast<std::uint64_t>(counts[id]) < SplitThreshold) {
    kind = TaskKind::Write;
  } else if (settling.Settled[id] && (h >= tree.LastLevel || node.MidInside)) {
    // The last level's mids are left to the round that goes on from it.
    kind = TaskKind::Subdivide;
  } else if (!node.MidInside) {
    kind = TaskKind::WriteWhole;
  } else {
    ChooseNode(tree, settling, counts, root, 2 * h, outputs);
    ChooseNode(tree, settling, counts, root, 2 * h + 1, outputs);
    return;
  }
  outputs.OutputOf[id] = static_cast<int>(outputs.Tasks.size());
  Task task{kind, node.Region, -1, {}, {}};
  task.Members.Size = static_cast<std::size_t>(counts[id]);
  outputs.Tasks.push_back(std::move(task));
  outputs.TaskNodes.push_back(id);
}

RoundOutputs ChooseOutputs(const RoundTree& tree, const Settling& settling, const std::int64_t* counts,
                           bool announceRoots) {
  RoundOutputs outputs{{}, {}, std::vector<int>(tree.Size(), -1)};
  for (int r = 0; r < tree.RootCount; ++r) {
    if (announceRoots) {
      outputs.Tasks.push_back(Task{TaskKind::Announce, {}, r, {}, {}});
      outputs.TaskNodes.push_back(0);
    }
    ChooseNode(tree, settling, counts, r, 1, outputs);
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

// Each task's members: the lists of the nodes under its box.
void GatherLists(const RoundOutputs& outputs, const std::vector<MemberWriter>& writers,
                 const std::shared_ptr<const void>& storage, std::vector<Task>& tasks) {
  for (std::size_t id = 0; id < writers.size(); ++id) {
    const int output = outputs.OutputOf[id];
    if (output < 0 || writers[id].First == nullptr || id % NodesPerRoot == 0) continue;
    tasks[static_cast<std::size_t>(output)].Members.Parts.push_back(MemberPart{writers[id].First, writers[id].End});
  }
  for (Task& task : tasks) {
    if (!task.Members.Parts.empty()) task.Members.Storage = storage;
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

// The chunk that every list without members stands at the limit of; it is
// never written, as a list's first chunk is linked from nowhere.
alignas(MemberChunkBytes) const std::uint8_t NoChunkYet[MemberChunkBytes] = {};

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

MemberWriter EmptyMemberWriter() {
  return MemberWriter{const_cast<std::uint8_t*>(NoChunkYet) + MemberChunkLimit, 0, nullptr};
}

void TakeNextChunk(MemberWriter& writer, ChunkPool& pool) {
  if (pool.End - pool.Next < static_cast<std::ptrdiff_t>(MemberChunkBytes)) {
    ScratchBlock block = MakeScratch(pool.GrowBytes, pool.GrowBytes);
    pool.Blocks->push_back(block.Storage);
    pool.Next = block.Data;
    pool.End = block.Data + block.Size;
  }
  std::uint8_t* const chunk = pool.Next;
  if (writer.First == nullptr) {
    writer.First = chunk;
  } else {
    std::memcpy(reinterpret_cast<void*>(ChunkLinkAddress(writer.End)), &chunk, sizeof chunk);
  }
  writer.End = chunk;
  pool.Next += MemberChunkBytes;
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
  if (points.List != nullptr) {
    LocatePoints<true>(tree, mesh.Vertices, points, mesh.DeepestNode, pointsIn.data());
    CountMembers<true>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, counts.data(), nullptr, nullptr);
  } else {
    LocatePoints<false>(tree, mesh.Vertices, points, mesh.DeepestNode, pointsIn.data());
    CountMembers<false>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, counts.data(), nullptr, nullptr);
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
  const RoundTree tree = BuildTree(roots, rootCount, depth);
  std::vector<std::uint32_t> pointsIn(tree.Size(), 0);
  LocatePoints<Listed>(tree, mesh.Vertices, points, mesh.DeepestNode, pointsIn.data());
  const double membersPerPoint =
      points.Count == 0 ? 0.0 : static_cast<double>(members.Count) / static_cast<double>(points.Count);
  const Settling settling = SettlePoints(tree, pointsIn.data(), membersPerPoint);
  SettleEach<Listed>(points, settling.SettleAt.data(), mesh.DeepestNode);
  std::size_t listCount = 0;
  for (std::size_t id = 0; id < tree.Size(); ++id) {
    if (pointsIn[id] != 0 && settling.SettleAt[id] == id) ++listCount;
  }

  ChunkPool pool = MakeChunkPool(members.Count, listCount);
  std::vector<MemberWriter> writers(tree.Size(), EmptyMemberWriter());
  std::vector<std::int64_t> counts(tree.Size(), 0);
  CountMembers<Listed>(mesh.Tetras, members, mesh.DeepestNode, mesh.PointCount, counts.data(), writers.data(), &pool);
  SumSubtrees(counts.data(), tree.RootCount);
  // A round over a large mesh takes a while: an interruption ends it halfway,
  // and the writer finds the file failed.
  if (!StillWriting(file)) return {};
  RoundOutputs outputs = ChooseOutputs(tree, settling, counts.data(), announceRoots);
  GatherLists(outputs, writers, std::shared_ptr<const void>(pool.Blocks), outputs.Tasks);
  KeepPendingPoints(points, mesh.DeepestNode, outputs);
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
