#include "output/cell_blocks.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/cell_round.h"
#include "output/layouts.h"
#include "system/console.h"
#include "system/scratch_memory.h"

namespace {

// The cell block records written so far.
struct BlockRecords {
  std::int32_t Written = 0;
};

// One cell block record of the next count members that members reads, with
// its line printed just before it; the records of the members are gathered
// straight into the file's buffer.
void WriteCellBlock(OutputFile& file, BlockRecords& records, const Tetrahedra* tetras, const Box& box,
                    MemberStream* members, std::size_t count) {
  // The round writes a task whole only below the split threshold, and a box
  // that cannot split in records of at most BlockCapacity.
  assert(count <= BlockCapacity);
  Print("Writing a block containing %i tetras...\n", static_cast<int>(count));
  WriteBytes(file, box.Bounds, sizeof box.Bounds);
  WriteCount(file, static_cast<std::uint32_t>(count));
  // Positions are read a few at a time ahead of the records they name, so
  // that those can be asked for before they are copied.
  constexpr std::size_t Batch = 256;
  std::uint32_t positions[Batch];
  for (std::size_t left = count; left != 0;) {
    std::size_t room = 0;
    char* const placed = BufferRoom(file, sizeof(Tetrahedra), room);
    if (placed == nullptr) break;
    const std::size_t n = std::min(room / sizeof(Tetrahedra), left);
    for (std::size_t done = 0; done < n; done += Batch) {
      const std::size_t m = std::min(Batch, n - done);
      ReadMembers(*members, positions, m);
      char* const out = placed + done * sizeof(Tetrahedra);
      for (std::size_t k = 0; k < m; ++k) {
        if (k + PrefetchDistance < m) Prefetch(tetras + positions[k + PrefetchDistance]);
        std::memcpy(out + k * sizeof(Tetrahedra), tetras + positions[k], sizeof(Tetrahedra));
      }
    }
    AddPlacedBytes(file, n * sizeof(Tetrahedra));
    left -= n;
  }
  ++records.Written;
}

// While every point inside a box to subdivide lies below its mid, or every
// one above it, one half keeps all the members and the other has none: the
// empty half is written in its turn (a lower one at once, an upper one from
// the stack after the full half's records) and the task goes on as the full
// half, at the cost of one pass over the points per level. Returns whether a
// round must still divide the task: its points straddle the mid, or the mid
// is not strictly inside and the round writes it whole. False once the file
// has failed.
bool NarrowToFullHalf(OutputFile& file, BlockRecords& records, const BisectionMesh& mesh, Task& task,
                      std::vector<Task>& stack) {
  const std::size_t pointCount = task.Points.size();
  while (pointCount != 0) {
    if (!StillWriting(file)) return false;
    const int axis = SplitAxis(task.Region);
    const double lo = task.Region.Bounds[2 * axis];
    const double hi = task.Region.Bounds[2 * axis + 1];
    const double mid = Midpoint(lo, hi);
    if (!(lo < mid && mid < hi)) return true;
    std::size_t below = 0;
    std::size_t above = 0;
    for (std::uint32_t v : task.Points) {
      double c = (&mesh.Vertices[v].X)[axis];
      below += c < mid;
      above += c > mid;
    }
    Box lower = task.Region;
    Box upper = task.Region;
    lower.Bounds[2 * axis + 1] = mid;
    upper.Bounds[2 * axis] = mid;
    if (below == pointCount) {
      stack.push_back(Task{TaskKind::Write, upper, -1, {}, {}});
      task.Region = lower;
    } else if (above == pointCount) {
      WriteCellBlock(file, records, mesh.Tetras, lower, nullptr, 0);
      task.Region = upper;
    } else {
      return true;
    }
  }
  return true;
}

// Carries out the tasks in file order. The stack holds boxes that do not
// overlap, so a point stands in at most one list and a tetrahedron in at most
// four (one per corner), however deep the bisection goes.
void RunTasks(OutputFile& file, BlockRecords& records, const BisectionMesh& mesh, std::vector<Task> tasks,
              const char* const* boxLines) {
  std::vector<Task> stack(std::make_move_iterator(tasks.rbegin()), std::make_move_iterator(tasks.rend()));
  while (!stack.empty()) {
    if (!StillWriting(file)) return;
    Task task = std::move(stack.back());
    stack.pop_back();
    switch (task.Kind) {
      case TaskKind::Announce:
        Print("%s\n", boxLines[task.Line]);
        break;
      case TaskKind::Write: {
        MemberStream members = OpenMembers(task.Members);
        WriteCellBlock(file, records, mesh.Tetras, task.Region, &members, task.Members.Size);
        break;
      }
      case TaskKind::WriteWhole: {
        MemberStream members = OpenMembers(task.Members);
        for (std::size_t first = 0; first < task.Members.Size && StillWriting(file); first += BlockCapacity) {
          std::size_t count = std::min<std::size_t>(BlockCapacity, task.Members.Size - first);
          WriteCellBlock(file, records, mesh.Tetras, task.Region, &members, count);
        }
        break;
      }
      case TaskKind::Subdivide: {
        if (!NarrowToFullHalf(file, records, mesh, task, stack)) break;
        // The round reads its members as plain positions.
        std::vector<std::uint32_t> members(task.Members.Size);
        MemberStream stream = OpenMembers(task.Members);
        ReadMembers(stream, members.data(), members.size());
        task.Members = MemberList{};
        // A box still full after a whole round is most likely the bisection
        // closing in on a corner shared by 100,000 tetrahedra: go deep.
        std::vector<Task> halves =
            RunRound(mesh, file, &task.Region, 1, RoundDepth,
                     Positions{task.Points.data(), static_cast<std::uint32_t>(task.Points.size())},
                     Positions{members.data(), static_cast<std::uint32_t>(members.size())}, false);
        task = Task{};
        for (auto it = halves.rbegin(); it != halves.rend(); ++it) stack.push_back(std::move(*it));
        break;
      }
    }
  }
}

// Per point entries that start at 0.
ScratchBlock MakeZeroedNodes(std::size_t count) {
  ScratchBlock nodes = MakeScratch(sizeof(NodeId) * count, sizeof(NodeId) * count);
  std::memset(nodes.Data, 0, nodes.Size);
  return nodes;
}

}  // namespace

std::int32_t WriteCellBlocksOfBoxes(OutputFile& file, const Vertex* vertices, std::uint32_t pointCount,
                                    const Tetrahedra* tetras, std::uint32_t tetraCount, const Box* boxes,
                                    int boxCount, const char* const* boxLines) {
  assert(boxCount >= 1 && boxCount <= MaxRoots);
  BlockRecords records;
  try {
    const ScratchBlock deepestNode = MakeZeroedNodes(pointCount);
    const BisectionMesh mesh{vertices, tetras, reinterpret_cast<NodeId*>(deepestNode.Data), pointCount};
    std::vector<Task> tasks =
        RunRound(mesh, file, boxes, boxCount, RoundDepth, Positions{nullptr, pointCount},
                 Positions{nullptr, tetraCount}, boxLines != nullptr);
    RunTasks(file, records, mesh, std::move(tasks), boxLines);
  } catch (const std::bad_alloc&) {
    if (file.Error.empty()) file.Error = "Not enough memory to create the member lists of the cell blocks";
  }
  return records.Written;
}

std::int32_t WriteCellBlocks(OutputFile& file, const Vertex* vertices, const Tetrahedra* tetras,
                             std::uint32_t tetraCount, const Box& box) {
  // Only points that are corners matter, and every corner is below this.
  std::uint32_t pointCount = 0;
  for (std::uint32_t t = 0; t < tetraCount; ++t) {
    for (std::uint32_t pid : tetras[t].Pids) pointCount = std::max(pointCount, pid + 1);
  }
  return WriteCellBlocksOfBoxes(file, vertices, pointCount, tetras, tetraCount, &box, 1, nullptr);
}
