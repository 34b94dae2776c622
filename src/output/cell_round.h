// One round of the bisection of boxes into cell blocks.
//
// The bisection of a box is a binary tree fixed by geometry alone: a box's
// split axis and mid depend only on its bounds. Member counts decide only
// where the tree stops. So one round settles up to RoundDepth levels at once:
// every point inside a root box is walked down the tree to the deepest node
// whose box holds it, and the points then settle at the highest node whose
// points promise fewer members than a block holds, deep where the mesh is
// fine and shallow where it is coarse. One pass over the members counts
// every node and lists each member at the nodes where its corners settled;
// the counts choose the nodes that are not split, and a box's members are
// the lists of the nodes under it. A node still too full where its points
// settled becomes the root of a new round. Each member is read once per
// round instead of twice per level.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/box.h"
#include "mesh/records.h"
#include "output/output_file.h"

// The levels that one round settles at most, and the root boxes it takes.
inline constexpr int RoundDepth = 9;
inline constexpr int MaxRoots = 4;

// A node of a round's tree: root * NodesPerRoot + its heap number within the
// root (the root is 1, the halves of h are 2h and 2h + 1); 0 marks a point
// inside no root box.
using NodeId = std::uint16_t;

// The mesh as the rounds read it, and the one per-point entry that they share.
struct BisectionMesh {
  const Vertex* Vertices;
  const Tetrahedra* Tetras;
  // Per point, the deepest node of the current round that holds it, then,
  // once the round has chosen its tasks, 1 + the task that holds it (0 for
  // none); all 0 between rounds.
  NodeId* DeepestNode;
  std::uint32_t PointCount;  // entries of DeepestNode; every corner is below it
};

// A list of member positions, ascending, each kept as its distance from the
// one before (the first from 0) in seven bits a byte, the high bit set on
// every byte but a number's last: a byte or two per member where its
// members lie near each other in the mesh's numbering, instead of four. The
// lists of one round take chunks of MemberChunkBytes front to back from the
// round's scratch blocks as they grow, so that the touched part of a block
// is one run of huge pages however long each list turns out. A list goes on
// to its next chunk once it has written past MemberChunkLimit of one, whose
// last bytes then hold the address of the next.
inline constexpr std::size_t MaxMemberBytes = 5;
inline constexpr std::size_t MemberChunkBytes = 4096;
inline constexpr std::size_t MemberChunkLimit = MemberChunkBytes - sizeof(std::uint8_t*) - MaxMemberBytes;

// One list as it was written, from its first byte to its end.
struct MemberPart {
  const std::uint8_t* First;
  const std::uint8_t* End;
};

// The members of one task: the union of the lists of the nodes under its
// box, each ascending, where a member whose corners lie in several of them
// stands in each; Size counts it once. Storage keeps the round's scratch.
struct MemberList {
  std::shared_ptr<const void> Storage;
  std::vector<MemberPart> Parts;
  std::size_t Size = 0;  // members, not bytes
};

// Whether a list's next byte lies past the part of its chunk that takes members.
inline bool PastChunkLimit(const std::uint8_t* next) {
  return (reinterpret_cast<std::uintptr_t>(next) & (MemberChunkBytes - 1)) >= MemberChunkLimit;
}

// Where the chunk that holds next keeps the address of the list's next chunk.
inline std::uintptr_t ChunkLinkAddress(const std::uint8_t* next) {
  const auto base = reinterpret_cast<std::uintptr_t>(next) & ~std::uintptr_t{MemberChunkBytes - 1};
  return base + MemberChunkBytes - sizeof(std::uint8_t*);
}

// The round's chunks not yet handed out, [Next, End), and the blocks they
// come from; a block that runs out is followed by another.
struct ChunkPool {
  std::uint8_t* Next = nullptr;
  std::uint8_t* End = nullptr;
  std::shared_ptr<std::vector<std::shared_ptr<unsigned char[]>>> Blocks;
  std::size_t GrowBytes = 0;  // the size of the next block
};

// The end of one list being written and the member before it.
struct MemberWriter {
  std::uint8_t* End;
  std::uint32_t Last;
};

// Hands the list its next chunk, from a new block when the pool has run
// out. Throws std::bad_alloc when that cannot be had.
void TakeNextChunk(MemberWriter& writer, ChunkPool& pool);

// A list's first chunk, from a new block when the pool has run out.
std::uint8_t* TakeChunk(ChunkPool& pool);

// Appends member t, above every member before it.
inline void AppendMember(MemberWriter& writer, ChunkPool& pool, std::uint32_t t) {
  if (PastChunkLimit(writer.End)) [[unlikely]]
    TakeNextChunk(writer, pool);
  std::uint8_t* end = writer.End;
  std::uint32_t distance = t - writer.Last;
  writer.Last = t;
  while (distance >= 0x80) {
    *end++ = static_cast<std::uint8_t>(distance | 0x80);
    distance >>= 7;
  }
  *end++ = static_cast<std::uint8_t>(distance);
  writer.End = end;
}

// Reads a member list front to back.
struct MemberReader {
  const std::uint8_t* Next;
  std::uint32_t Last = 0;
};

inline std::uint32_t ReadMember(MemberReader& reader) {
  const std::uint8_t* next = reader.Next;
  if (PastChunkLimit(next)) [[unlikely]]
    std::memcpy(&next, reinterpret_cast<const void*>(ChunkLinkAddress(next)), sizeof next);
  std::uint32_t distance = *next++;
  if (distance >= 0x80) [[unlikely]] {
    distance &= 0x7F;
    int shift = 7;
    std::uint32_t byte;
    do {
      byte = *next++;
      distance |= (byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
  }
  reader.Next = next;
  reader.Last += distance;
  return reader.Last;
}

// The members of a MemberList in ascending order, each once: the one part's
// reader, or the parts merged.
struct MemberStream {
  std::vector<MemberReader> Readers;
  std::vector<const std::uint8_t*> Ends;
  std::vector<std::uint64_t> Heads;  // each part's next member, NoMember past its end
};

MemberStream OpenMembers(const MemberList& list);

// The next count members of the stream into out.
void ReadMembers(MemberStream& stream, std::uint32_t* out, std::size_t count);

// A list of Count positions, or all positions below Count when List is null.
struct Positions {
  const std::uint32_t* List;
  std::uint32_t Count;
};

inline std::uint32_t PositionAt(const Positions& positions, std::uint32_t k) {
  return positions.List != nullptr ? positions.List[k] : k;
}

// What the records of the file need next, in file order:
//   Announce    print the line of root box Line;
//   Write       one record of Region with Members;
//   WriteWhole  Region cannot be split (its mid is not strictly between its
//               bounds): its Members in records of at most BlockCapacity;
//   Subdivide   Region is still too full at the round's deepest node there:
//               a round of its own divides Members, from Points, the points
//               inside it.
enum class TaskKind { Announce, Write, WriteWhole, Subdivide };

struct Task {
  TaskKind Kind;
  Box Region;
  int Line = -1;
  MemberList Members;
  std::vector<std::uint32_t> Points;
};

// Members and their corners lie anywhere in memory when the mesh's numbering
// follows no spatial order; asking for them this many members ahead lets the
// loads overlap.
inline constexpr std::uint32_t PrefetchDistance = 16;

inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The longest extent, a tie going to X before Y and to Y before Z.
int SplitAxis(const Box& box);

// A node's id within a round: its root's NodesPerRoot ids, then its heap number.
inline constexpr std::uint32_t NodesPerRoot = 1u << (RoundDepth + 1);

// The member count of every node of a round over rootCount disjoint boxes,
// depth levels deep, by id (0 for ids that are no node of the round), as the
// round itself counts them: the members with a corner strictly inside the
// node's box. Leaves every DeepestNode entry 0 again.
std::vector<std::int64_t> CountRoundMembers(const BisectionMesh& mesh, const Box* roots, int rootCount, int depth,
                                            Positions points, Positions members);

// Runs one round over rootCount disjoint boxes, at most depth levels deep
// (1 to RoundDepth), from the points and members inside them, and returns
// its tasks in file order, each root's led by an Announce when
// announceRoots. The round goes deep only where the points crowd: a node
// whose points promise fewer members than a block holds is not split
// within it. Leaves every DeepestNode entry 0 again. Returns no tasks, and
// leaves the entries as they are, once file no longer takes writes (an
// interruption ends a long round halfway, and the bisection with it).
// Throws std::bad_alloc when its lists cannot be had.
std::vector<Task> RunRound(const BisectionMesh& mesh, OutputFile& file, const Box* roots, int rootCount,
                           int depth, Positions points, Positions members, bool announceRoots);
