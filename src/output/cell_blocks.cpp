#include "output/cell_blocks.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "system/console.h"
#include "system/system_advice.h"
#include "geometry/vector_helpers.h"
#include "output/layouts.h"
#include "output/volume_writer.h"

// The bisection of a box is a binary tree fixed by geometry alone: a box's
// split axis and mid depend only on its bounds. Member counts decide only
// where the tree stops. So one round settles up to RoundDepth levels at once:
// every point inside a root box is walked down the tree to the deepest node
// whose box holds it, one pass over the members counts every node, the counts
// choose the leaves, and a second pass hands each member to its leaves. A
// leaf still too full at the round's last level becomes the root of a new
// round. Each member is read twice per round instead of twice per level.
//
// Nodes carry heap numbers within their root: the root is 1, the halves of
// node h are 2h (lower) and 2h + 1 (upper), and the depth of h is
// bit_width(h) - 1.

namespace {

constexpr std::size_t SplitThreshold = std::size_t{BlockCapacity} + 1;
constexpr int RoundDepth = 10;
constexpr std::uint32_t NodesPerRoot = 1u << (RoundDepth + 1);
constexpr int MaxRoots = 4;

// A root's nodes are numbered root * NodesPerRoot + heap number; 0 marks a
// point inside no root box.
using NodeId = std::uint16_t;
constexpr NodeId NoCommonNode = 0xFFFF;
static_assert(MaxRoots * NodesPerRoot <= NoCommonNode);

// Bounds in the shared order: [2a] is the minimum and [2a + 1] the maximum of axis a.
//
//   Bounds  = { minX, maxX, minY, maxY, minZ, maxZ }
//   axis a:      0     0     1     1     2     2
struct Box {
  double Bounds[6];
};

// Every comparison is made: one branch on the outcome instead of six on the
// way to it.
bool PointInside(const Vertex& p, const Box& box) {
  const double* b = box.Bounds;
  return (b[0] < p.X) & (p.X < b[1]) & (b[2] < p.Y) & (p.Y < b[3]) & (b[4] < p.Z) & (p.Z < b[5]);
}

// The longest extent, a tie going to X before Y and to Y before Z.
int SplitAxis(const Box& box) {
  const double* b = box.Bounds;
  double dx = b[1] - b[0];
  double dy = b[3] - b[2];
  double dz = b[5] - b[4];
  if (dx >= dy && dx >= dz) return 0;
  if (dy > dx && dy >= dz) return 1;
  return 2;
}

// Members and their corners lie anywhere in memory when the mesh's numbering
// follows no spatial order; asking for them this many members ahead lets the
// loads overlap.
constexpr std::uint32_t PrefetchDistance = 16;

inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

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

enum class OutputKind { Leaf, Pending, Whole };

// What a round decides for a node that is not split within it: written as
// one record (Leaf), split further by a round of its own (Pending), or
// written whole in records of at most BlockCapacity (Whole).
// A list of member positions: a span of storage that the lists of one round
// share, in one block of huge pages, and that lives as long as any of them.
struct MemberList {
  std::shared_ptr<std::uint32_t[]> Storage;
  std::uint32_t* Data = nullptr;
  std::size_t Size = 0;
};

struct Output {
  OutputKind Kind;
  int Root;
  NodeId Id;
  MemberList Members;
  std::vector<std::uint32_t> Points;  // kept for Pending outputs only
};

// A list of Count positions, or all positions below Count when List is null.
struct Positions {
  const std::uint32_t* List;
  std::uint32_t Count;
  std::uint32_t Size() const { return Count; }
  std::uint32_t operator[](std::uint32_t k) const { return List ? List[k] : k; }
};

struct Task {
  enum Kind { Announce, Write, WriteWhole, Subdivide } What;
  Box Region;
  int Line = -1;
  MemberList Members;
  std::vector<std::uint32_t> Points;
};

// Tetrahedron records gathered for one write: a block this large goes to the
// file without a further copy.
constexpr std::size_t StagingRecords = OutputBufferSize / sizeof(Tetrahedra);

// Per point entries that start at 0, from calloc: memory fresh from the system
// is zero already, and is not written twice.
struct FreeNodes {
  void operator()(NodeId* nodes) const { std::free(nodes); }
};
using ZeroedNodes = std::unique_ptr<NodeId[], FreeNodes>;

ZeroedNodes MakeZeroedNodes(std::size_t count) {
  auto* nodes = static_cast<NodeId*>(std::calloc(count == 0 ? 1 : count, sizeof(NodeId)));
  if (nodes == nullptr) throw std::bad_alloc();
  AdviseHugePages(nodes, sizeof(NodeId) * count);
  return ZeroedNodes(nodes);
}

struct Bisection {
  OutputFile& File;
  const Vertex* Vertices;
  const Tetrahedra* Tetras;
  std::uint32_t PointCount;
  std::uint32_t TetraCount;
  // Per point, the deepest node of the current round that holds it; all 0
  // between rounds.
  ZeroedNodes DeepestNode;
  std::unique_ptr<Tetrahedra[]> Staging;  // StagingRecords records, made on first use
  std::int32_t Written = 0;
};

// One cell block record, with its line printed just before it; the records of
// the members are gathered in chunks so that they reach the file in large writes.
void WriteCellBlock(Bisection& work, const Box& box, const std::uint32_t* members,
                    std::size_t count) {
  Print("Writing a block containing %i tetras...\n", static_cast<int>(count));
  WriteBytes(work.File, box.Bounds, sizeof box.Bounds);
  WriteCount(work.File, static_cast<std::uint32_t>(count));
  if (count != 0 && work.Staging == nullptr) work.Staging = std::make_unique_for_overwrite<Tetrahedra[]>(StagingRecords);
  Tetrahedra* const chunk = work.Staging.get();
  for (std::size_t first = 0; first < count; first += StagingRecords) {
    std::size_t n = std::min(StagingRecords, count - first);
    for (std::size_t k = 0; k < n; ++k) {
      if (first + k + PrefetchDistance < count) Prefetch(work.Tetras + members[first + k + PrefetchDistance]);
      chunk[k] = work.Tetras[members[first + k]];
    }
    WriteBytes(work.File, chunk, n * sizeof(Tetrahedra));
  }
  ++work.Written;
}

class Round;

// One round over a set of disjoint root boxes.
class Round {
 public:
  // depth: the levels this round settles, at most RoundDepth.
  Round(Bisection& work, const Box* roots, int rootCount, int depth)
      : work_(work),
        lastLevel_(1u << depth),
        rootCount_(rootCount),
        nodes_(std::size_t{NodesPerRoot} * rootCount),
        members_(nodes_.size(), 0),
        outputOf_(nodes_.size(), -1) {
    for (int r = 0; r < rootCount; ++r) {
      Node* tree = &nodes_[std::size_t{NodesPerRoot} * r];
      tree[1].Region = roots[r];
      // Only the nodes above the last level are ever split within a round.
      for (std::uint32_t h = 1; h < lastLevel_; ++h) {
        Node& node = tree[h];
        node.Axis = SplitAxis(node.Region);
        double lo = node.Region.Bounds[2 * node.Axis];
        double hi = node.Region.Bounds[2 * node.Axis + 1];
        node.Mid = Midpoint(lo, hi);
        node.MidInside = lo < node.Mid && node.Mid < hi;
        tree[2 * h].Region = node.Region;
        tree[2 * h].Region.Bounds[2 * node.Axis + 1] = node.Mid;
        tree[2 * h + 1].Region = node.Region;
        tree[2 * h + 1].Region.Bounds[2 * node.Axis] = node.Mid;
      }
    }
  }

  // Walks every point of the source down to the deepest node holding it. A
  // point on a mid plane stops at the node that the plane splits, since it is
  // inside neither half.
  void LocatePoints(Positions points) {
    NodeId* deepest = work_.DeepestNode.get();
    for (std::uint32_t k = 0; k < points.Size(); ++k) {
      std::uint32_t v = points[k];
      const Vertex& p = work_.Vertices[v];
      for (int r = 0; r < rootCount_; ++r) {
        const Node* tree = &nodes_[std::size_t{NodesPerRoot} * r];
        if (!PointInside(p, tree[1].Region)) continue;
        // Which half comes from a comparison, not a branch: points fall on
        // either side at random, as a mesh numbered in no spatial order has them.
        std::uint32_t h = 1;
        while (h < lastLevel_) {
          const Node& node = tree[h];
          const double c = (&p.X)[node.Axis];
          if (!(node.MidInside & (c != node.Mid))) break;
          h = 2 * h + (c > node.Mid);
        }
        deepest[v] = static_cast<NodeId>(NodesPerRoot * static_cast<std::uint32_t>(r) + h);
        break;
      }
    }
  }

  // A member counts once for every node whose box holds one of its corners:
  // the nodes on the union of the paths from its corners' deepest nodes up to
  // their roots. Each member leaves +1 at each distinct deepest node and -1 at
  // the meeting node of each two that follow each other in tree order; the sum
  // over a node's subtree is then 1 exactly when one of the corners ends
  // inside it, so subtree sums give every node's member count in one pass.
  void CountMembers(Positions members) {
    const NodeId* deepest = work_.DeepestNode.get();
    std::int64_t* weight = members_.data();
    // Every entry is written below before it is read.
    commonNode_ = std::make_unique_for_overwrite<NodeId[]>(members.Size());
    AdviseHugePages(commonNode_.get(), sizeof(NodeId) * members.Size());
    const std::uint32_t size = members.Size();
    for (std::uint32_t k = 0; k < size; ++k) {
      if (k + PrefetchDistance < size) {
        const std::uint32_t* ahead = work_.Tetras[members[k + PrefetchDistance]].Pids;
        for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
      }
      const std::uint32_t* pids = work_.Tetras[members[k]].Pids;
      NodeId ids[4] = {deepest[pids[0]], deepest[pids[1]], deepest[pids[2]], deepest[pids[3]]};
      if (ids[0] == ids[1] && ids[0] == ids[2] && ids[0] == ids[3]) {
        commonNode_[k] = ids[0];
        if (ids[0] != 0) ++weight[ids[0]];
        continue;
      }
      commonNode_[k] = NoCommonNode;
      WeighMixedMember(ids);
    }
    for (int r = 0; r < rootCount_; ++r) {
      std::int64_t* tree = weight + std::size_t{NodesPerRoot} * r;
      for (std::uint32_t h = NodesPerRoot - 1; h > 1; --h) tree[h / 2] += tree[h];
    }
  }

  // Chooses the outputs of every root in bisection order: lower halves first.
  void ChooseOutputs() {
    for (int r = 0; r < rootCount_; ++r) {
      rootFirstOutput_[r] = outputs_.size();
      Choose(r, 1);
    }
    rootFirstOutput_[rootCount_] = outputs_.size();
    for (int r = 0; r < rootCount_; ++r) {
      int* tree = outputOf_.data() + std::size_t{NodesPerRoot} * r;
      for (std::uint32_t h = 2; h < NodesPerRoot; ++h) {
        if (tree[h / 2] >= 0) tree[h] = tree[h / 2];
      }
    }
  }

  // Hands every member to the outputs that hold one of its corners, in
  // ascending position; each list has room for its counted length, all of
  // them in one block.
  void DistributeMembers(Positions members) {
    std::size_t total = 0;
    for (const Output& output : outputs_) total += static_cast<std::size_t>(members_[output.Id]);
    std::shared_ptr<std::uint32_t[]> storage = std::make_shared_for_overwrite<std::uint32_t[]>(total);
    AdviseHugePages(storage.get(), sizeof(std::uint32_t) * total);
    std::uint32_t* next = storage.get();
    for (Output& output : outputs_) {
      output.Members = MemberList{storage, next, 0};
      next += members_[output.Id];
    }
    const NodeId* deepest = work_.DeepestNode.get();
    const int* outputOf = outputOf_.data();
    const std::uint32_t size = members.Size();
    for (std::uint32_t k = 0; k < size; ++k) {
      // Only members whose corners lie in several nodes are looked up again:
      // their records two distances ahead, their corners' nodes one ahead.
      if (k + 2 * PrefetchDistance < size && commonNode_[k + 2 * PrefetchDistance] == NoCommonNode)
        Prefetch(work_.Tetras + members[k + 2 * PrefetchDistance]);
      if (k + PrefetchDistance < size && commonNode_[k + PrefetchDistance] == NoCommonNode) {
        const std::uint32_t* ahead = work_.Tetras[members[k + PrefetchDistance]].Pids;
        for (int c = 0; c < 4; ++c) Prefetch(deepest + ahead[c]);
      }
      std::uint32_t t = members[k];
      // Most members have all four corners in one node, noted by the count.
      if (commonNode_[k] != NoCommonNode) {
        int output = outputOf[commonNode_[k]];
        if (output >= 0) Append(outputs_[output].Members, t);
        continue;
      }
      const std::uint32_t* pids = work_.Tetras[t].Pids;
      int outputs[4] = {outputOf[deepest[pids[0]]], outputOf[deepest[pids[1]]],
                        outputOf[deepest[pids[2]]], outputOf[deepest[pids[3]]]};
      int found[4];
      int foundCount = 0;
      for (int c = 0; c < 4; ++c) {
        int output = outputs[c];
        if (output < 0) continue;
        if (std::find(found, found + foundCount, output) != found + foundCount) continue;
        found[foundCount++] = output;
        Append(outputs_[output].Members, t);
      }
    }
  }

  void ForgetCommonNodes() { commonNode_.reset(); }

  static void Append(MemberList& list, std::uint32_t t) { list.Data[list.Size++] = t; }

  // A pending output starts its own round from the points inside it.
  void KeepPendingPoints(Positions points) {
    bool anyPending = std::any_of(outputs_.begin(), outputs_.end(),
                                  [](const Output& o) { return o.Kind == OutputKind::Pending; });
    if (!anyPending) return;
    const NodeId* deepest = work_.DeepestNode.get();
    for (std::uint32_t k = 0; k < points.Size(); ++k) {
      std::uint32_t v = points[k];
      int output = outputOf_[deepest[v]];
      if (output >= 0 && outputs_[output].Kind == OutputKind::Pending) {
        outputs_[output].Points.push_back(v);
      }
    }
  }

  void ForgetPoints(Positions points) {
    NodeId* deepest = work_.DeepestNode.get();
    if (points.List == nullptr) {
      std::fill(deepest, deepest + points.Count, NodeId{0});
      return;
    }
    for (std::uint32_t k = 0; k < points.Count; ++k) deepest[points.List[k]] = 0;
  }

  // The round's outputs as tasks, in file order, each root's announced first
  // when lines are given.
  void AppendTasks(std::vector<Task>& tasks, bool announceRoots) {
    for (int r = 0; r < rootCount_; ++r) {
      if (announceRoots) tasks.push_back(Task{Task::Announce, {}, r, {}, {}});
      for (std::size_t k = rootFirstOutput_[r]; k < rootFirstOutput_[r + 1]; ++k) {
        Output& output = outputs_[k];
        Task::Kind kind = output.Kind == OutputKind::Leaf      ? Task::Write
                          : output.Kind == OutputKind::Pending ? Task::Subdivide
                                                               : Task::WriteWhole;
        tasks.push_back(Task{kind, nodes_[output.Id].Region, -1, std::move(output.Members),
                             std::move(output.Points)});
      }
    }
  }

 private:
  // Tree order of nodes: by root, then by the node's leftmost position on
  // the last level, an ancestor before its descendants.
  static std::uint64_t TreeOrder(NodeId id) {
    std::uint32_t h = id % NodesPerRoot;
    int depth = Depth(h);
    return (std::uint64_t{id / NodesPerRoot} << 40) |
           (std::uint64_t{h} << (RoundDepth - depth) << 8) | static_cast<std::uint64_t>(depth);
  }

  // The deepest node holding both, or 0 when they lie in different roots.
  static NodeId MeetingNode(NodeId a, NodeId b) {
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

  void WeighMixedMember(NodeId* ids) {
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
    std::int64_t* weight = members_.data();
    for (int i = 0; i < count; ++i) {
      ++weight[distinct[i]];
      if (i > 0) {
        NodeId meeting = MeetingNode(distinct[i - 1], distinct[i]);
        if (meeting != 0) --weight[meeting];
      }
    }
  }

  void Choose(int root, std::uint32_t h) {
    NodeId id = static_cast<NodeId>(NodesPerRoot * static_cast<std::uint32_t>(root) + h);
    const Node& node = nodes_[id];
    OutputKind kind;
    if (static_cast<std::uint64_t>(members_[id]) < SplitThreshold) {
      kind = OutputKind::Leaf;
    } else if (h >= lastLevel_) {
      kind = OutputKind::Pending;
    } else if (!node.MidInside) {
      kind = OutputKind::Whole;
    } else {
      Choose(root, 2 * h);
      Choose(root, 2 * h + 1);
      return;
    }
    outputOf_[id] = static_cast<int>(outputs_.size());
    outputs_.push_back(Output{kind, root, id, {}, {}});
  }

  Bisection& work_;
  std::uint32_t lastLevel_;  // heap number of the first node of the last level
  int rootCount_;
  std::vector<Node> nodes_;
  // Per node: its member count once CountMembers is over (weights before),
  // and the output whose box holds the node's box, or -1 for a node that is
  // split. Id 0, outside every root, has no output.
  std::vector<std::int64_t> members_;
  std::vector<int> outputOf_;
  // Per member of the round: the node that holds all four of its corners'
  // deepest nodes when they are one, else NoCommonNode.
  std::unique_ptr<NodeId[]> commonNode_;
  std::vector<Output> outputs_;
  std::size_t rootFirstOutput_[MaxRoots + 1] = {};
};

// Deep enough that a root of this many members usually needs no second
// round, shallow enough that few members straddle last-level boxes.
int DepthFor(std::uint64_t membersPerRoot) {
  int depth = static_cast<int>(std::bit_width(membersPerRoot / SplitThreshold)) + 2;
  return std::clamp(depth, 4, RoundDepth);
}

void RunRound(Bisection& work, const Box* roots, int rootCount, int depth, Positions points,
              Positions members, std::vector<Task>& tasks, bool announceRoots) {
  Round round(work, roots, rootCount, depth);
  round.LocatePoints(points);
  round.CountMembers(members);
  // A round over a large mesh takes a while: an interruption ends it halfway,
  // and the tasks find the file failed.
  if (!StillWriting(work.File)) return;
  round.ChooseOutputs();
  round.DistributeMembers(members);
  round.ForgetCommonNodes();
  round.KeepPendingPoints(points);
  round.ForgetPoints(points);
  round.AppendTasks(tasks, announceRoots);
}

// Narrows a box that must split while all its points lie on one side of the
// mid. Returns true when the box has been handed on whole (written as one
// piece because it cannot be split, or pushed again after an empty upper
// half); false when its points straddle the mid and a round must divide it.
bool SkipEmptyHalves(Bisection& work, Task& task, std::vector<Task>& stack) {
  if (task.Points.empty()) return false;
  for (;;) {
    if (!StillWriting(work.File)) return true;
    const int axis = SplitAxis(task.Region);
    const double lo = task.Region.Bounds[2 * axis];
    const double hi = task.Region.Bounds[2 * axis + 1];
    const double mid = Midpoint(lo, hi);
    if (!(lo < mid && mid < hi)) return false;  // the round writes it whole
    std::size_t below = 0;
    std::size_t above = 0;
    for (std::uint32_t v : task.Points) {
      double c = (&work.Vertices[v].X)[axis];
      below += c < mid;
      above += c > mid;
    }
    Box lower = task.Region;
    Box upper = task.Region;
    lower.Bounds[2 * axis + 1] = mid;
    upper.Bounds[2 * axis] = mid;
    if (below == task.Points.size()) {
      // The lower half comes first in the file; the empty upper half waits.
      stack.push_back(Task{Task::Write, upper, -1, {}, {}});
      task.Region = lower;
    } else if (above == task.Points.size()) {
      WriteCellBlock(work, lower, nullptr, 0);
      task.Region = upper;
    } else {
      return false;
    }
    if (below == task.Points.size()) {
      stack.push_back(std::move(task));
      return true;
    }
  }
}

// Carries out the tasks in file order. The stack holds boxes that do not
// overlap, so a point stands in at most one list and a tetrahedron in at most
// four (one per corner), however deep the bisection goes.
void RunTasks(Bisection& work, std::vector<Task> tasks, const char* const* boxLines) {
  std::vector<Task> stack(std::make_move_iterator(tasks.rbegin()),
                          std::make_move_iterator(tasks.rend()));
  while (!stack.empty()) {
    if (!StillWriting(work.File)) return;
    Task task = std::move(stack.back());
    stack.pop_back();
    switch (task.What) {
      case Task::Announce:
        Print("%s\n", boxLines[task.Line]);
        break;
      case Task::Write:
        WriteCellBlock(work, task.Region, task.Members.Data, task.Members.Size);
        break;
      case Task::WriteWhole:
        for (std::size_t first = 0; first < task.Members.Size && StillWriting(work.File); first += BlockCapacity) {
          std::size_t count = std::min<std::size_t>(BlockCapacity, task.Members.Size - first);
          WriteCellBlock(work, task.Region, task.Members.Data + first, count);
        }
        break;
      case Task::Subdivide: {
        // While every point inside the box lies below the mid, or every one
        // above it, one half keeps all the members and the other has none:
        // write the empty half in its turn and go on with the full one, at
        // the cost of one pass over the points.
        if (SkipEmptyHalves(work, task, stack)) break;
        std::vector<Task> halves;
        // A box still full after a whole round is most likely the bisection
        // closing in on a corner shared by 100,000 tetrahedra: go deep.
        RunRound(work, &task.Region, 1, RoundDepth,
                 Positions{task.Points.data(), static_cast<std::uint32_t>(task.Points.size())},
                 Positions{task.Members.Data, static_cast<std::uint32_t>(task.Members.Size)}, halves, false);
        task = Task{};
        for (auto it = halves.rbegin(); it != halves.rend(); ++it) stack.push_back(std::move(*it));
        break;
      }
    }
  }
}

}  // namespace

std::int32_t WriteCellBlocksOfBoxes(OutputFile& file, const Vertex* vertices,
                                    std::uint32_t pointCount, const Tetrahedra* tetras,
                                    std::uint32_t tetraCount, const double (*boxes)[6],
                                    int boxCount, const char* const* boxLines) {
  Bisection work{file, vertices, tetras, pointCount, tetraCount, nullptr, nullptr};
  try {
    work.DeepestNode = MakeZeroedNodes(pointCount);
    Box roots[MaxRoots];
    for (int b = 0; b < boxCount; ++b) std::memcpy(roots[b].Bounds, boxes[b], sizeof roots[b].Bounds);
    std::vector<Task> tasks;
    RunRound(work, roots, boxCount, DepthFor(tetraCount / static_cast<std::uint32_t>(boxCount)),
             Positions{nullptr, pointCount}, Positions{nullptr, tetraCount}, tasks,
             boxLines != nullptr);
    RunTasks(work, std::move(tasks), boxLines);
  } catch (const std::bad_alloc&) {
    if (file.Error.empty()) file.Error = "Not enough memory to create the member lists of the cell blocks";
  }
  return work.Written;
}

std::int32_t WriteCellBlocks(OutputFile& file, const Vertex* vertices, const Tetrahedra* tetras,
                             std::uint32_t tetraCount, double minX, double maxX, double minY,
                             double maxY, double minZ, double maxZ) {
  // Only points that are corners matter, and every corner is below this.
  std::uint32_t pointCount = 0;
  for (std::uint32_t t = 0; t < tetraCount; ++t) {
    for (std::uint32_t pid : tetras[t].Pids) pointCount = std::max(pointCount, pid + 1);
  }
  const double box[1][6] = {{minX, maxX, minY, maxY, minZ, maxZ}};
  return WriteCellBlocksOfBoxes(file, vertices, pointCount, tetras, tetraCount, box, 1, nullptr);
}
