// Differential fuzz target: the whole conversion run, as the program runs it
// (RunConversion, typed the directory, its lines captured), against the
// plain reference converter of the tests (tests/reference), a program of its
// own, on the same case. Every case that the reference can handle must give
// the same exit status, the same console lines and the same files, byte for
// byte. The input is a case as for the other targets (grid, '|', flow).
//
// The reference has no checks of its own, so some cases are beyond it:
//   - a case that the readers refuse (a file that ends early, a word for a
//     number, counts beyond 32 bits or beyond the file, corners out of range,
//     ids beyond 32 bits, infinite or NaN coordinates): the reference reads past its
//     arrays or stops without a word. The other targets check refusals. The
//     flow of another grid the reference refuses as the program does, and
//     that case is compared.
//   - more than SurfaceIdCap surface ids: the reference walks every triangle
//     three times per id and takes too long.
// A flow header whose second integer is 1 (the readers give it no meaning)
// has the case converted once more with its tetrahedra repeated to
// AmplifiedTetraCount, written as a case of its own, so that both converters
// bisect boxes of fuzzed points.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz_case.h"
#include "mesh/case_readers.h"
#include "run.h"

extern char** environ;

namespace {

constexpr std::int32_t SurfaceIdCap = 64;
constexpr std::uint32_t AmplifiedTetraCount = 120'000;

CaseFiles Case;          // the case directory and its two files
std::string InputPath;   // what is typed: the directory, then an empty line
std::string OutputPath;  // the console lines of one converter

// What a converter leaves: its exit status, its console lines and the bytes
// of every file that it wrote.
struct Conversion {
  int Status = 0;
  std::string Lines;
  std::map<std::string, std::string> Files;
};

std::string ReadAll(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Fail("cannot open " + path);
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    Fail("cannot write " + path);
}

// Takes every file besides the case files out of the directory.
void CollectOutputs(Conversion& conversion) {
  for (const auto& entry : std::filesystem::directory_iterator(Case.Directory)) {
    const std::string name = entry.path().filename().string();
    if (name == "city.fgrid" || name == "city.fflow") continue;
    conversion.Files[name] = entry.is_regular_file() ? ReadAll(entry.path().string()) : "(not a file)";
    std::filesystem::remove_all(entry.path());
  }
}

Conversion RunOurs() {
  Conversion ours;
  if (!std::freopen(InputPath.c_str(), "rb", stdin)) Fail("cannot read " + InputPath);
  if (!std::freopen(OutputPath.c_str(), "wb", stdout)) Fail("cannot write " + OutputPath);
  ours.Status = RunConversion() & 0xFF;
  std::fflush(stdout);
  // Nothing else that the target prints belongs to the run.
  if (!std::freopen("/dev/null", "wb", stdout)) Fail("standard output cannot go to /dev/null");
  ours.Lines = ReadAll(OutputPath);
  CollectOutputs(ours);
  return ours;
}

Conversion RunReference() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, InputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* const arguments[] = {const_cast<char*>(REFERENCE_PROGRAM), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, REFERENCE_PROGRAM, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) Fail(std::string("cannot start ") + REFERENCE_PROGRAM);
  int status = 0;
  // libFuzzer's timer for slow inputs interrupts the wait now and then.
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) Fail("cannot wait for the reference");
  // Every case compared is one the reference handles: it must end normally.
  if (!WIFEXITED(status)) Fail("the reference ended by signal " + std::to_string(WTERMSIG(status)));
  Conversion reference;
  reference.Status = WEXITSTATUS(status);
  reference.Lines = ReadAll(OutputPath);
  CollectOutputs(reference);
  return reference;
}

std::string FirstDifference(const std::string& ours, const std::string& reference) {
  std::size_t at = 0;
  while (at < ours.size() && at < reference.size() && ours[at] == reference[at]) ++at;
  return "first difference at byte " + std::to_string(at) + " (" + std::to_string(ours.size()) +
         " bytes from the program, " + std::to_string(reference.size()) + " from the reference)";
}

// Converts the case in the directory with both and compares what they leave.
void CompareConversions(const char* what) {
  const Conversion ours = RunOurs();
  const Conversion reference = RunReference();
  const std::string context = std::string(what) + ": ";
  if (ours.Status != reference.Status) {
    Fail(context + "exit status " + std::to_string(ours.Status) + " from the program, " +
         std::to_string(reference.Status) + " from the reference");
  }
  if (ours.Lines != reference.Lines) {
    Fail(context + "the console lines differ, " + FirstDifference(ours.Lines, reference.Lines) +
         "\n--- program:\n" + ours.Lines + "--- reference:\n" + reference.Lines);
  }
  for (const auto& [name, bytes] : reference.Files) {
    const auto other = ours.Files.find(name);
    if (other == ours.Files.end()) Fail(context + "the program wrote no " + name);
    if (other->second != bytes) Fail(context + name + " differs, " + FirstDifference(other->second, bytes));
  }
  for (const auto& [name, bytes] : ours.Files) {
    if (!reference.Files.contains(name)) Fail(context + "the reference wrote no " + name);
  }
}

void AppendReal(std::string& text, double value) {
  char number[32];
  // 17 significant digits read back to the same double.
  std::snprintf(number, sizeof number, "%.17g\n", value);
  text += number;
}

// The mesh as a case of its own, its tetrahedra repeated to AmplifiedTetraCount.
void WriteAmplifiedCase(const Mesh& mesh) {
  std::string grid = std::to_string(mesh.PointCount) + " " + std::to_string(mesh.TriangleCount) + " " +
                     std::to_string(AmplifiedTetraCount) + "\n";
  for (int axis = 0; axis < 3; ++axis) {
    for (std::uint32_t i = 0; i < mesh.PointCount; ++i) AppendReal(grid, (&mesh.Vertices[i].X)[axis]);
  }
  for (std::uint32_t i = 0; i < mesh.TriangleCount; ++i) {
    const std::uint32_t* p = mesh.Triangles[i].Pids;
    grid += std::to_string(p[0] + 1) + " " + std::to_string(p[1] + 1) + " " + std::to_string(p[2] + 1) + "\n";
  }
  for (std::uint32_t i = 0; i < mesh.TriangleCount; ++i) grid += std::to_string(mesh.Triangles[i].SurfaceId) + "\n";
  for (std::uint32_t i = 0; i < AmplifiedTetraCount; ++i) {
    const std::uint32_t* p = mesh.Tetras[i % mesh.TetraCount].Pids;
    grid += std::to_string(p[0] + 1) + " " + std::to_string(p[1] + 1) + " " + std::to_string(p[2] + 1) + " " +
            std::to_string(p[3] + 1) + "\n";
  }
  // The flow file gives energy last.
  std::string flow = std::to_string(mesh.PointCount) + " 0 0\n";
  for (double Vertex::*field : {&Vertex::Density, &Vertex::XMomentum, &Vertex::YMomentum, &Vertex::ZMomentum,
                                &Vertex::Energy}) {
    for (std::uint32_t i = 0; i < mesh.PointCount; ++i) AppendReal(flow, mesh.Vertices[i].*field);
  }
  WriteAll(Case.GridPath, grid);
  WriteAll(Case.FlowPath, flow);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const CaseFiles scratch = StartTarget();
  Case.Directory = scratch.Directory + "/case";
  Case.GridPath = Case.Directory + "/city.fgrid";
  Case.FlowPath = Case.Directory + "/city.fflow";
  std::filesystem::create_directory(Case.Directory);
  InputPath = scratch.Directory + "/typed";
  OutputPath = scratch.Directory + "/lines";
  WriteAll(InputPath, Case.Directory + "\n\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase input = SplitCase(data, size);
  WriteCase(Case, input);

  // Which cases the reference can handle, decided by the readers.
  Mesh mesh;
  if (ReadGrid(OpenForReading(Case.GridPath), Case.GridPath.c_str(), mesh, IgnoreProgress).Failed()) return 0;
  const ReadOutcome flow = ReadFlow(OpenForReading(Case.FlowPath), Case.FlowPath.c_str(), mesh, IgnoreProgress);
  const bool otherGrid = flow.Fault == ReadFault::CountMismatch;
  if (flow.Failed() && !otherGrid) return 0;
  if (!otherGrid && static_cast<std::int32_t>(mesh.MaxSurfaceId) > SurfaceIdCap) return 0;

  CompareConversions("the case");

  if (otherGrid || mesh.TetraCount == 0 || SecondFlowHeaderInteger(input.Flow) != 1) return 0;
  WriteAmplifiedCase(mesh);
  CompareConversions("the case with its tetrahedra repeated");
  return 0;
}
