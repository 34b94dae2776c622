// Whole runs: what a user types, what the program prints, which files it
// leaves and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "program_runner.h"
#include "scratch_directory.h"

namespace {

// Output names join the typed directory and the file name with the host's
// separator; input names always with a slash.
#ifdef _WIN32
const std::string OutputSeparator = "\\";
#else
const std::string OutputSeparator = "/";
#endif

// The system's message for a case file that is a directory: Linux opens it
// and the program calls it one, Windows refuses to open it.
#ifdef _WIN32
const char* const DirectoryReason = "\t: Permission denied\n";
#else
const char* const DirectoryReason = "\t: Is a directory\n";
#endif

// Six points on the unit cube plus one inside the first quadrant; two
// boundary triangles with ids 0 and 2; three tetrahedra, the last of which has
// the inside point as a corner.
const char* const GoodGrid =
    "6 2 3\n"
    "0 1 0 0 1 0.25\n"
    "0 0 1 0 1 0.5\n"
    "0 0 0 1 1 0.25\n"
    "1 2 3\n1 2 4\n"
    "0 2\n"
    "1 2 3 4\n2 3 4 5\n1 2 3 6\n";

const char* const GoodFlow =
    "6 0 0\n"
    "1 2 3 4 5 6\n"
    "0 0 0 0 0 3\n"
    "0 0 0 0 0 4\n"
    "0 0 0 0 0 12\n"
    "9 9 9 9 9 9\n";

const char* const GridLines =
    "Enter the path where city.fgrid & fflow can be found:\n"
    "File contains 6 points, 2 Triangles, and 3 Volume Tetrahedra\n"
    "Reading points...\n"
    "\tReading index 1/3\n"
    "\tReading index 2/3\n"
    "\tReading index 3/3\n"
    "Reading Faces...\n"
    "\tReading face IDs...\n"
    "\tThere are 2 distinct surfaces\n"
    "Reading Tetrahedra....\n";

const char* const FlowAndRangeLines =
    "Reading Density...\n"
    "Reading X Momentum...\n"
    "Reading Y Momentum...\n"
    "Reading Z Momentum...\n"
    "Reading Energy...\n"
    "Computing Min & Max...\n"
    "X Range: \t0.000000\t1.000000\n"
    "Y Range: \t0.000000\t1.000000\n"
    "Z Range: \t0.000000\t1.000000\n";

// The output lines, with "DIR/" standing for the directory as typed and the
// separator of output names.
const char* const OutputLines =
    "Writing surface files...\n"
    "\tWriting \"DIR/surface-2.reh\"...\n"
    "\t\t Surface contains 3 vertices & 1 triangles\n"
    "\tWriting \"DIR/surface-1.reh\"...\n"
    "\t\t Surface contains 0 vertices & 0 triangles\n"
    "\tWriting \"DIR/surface-0.reh\"...\n"
    "\t\t Surface contains 3 vertices & 1 triangles\n"
    "Writing \"DIR/volume.reh\"...\n"
    "Quadrant 1\n"
    "Writing a block containing 1 tetras...\n"
    "Quadrant 2\n"
    "Writing a block containing 0 tetras...\n"
    "Quadrant 3\n"
    "Writing a block containing 0 tetras...\n"
    "Quadrant 4\n"
    "Writing a block containing 0 tetras...\n"
    "4 blocks written to disk...\n"
    "Complete!\n"
    "\tPress enter to exit.\n";

const char* const AllOutputFiles =
    "city.fflow\ncity.fgrid\nsurface-0.reh\nsurface-1.reh\nsurface-2.reh\nvolume.reh\n";
const char* const CaseFilesOnly = "city.fflow\ncity.fgrid\n";

class Run : public testing::Test {
 protected:
  void SetUp() override { dir = MakeTemporaryDirectory(); }
  void TearDown() override { RemoveTree(dir); }

  void WriteCase(const std::string& grid, const std::string& flow) {
    WriteTextFile(dir + "/city.fgrid", grid);
    WriteTextFile(dir + "/city.fflow", flow);
  }

  std::string SuccessTranscript(const std::string& typed) const {
    return std::string(GridLines) + FlowAndRangeLines + ReplaceAll(OutputLines, "DIR/", typed + OutputSeparator);
  }

  std::string dir;
};

TEST_F(Run, ConvertsAGoodCase) {
  WriteCase(GoodGrid, GoodFlow);
  ProgramResult result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Out, SuccessTranscript(dir));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(ListDirectory(dir), AllOutputFiles);
  // Header and counts, then 3 points and 1 triangle; the empty surface is
  // header and counts alone; the volume holds 6 points and four blocks.
  EXPECT_EQ(std::filesystem::file_size(dir + "/surface-2.reh"), 156u + 3 * 72 + 36);
  EXPECT_EQ(std::filesystem::file_size(dir + "/surface-1.reh"), 156u);
  EXPECT_EQ(std::filesystem::file_size(dir + "/volume.reh"), 152u + 6 * 72 + (52 + 16) + 3 * 52);
}

// What a directory holds beside the case, on every host: journals that the
// program refuses, named, with nothing changed for them; surface files above
// the largest id, removed only when they are whole surface files.
TEST_F(Run, AJournalThatIsNotOneIsRefusedAndOnlyWholeStaleSurfaceFilesGo) {
  WriteCase(GoodGrid, GoodFlow);
  const std::string journal = dir + "/fgrid2reh.journal";
  const std::string named = dir + OutputSeparator + "fgrid2reh.journal";
  struct Case { const char* name; std::string text; std::uintmax_t size; std::string reason; };
  const Case cases[] = {
      {"larger than any journal", "fgrid2reh journal\nlargest surface id -1\nend\n", 5u << 20,
       "it is larger than any journal that fgrid2reh leaves"},
      {"not in a journal's form", "fgrid2reh journal\nlargest surface id -1\n", 0,
       "it is not a journal that fgrid2reh left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(journal, c.text);
    if (c.size != 0) std::filesystem::resize_file(journal, c.size);
    const ProgramResult result = RunProgram(dir + "\n\n");
    EXPECT_EQ(result.Status, FailureExitStatus);
    EXPECT_EQ(result.Out, "Enter the path where city.fgrid & fflow can be found:\nUnable to read \"" + named +
                              "\": " + c.reason + "; remove it, then run again\n");
    EXPECT_EQ(ListDirectory(dir), std::string(CaseFilesOnly) + "fgrid2reh.journal\n");
    std::filesystem::remove(journal);
  }

  // A header and two counts of 0 make a whole surface file; one byte more,
  // or the magic alone, do not.
  const std::string whole = "SREH" + std::string(144, '\1') + std::string(8, '\0');
  WriteTextFile(dir + "/surface-3.reh", whole);
  WriteTextFile(dir + "/surface-4.reh", whole + "x");
  WriteTextFile(dir + "/surface-5.reh", "SREH, a note\n");
  const ProgramResult result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Status, 0);
  const std::string left = "Left \"" + dir + OutputSeparator + "surface-";
  EXPECT_NE(result.Out.find(left + "4.reh\" alone: it is not a surface file of an earlier run.\n" + left +
                            "5.reh\" alone: it is not a surface file of an earlier run.\nComplete!\n"),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(ListDirectory(dir), ReplaceAll(AllOutputFiles, "volume", "surface-4.reh\nsurface-5.reh\nvolume"));
}

// Temporaries that runs killed outright left: a run that holds the lock
// removes those, and only those, and says so in one line; a run that finds
// none prints what it always did.
TEST_F(Run, ARunHoldingTheLockRemovesTheTemporariesThatRunsCutShortLeft) {
  WriteCase(GoodGrid, GoodFlow);
  const char* const left[] = {"volume.reh.abcdefghij12.partial", "surface-1.reh.zzzzzzzzzzzz.partial",
                              "fgrid2reh.journal.0123456789ab.partial"};
  WriteTextFile(dir + "/" + left[0], std::string(1000, 'v'));
  WriteTextFile(dir + "/" + left[1], "");
  WriteTextFile(dir + "/" + left[2], "fgrid2reh journal\n");
  // Not the run's temporaries: other names, and a directory.
  const char* const kept[] = {"volume.reh.partial", "notes.txt.abcdefghij12.partial",
                              "volume.reh.ABCDEFGHIJKL.partial", "surface-01.reh.abcdefghij12.partial",
                              "volume.reh.abcdefghij1.partial"};
  for (const char* name : kept) WriteTextFile(dir + "/" + name, "the user's\n");
  std::filesystem::create_directory(dir + "/surface-2.reh.aaaaaaaaaaaa.partial");
  const std::string prompt = "Enter the path where city.fgrid & fflow can be found:\n";
  const std::string transcript = SuccessTranscript(dir);

  ProgramResult result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Out, prompt + "Removed 3 files that conversions cut short had left in \"" + dir + "\" (1018 bytes).\n" +
                            transcript.substr(prompt.size()));
  EXPECT_EQ(result.Status, 0);
  const std::string listed = "city.fflow\ncity.fgrid\nnotes.txt.abcdefghij12.partial\nsurface-0.reh\n"
                             "surface-01.reh.abcdefghij12.partial\nsurface-1.reh\nsurface-2.reh\n"
                             "surface-2.reh.aaaaaaaaaaaa.partial\nvolume.reh\nvolume.reh.ABCDEFGHIJKL.partial\n"
                             "volume.reh.abcdefghij1.partial\nvolume.reh.partial\n";
  EXPECT_EQ(ListDirectory(dir), listed);

  WriteTextFile(dir + "/" + left[0], "v");
  result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Out, prompt + "Removed 1 file that a conversion cut short had left in \"" + dir + "\" (1 bytes).\n" +
                            transcript.substr(prompt.size()));
  result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Out, transcript);
  EXPECT_EQ(ListDirectory(dir), listed);
}

// A directory at the lock file's name is named as what it is, on every host.
TEST_F(Run, ADirectoryAtTheLockFilesNameIsRefusedAsOne) {
  WriteCase(GoodGrid, GoodFlow);
  std::filesystem::create_directory(dir + "/fgrid2reh.lock");
  const ProgramResult result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Out, "Enter the path where city.fgrid & fflow can be found:\nUnable to lock \"" + dir +
                            OutputSeparator + "fgrid2reh.lock\": it is a directory, not a lock file; if no conversion "
                            "is writing \"" + dir + "\" now, remove it, then run again.\n");
  EXPECT_EQ(result.Status, FailureExitStatus);
  EXPECT_EQ(ListDirectory(dir), std::string(CaseFilesOnly) + "fgrid2reh.lock\n");
}

// The reply is the whole line: a path with blanks inside it, as Windows users
// type them, is the path, and blanks around it are dropped.
TEST_F(Run, TheReplyIsTheWholeLineWithoutTheBlanksAroundIt) {
  WriteCase(GoodGrid, GoodFlow);
  const std::string blanks = dir + "/run 2  of many";
  std::filesystem::create_directory(blanks);
  std::filesystem::copy(dir + "/city.fgrid", blanks + "/city.fgrid");
  std::filesystem::copy(dir + "/city.fflow", blanks + "/city.fflow");
  // Where the first word names a case as well, it is still the whole line that counts.
  std::filesystem::create_directory(dir + "/run");
  struct Case { const char* name; std::string input; std::string typed; };
  const Case cases[] = {
      {"blanks and empty lines before it", " \t\n\n   " + dir + "\n\n", dir},
      {"a trailing slash", dir + "/\n\n", dir + "/"},
      {"blanks and tabs after it", dir + " \t  \n\n", dir},
      {"blanks inside it", "  " + blanks + " \r\n\n", blanks},
      {"input ends at the pause", dir, dir},
      {"CRLF line ends", dir + "\r\n\r\n", dir},
      // A folder dragged onto a terminal or a console comes in quotes.
      {"single quotes around it", "'" + blanks + "'\n\n", blanks},
      {"double quotes around it", "\"" + blanks + "\"\n\n", blanks},
#ifdef _WIN32
      // The file system takes both separators: the output files land beside
      // the case files.
      {"forward slashes", ReplaceAll(dir, "\\", "/") + "\n\n", ReplaceAll(dir, "\\", "/")},
#endif
  };
  for (const Case& c : cases) {
    ProgramResult result = RunProgram(c.input);
    EXPECT_EQ(result.Out, SuccessTranscript(c.typed)) << c.name;
    EXPECT_EQ(result.Status, 0) << c.name;
    EXPECT_EQ(ListDirectory(c.typed), c.typed == blanks ? AllOutputFiles
                                              : ReplaceAll(AllOutputFiles, "city.fgrid\n", "city.fgrid\nrun\nrun 2  of many\n"))
        << c.name;
  }
}

// "~/case" as a shell user types it: the case in the home directory, whose
// name the program prints and writes into.
TEST_F(Run, ATildeReplyNamesTheCaseInTheHomeDirectory) {
  WriteCase(GoodGrid, GoodFlow);
  const std::filesystem::path path(dir);
#ifdef _WIN32
  const char* variable = "USERPROFILE";
  const std::string reply = "~\\" + path.filename().string();
#else
  const char* variable = "HOME";
  const std::string reply = "~/" + path.filename().string();
#endif
  const char* saved = std::getenv(variable);
  const std::string kept = saved != nullptr ? saved : "";
  SetEnvironment(variable, path.parent_path().string().c_str());
  ProgramResult result = RunProgram(reply + "\n\n");
  SetEnvironment(variable, saved != nullptr ? kept.c_str() : nullptr);
  EXPECT_EQ(result.Out, SuccessTranscript(dir));
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(ListDirectory(dir), AllOutputFiles);
}

TEST_F(Run, MissingCaseFilesAreReportedWithTheSystemsMessage) {
  ProgramResult noGrid = RunProgram(dir + "\n\n");
  EXPECT_EQ(noGrid.Out, "Enter the path where city.fgrid & fflow can be found:\n"
                        "Unable to open \"" + dir + "/city.fgrid\"\n");
  EXPECT_EQ(noGrid.Err, "\t: No such file or directory\n");
  EXPECT_EQ(noGrid.Status, FailureExitStatus);
  EXPECT_EQ(ListDirectory(dir), "");

  WriteTextFile(dir + "/city.fgrid", GoodGrid);
  ProgramResult noFlow = RunProgram(dir + "\n\n");
  EXPECT_EQ(noFlow.Out, std::string(GridLines) + "Unable to open \"" + dir + "/city.fflow\"\n");
  EXPECT_EQ(noFlow.Err, "\t: No such file or directory\n");
  EXPECT_EQ(noFlow.Status, FailureExitStatus);
  EXPECT_EQ(ListDirectory(dir), "city.fgrid\n");
}

TEST_F(Run, ACaseFileThatCannotBeOpenedIsReported) {
  std::filesystem::create_directory(dir + "/city.fgrid");
  WriteTextFile(dir + "/city.fflow", GoodFlow);
  ProgramResult result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Out, "Enter the path where city.fgrid & fflow can be found:\n"
                        "fopen failed for \"" + dir + "/city.fgrid\"\n");
  EXPECT_EQ(result.Err, DirectoryReason);
  EXPECT_EQ(result.Status, FailureExitStatus);
  EXPECT_EQ(ListDirectory(dir), CaseFilesOnly);
}

TEST_F(Run, AFlowFileForAnotherGridIsRefused) {
  for (const char* header : {"5 0 0\n", "7 0 0\n"}) {
    WriteCase(GoodGrid, std::string(header) + "1 2 3 4 5 6 7\n");
    ProgramResult result = RunProgram(dir + "\n\n");
    EXPECT_EQ(result.Out, std::string(GridLines) + "This fflow file doesn't match the fgrid file!\n");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, FailureExitStatus);
    EXPECT_EQ(ListDirectory(dir), CaseFilesOnly);
  }
}

TEST_F(Run, RepliesThatGiveNoUsableDirectoryAreRefused) {
  struct Case { const char* name; std::string input; std::string message; };
  const Case cases[] = {
      {"no input at all", "",
       "No path was entered: standard input ended before a directory was typed.\n"},
      {"only white space", " \n\t\n",
       "No path was entered: standard input ended before a directory was typed.\n"},
      {"128 characters", std::string(128, 'a') + "\n\n",
       "The path is longer than 127 characters; please give a shorter one.\n"},
  };
  for (const Case& c : cases) {
    ProgramResult result = RunProgram(c.input);
    EXPECT_EQ(result.Out, "Enter the path where city.fgrid & fflow can be found:\n" + c.message) << c.name;
    EXPECT_EQ(result.Status, FailureExitStatus) << c.name;
  }
}

TEST_F(Run, MalformedCasesAreRefusedBeforeAnyOutputFile) {
  // The readers' own tests cover every message; here the run must print the
  // message, end with 255 and leave the directory as it found it.
  struct Case { const char* name; std::string grid; std::string flow; std::string message; };
  const std::string grid = dir + "/city.fgrid", flow = dir + "/city.fflow";
  const Case cases[] = {
      {"grid too short for its header", "6 2 3\n0 1 0\n", GoodFlow,
       grid + ", line 1: the header announces 6 points, 2 triangles and 3 tetrahedra, which need "
              "at least 81 bytes, but the file holds only 12 bytes\n"},
      {"grid ends early", "6 2 3\n0 1 0\n" + std::string(100, ' '), GoodFlow,
       grid + ", line 3: expected x coordinate of point 4 of 6, found end of file\n"},
      {"corner out of range", ReplaceAll(GoodGrid, "2 3 4 5\n", "2 3 4 7\n"), GoodFlow,
       grid + ", line 9: expected corner 4 of tetrahedron 2 of 3 to be a point number from 1 to 6, found \"7\"\n"},
      {"word in the flow", GoodGrid, ReplaceAll(GoodFlow, "9 9 9", "9 x 9"),
       flow + ", line 6: expected energy of point 2 of 6, found \"x\"\n"},
  };
  for (const Case& c : cases) {
    WriteCase(c.grid, c.flow);
    ProgramResult result = RunProgram(dir + "\n\n");
    EXPECT_TRUE(result.Out.ends_with(c.message)) << c.name << "\n" << result.Out;
    EXPECT_EQ(result.Status, FailureExitStatus) << c.name;
    EXPECT_EQ(ListDirectory(dir), CaseFilesOnly) << c.name;
  }
}

TEST_F(Run, ThePauseWaitsForALineAfterTheDirectorysLine) {
  WriteCase(GoodGrid, GoodFlow);
  ProgramSession session;
  ASSERT_TRUE(StartProgram(session));
  ASSERT_TRUE(SendInput(session, dir + "   \n"));
  const std::string out = ReadOutputUntil(session, "Press enter to exit.");
  ASSERT_NE(out.find("Press enter to exit."), std::string::npos) << out;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(HasExited(session)) << "the directory's own line ended the pause";

  ASSERT_TRUE(SendInput(session, "\n"));
  EXPECT_EQ(FinishProgram(session), 0);
}

// The program's build with a staged file system meets just the room that the
// good case's files need at least, or one byte or one file entry less. They
// need 3 x 156 bytes of surface heads and counts, 4 surface points, 2
// triangles, and a volume of 6 points and four empty cell blocks: 468 + 288 +
// 72 + 584 + 208 = 1,620 bytes in 4 files.
TEST_F(Run, TheRoomCheckRefusesOnlyARunThatCannotFit) {
  WriteCase(GoodGrid, GoodFlow);
  const std::string refusal = std::string(GridLines) + FlowAndRangeLines + "Not enough room in \"" + dir +
                              "\": the output files need at least 1620 bytes in 4 files, but only ";
  struct Case { const char* bytes; const char* files; std::string out; };
  const Case cases[] = {
      {"1619", "4", refusal + "1619 bytes and 4 files are free\n"},
      {"1620", "3", refusal + "1620 bytes and 3 files are free\n"},
      {"1619", nullptr, refusal + "1619 bytes are free\n"},
      {"1620", "4", SuccessTranscript(dir)},
  };
  for (const Case& c : cases) {
    SetEnvironment("FGRID2REH_STAGED_FREE_BYTES", c.bytes);
    SetEnvironment("FGRID2REH_STAGED_FREE_FILES", c.files);
    ProgramResult result = RunProgram(dir + "\n\n", FGRID2REH_STAGED_PROGRAM);
    const bool fits = c.out == SuccessTranscript(dir);
    EXPECT_EQ(result.Out, c.out) << c.bytes;
    EXPECT_EQ(result.Status, fits ? 0 : FailureExitStatus) << c.bytes;
    EXPECT_EQ(ListDirectory(dir), fits ? AllOutputFiles : CaseFilesOnly) << c.bytes;
  }
  SetEnvironment("FGRID2REH_STAGED_FREE_BYTES", nullptr);
  SetEnvironment("FGRID2REH_STAGED_FREE_FILES", nullptr);
}

// Before its first output file the run has nothing to clean up: an
// interruption ends it at once with its line. (The table of faults
// interrupts runs that are writing.)
TEST_F(Run, AnInterruptionBeforeAnyOutputFileEndsTheRunAtOnce) {
  WriteCase(GoodGrid, GoodFlow);
  ProgramSession session;
  ASSERT_TRUE(StartProgram(session));
  const std::string prompt = "Enter the path where city.fgrid & fflow can be found:\n";
  ASSERT_EQ(ReadOutputUntil(session, prompt), prompt);
  if (!InterruptProgram(session)) {
    // End the waiting program with a directory it cannot find.
    SendInput(session, dir + "/missing\n\n");
    FinishProgram(session);
    GTEST_SKIP() << "the system cannot deliver an interruption to the program here";
  }
  EXPECT_EQ(ReadOutputUntil(session, "\n"), "The conversion was interrupted; no output file was changed.\n");
  EXPECT_EQ(FinishProgram(session), FailureExitStatus);
  EXPECT_EQ(ListDirectory(dir), CaseFilesOnly);
}

}  // namespace
