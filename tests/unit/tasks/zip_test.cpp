/*
 * Tests for the zip jobs and extraction. compress builds an archive from a job's file list, or
 * from a variable split at "|", naming files by base name and directories by their own name plus
 * the path below it. unzip extracts entries in archive order; each entry's target is checked by
 * entryTarget. Links are refused, damaged entries fail and inflated sizes are bounded by
 * ExtractLimits. A failure keeps whatever earlier entries wrote. decompress wraps unzip for a job
 * and adds numeric error codes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_support.h"
#include "tasks/unzip.h"
#include "tasks/zip_jobs.h"
#include "zip_test_support.h"

namespace korvel::tasks {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::entryNames;
using testing::readArchive;
using testing::readFile;
using testing::ScratchFolder;
using testing::treeOf;
using testing::useVariables;
using testing::variable;
using testing::writeArchive;
using testing::writeFile;

package::jobsConfig compressJob(const std::string& destination, std::vector<std::string> files) {
  package::jobsConfig job;
  // Only name, destination and file list are set; every other job field keeps its default.
  job.name = "zip";
  job.destination_file = destination;
  job.files = std::move(files);
  return job;
}

// Job-level calls return a Status whose error is an ErrorFmt, so comparing against one ErrorFmt
// checks the code and the message together.
void expectError(const Status& status, std::int64_t code, const std::string& message) {
  ASSERT_FALSE(status.ok()) << "expected code " << code;
  EXPECT_EQ(status.error(), (ErrorFmt{code, message}));
}

// Lower-level calls such as unzip and entryTarget return a PlainStatus carrying a bare message.
void expectError(const PlainStatus& status, const std::string& message) {
  ASSERT_FALSE(status.ok()) << "expected " << message;
  EXPECT_EQ(status.error(), message);
}

TEST(EntryTarget, ResolvesDotsAndRefusesWaysOut) {
  // entryTarget splits only at "/", drops empty and "." elements, and lets ".." remove the element
  // before it. A backslash is an ordinary character, so "a\..\..\x" is one element, and the empty
  // name yields no elements at all.
  const struct {
    const char* name;
    std::vector<std::string> elements;
  } inside[] = {
      {"a.txt", {"a.txt"}},
      {"sub/x.txt", {"sub", "x.txt"}},
      {"dir/", {"dir"}},
      {"./a//b/./c", {"a", "b", "c"}},
      {"a/../b.txt", {"b.txt"}},
      {"a/b/../../c", {"c"}},
      {"..a/b..", {"..a", "b.."}},
      {"a\\..\\..\\x", {"a\\..\\..\\x"}},
      {"", {}},
  };
  for (const auto& c : inside) {
    const auto target = entryTarget(c.name);
    ASSERT_TRUE(target.ok()) << c.name;
    EXPECT_EQ(*target, c.elements) << c.name;
  }
  // Refused names are ones where ".." has nothing left to remove, and ones starting with "/",
  // which covers "//x".
  for (const char* name : {"../evil.txt", "/etc/passwd", "a/../../x", "..", "./../x", "//x"}) {
    const auto target = entryTarget(name);
    ASSERT_FALSE(target.ok()) << name;
    EXPECT_EQ(target.error(),
              std::string("entry \"") + name + "\" would land outside the destination directory");
  }
}

TEST(ExtractLimits, AnEntryMayInflateToTheLargerOfBothBounds) {
  // With default limits, allowedSize is the larger of a 1 GiB floor (1 << 30) and 100 times the
  // compressed size. So 1000 bytes still get the floor, while 20,000,000 bytes get 2,000,000,000.
  const ExtractLimits limits;
  EXPECT_EQ(limits.allowedSize(0), std::uint64_t{1} << 30);
  EXPECT_EQ(limits.allowedSize(1000), std::uint64_t{1} << 30);
  EXPECT_EQ(limits.allowedSize(20'000'000), 2'000'000'000u);
  // UINT64_MAX / 50 times 100 does not fit, and the result is expected to saturate at UINT64_MAX
  // rather than wrap to a small bound.
  EXPECT_EQ(limits.allowedSize(UINT64_MAX / 50), UINT64_MAX);
}

// The paths use backslashes, which compress accepts as separators. The directory "reports"
// contributes its files under "reports/", the empty subdirectory adds no entry (hence three
// entries), and every entry is deflated.
TEST(Compress, NamesFilesByBaseNameAndDirectoriesByTheirRelativePaths) {
  const ScratchFolder folder;
  writeFile(folder / "data/a.txt", "a");
  writeFile(folder / "data/reports/r1.txt", "r1");
  writeFile(folder / "data/reports/sub/r2.txt", "r2");
  fs::create_directories(folder / "data/reports/empty");
  const auto archive = (folder / "out.zip").string();
  const auto data = (folder / "data").string();
  ASSERT_TRUE(compress(compressJob(archive, {data + "\\a.txt", data + "\\reports\\"})).ok());

  const auto entries = readArchive(archive);
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.txt", "a"}, {"reports/r1.txt", "r1"}, {"reports/sub/r2.txt", "r2"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].content, expected[i].second);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
  }
}

// "data/." stands for the directory data, so its files are named under "data/".
TEST(Compress, DotPathsAreNamedAfterTheDirectoryTheyStandFor) {
  const ScratchFolder folder;
  writeFile(folder / "data/a.txt", "a");
  const auto archive = (folder / "out.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {(folder / "data/.").string()})).ok());
  EXPECT_THAT(entryNames(archive), ElementsAre("data/a.txt"));
}

// "||" yields an empty path whose stat fails, which is why the message shows "stat " followed
// directly by ":". A variable that cannot be resolved fails with code 8048 instead.
TEST(Compress, FilesVarIsSplitAtEveryBar) {
  const ScratchFolder folder;
  const auto a = folder.write("a.txt", "a");
  const auto b = folder.write("b.txt", "b");
  useVariables({variable("list", "string", a + "|" + b), variable("gap", "string", a + "||" + b)});
  auto job = compressJob((folder / "out.zip").string(), {"ignored"});
  job.files_var = "list";
  ASSERT_TRUE(compress(job).ok());
  EXPECT_THAT(entryNames(job.destination_file), ElementsAre("a.txt", "b.txt"));

  job.files_var = "gap";
  expectError(compress(job), 8103, "error compressing files - stat : no such file or directory");
  job.files_var = "absent";
  const auto unresolved = compress(job);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().code, 8048);
}

// The archive holding "a.txt" is still on disk after the failure, and the repeated "a.txt" after
// the missing path is not added.
TEST(Compress, AMissingPathLeavesThePartialArchive) {
  const ScratchFolder folder;
  const auto a = folder.write("a.txt", "a");
  const auto missing = (folder / "missing.txt").string();
  const auto archive = (folder / "out.zip").string();
  expectError(compress(compressJob(archive, {a, missing, a})), 8103,
              "error compressing files - stat " + missing + ": no such file or directory");
  EXPECT_THAT(entryNames(archive), ElementsAre("a.txt"));
}

// Entries are not merged by name, so both files are stored as "a.txt".
TEST(Compress, TwoFilesOfOneBaseNameGiveTwoEntries) {
  const ScratchFolder folder;
  const auto first = folder.write("a.txt", "first");
  writeFile(folder / "other/a.txt", "second");
  const auto archive = (folder / "out.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {first, (folder / "other/a.txt").string()})).ok());
  // Extraction reads both in order, so the later one is what stays.
  ASSERT_TRUE(unzip(archive, (folder / "out").string()).ok());
  EXPECT_THAT(treeOf(folder / "out"), ElementsAre("a.txt"));
  EXPECT_EQ(readFile(folder / "out/a.txt"), "second");
}

// The destination is replaced, not appended to, so an older file at that path becomes an archive
// with no entries.
TEST(Compress, AnEmptyListGivesAnEmptyArchive) {
  const ScratchFolder folder;
  const auto archive = folder.write("out.zip", "an older archive");
  ASSERT_TRUE(compress(compressJob(archive, {})).ok());
  EXPECT_TRUE(entryNames(archive).empty());
}

// The link is followed when the directory is walked, so "data/link" is stored with the target
// file's content.
TEST(Compress, LinksInsideADirectoryAreStoredAsTheirFiles) {
  const ScratchFolder folder;
  writeFile(folder / "data/a.txt", "target");
  fs::create_symlink(folder / "data/a.txt", folder / "data/link");
  const auto archive = (folder / "out.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {(folder / "data").string()})).ok());
  const auto entries = readArchive(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "data/link");
  EXPECT_EQ(entries[1].content, "target");
}

// The byte 0x82 in the file name is not valid UTF-8, so the name is stored raw. Reading it as code
// page 437 gives é both when listing and when extracting.
TEST(Compress, NamesThatAreNoUtf8AreStoredAsTheyAreAndReadAsCodePage437) {
  const ScratchFolder folder;
  writeFile(folder / "data/caf\x82.txt", "legacy");
  const auto archive = (folder / "out.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {(folder / "data").string()})).ok());
  EXPECT_THAT(entryNames(archive), ElementsAre("data/caf\u00e9.txt"));
  ASSERT_TRUE(unzip(archive, (folder / "out").string()).ok());
  EXPECT_EQ(readFile(folder / "out/data/caf\u00e9.txt"), "legacy");
}

TEST(Compress, Failures) {
  const ScratchFolder folder;
  const auto a = folder.write("a.txt", "a");
  // A missing parent directory of the destination fails with 8102 when the archive file is opened.
  const auto noParent = (folder / "missing/out.zip").string();
  expectError(compress(compressJob(noParent, {a})), 8102,
              "error creating destination compressed file - open " + noParent +
                  ": no such file or directory");

  // A FIFO is refused as "not a regular file" under 8103. This matters because reading from one
  // could wait for a writer indefinitely.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  expectError(
      compress(compressJob((folder / "out.zip").string(), {(folder / "pipe").string()})), 8103,
      "error compressing files - read " + (folder / "pipe").string() + ": not a regular file");
}

TEST(Unzip, RoundTripCreatesParentsAndOverwrites) {
  const ScratchFolder folder;
  // The 2,000,000 bytes of 'x' get a letter every 97 bytes, so the compressed stream holds more
  // than a single run.
  std::string big(2'000'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  writeFile(folder / "data/sub/x.txt", "x");
  writeFile(folder / "data/big.bin", big);
  const auto archive = (folder / "out.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {(folder / "data").string()})).ok());
  // This existing longer file must be replaced, not partly overwritten. The "deep" parent folders
  // must be created by unzip.
  writeFile(folder / "out/deep/data/sub/x.txt", "older and longer");

  ASSERT_TRUE(unzip(archive, (folder / "out/deep").string()).ok());
  EXPECT_EQ(treeOf(folder / "out"),
            (std::vector<std::string>{"deep/", "deep/data/", "deep/data/big.bin", "deep/data/sub/",
                                      "deep/data/sub/x.txt"}));
  EXPECT_EQ(readFile(folder / "out/deep/data/sub/x.txt"), "x");
  EXPECT_EQ(readFile(folder / "out/deep/data/big.bin"), big);
  // Created directories are expected with mode 0755 less the process umask.
  EXPECT_EQ(testing::permissions(folder / "out/deep/data/sub"), 0755 & ~testing::currentUmask());
}

TEST(Unzip, EntriesLeadingOutAreRefusedAfterEarlierOnesWereWritten) {
  // Each bad name gets a fresh folder. "ok.txt" written before the bad entry stays, "later.txt"
  // after it is never written, and the absolute path under /tmp must not appear.
  for (const char* bad : {"../evil.txt", "sub/../../evil.txt", "/tmp/korvel-evil.txt"}) {
    const ScratchFolder folder;
    const auto archive = (folder / "in.zip").string();
    writeArchive(archive, {{"ok.txt", "ok"}, {bad, "evil"}, {"later.txt", "later"}});
    expectError(unzip(archive, (folder / "out").string()),
                std::string("entry \"") + bad + "\" would land outside the destination directory");
    EXPECT_EQ(treeOf(folder.path()), (std::vector<std::string>{"in.zip", "out/", "out/ok.txt"}));
    EXPECT_FALSE(fs::exists("/tmp/korvel-evil.txt"));
  }
}

TEST(Unzip, SymbolicLinksAreNeitherExtractedNorFollowed) {
  const ScratchFolder folder;
  const auto archive = (folder / "link.zip").string();
  writeArchive(archive, {{"link", "/etc/passwd", true}});
  // A link entry is refused before anything is written, leaving "out" empty.
  expectError(unzip(archive, (folder / "out").string()),
              "entry \"link\" is a symbolic link; links are not extracted");
  EXPECT_TRUE(fs::is_empty(folder / "out"));

  // A link already in the destination leads nowhere either.
  fs::create_directories(folder / "outside");
  // An existing directory link on the entry's way stops extraction with an error, so nothing lands
  // in "outside".
  fs::create_directory_symlink(folder / "outside", folder / "out/dir");
  writeArchive(archive, {{"dir/x.txt", "x"}});
  expectError(
      unzip(archive, (folder / "out").string()),
      (folder / "out/dir").string() + " is a symbolic link, which extraction does not follow");
  EXPECT_TRUE(fs::is_empty(folder / "outside"));

  writeFile(folder / "outside/keep.txt", "keep");
  // An existing file link at the target is replaced by a regular file. The file it pointed to
  // keeps its content.
  fs::create_symlink(folder / "outside/keep.txt", folder / "out/file.txt");
  writeArchive(archive, {{"file.txt", "extracted"}});
  ASSERT_TRUE(unzip(archive, (folder / "out").string()).ok());
  EXPECT_EQ(readFile(folder / "outside/keep.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "out/file.txt"));
  EXPECT_EQ(readFile(folder / "out/file.txt"), "extracted");
}

TEST(Unzip, ADamagedEntryFailsAfterEarlierEntriesAndLeavesNoFile) {
  const ScratchFolder folder;
  const auto archive = (folder / "crc.zip").string();
  writeArchive(archive, {{"a.txt", "first entry"}, {"b.txt", "second entry"}});
  // The first byte of b.txt's stored content is flipped, so reading that entry fails its CRC
  // check. a.txt is already extracted, and no partial b.txt may remain.
  testing::damage(archive, "second entry");
  expectError(unzip(archive, (folder / "out").string()), "read entry \"b.txt\": CRC error");
  EXPECT_EQ(treeOf(folder / "out"), (std::vector<std::string>{"a.txt"}));
}

TEST(Unzip, ArchivesThatAreNoArchives) {
  const ScratchFolder folder;
  const auto text = folder.write("text.zip", "just some text, no archive at all");
  const auto empty = folder.write("empty.zip", "");
  writeFile(folder / "data/a.txt", std::string(5000, 'a'));
  const auto whole = (folder / "whole.zip").string();
  ASSERT_TRUE(compress(compressJob(whole, {(folder / "data/a.txt").string()})).ok());
  const auto bytes = testing::readBytes(whole);
  const auto truncated = (folder / "truncated.zip").string();
  // Dropping the last 10 bytes cuts into the end-of-central-directory record, so the file no
  // longer opens as an archive.
  testing::writeBytes(truncated, bytes.substr(0, bytes.size() - 10));
  const auto missing = (folder / "missing.zip").string();

  for (const auto& path : {text, truncated}) {
    expectError(unzip(path, (folder / "out").string()), "open " + path + ": not a zip archive");
  }
  const auto fromEmpty = unzip(empty, (folder / "out").string());
  ASSERT_FALSE(fromEmpty.ok());
  // For the empty file only the "open <path>: " prefix is checked, not the reason that follows.
  EXPECT_THAT(fromEmpty.error(), ::testing::StartsWith("open " + empty + ": "));
  const auto fromMissing = unzip(missing, (folder / "out").string());
  ASSERT_FALSE(fromMissing.ok());
  EXPECT_THAT(fromMissing.error(), ::testing::StartsWith("open " + missing + ": no such file"));
  EXPECT_FALSE(fs::exists(folder / "out/a.txt"));
}

TEST(Unzip, ZipBombsAreRefusedWhateverTheirHeadersSay) {
  const ScratchFolder folder;
  writeFile(folder / "zeros.bin", std::string(3'000'000, '\0'));
  writeFile(folder / "small.txt", "small");
  const auto archive = (folder / "bomb.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {(folder / "small.txt").string(),
                                             (folder / "zeros.bin").string()}))
                  .ok());
  // With a ratio of 100 and a floor of 1,000,000 bytes, the 3,000,000 zeros deflate to far less
  // than 1/100 of their size. They therefore exceed both bounds and are refused, after small.txt
  // was already extracted.
  const ExtractLimits limits{.ratio = 100, .floorBytes = 1'000'000};
  ASSERT_THAT(entryNames(archive), ElementsAre("small.txt", "zeros.bin"));

  const auto refused = unzip(archive, (folder / "honest").string(), limits);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(),
              ::testing::MatchesRegex("entry \"zeros.bin\" inflates beyond 100 times its "
                                      "compressed size of [0-9]+ bytes and beyond 1000000 "
                                      "bytes; refused as a possible zip bomb"));
  EXPECT_EQ(treeOf(folder / "honest"), (std::vector<std::string>{"small.txt"}));

  // Every header now claims 5 bytes. Extraction must still stop on the bytes actually inflated and
  // leave no partial zeros.bin; the check accepts either size message.
  testing::declareSize(archive, 5);
  const auto lying = unzip(archive, (folder / "lying").string(), limits);
  ASSERT_FALSE(lying.ok());
  EXPECT_THAT(lying.error(), ::testing::HasSubstr("zeros.bin\" inflates beyond"));
  EXPECT_FALSE(fs::exists(folder / "lying/zeros.bin"));
}

TEST(Unzip, AnEntryStopsAtItsDeclaredSize) {
  const ScratchFolder folder;
  writeFile(folder / "zeros.bin", std::string(100'000, '\0'));
  const auto archive = (folder / "lying.zip").string();
  ASSERT_TRUE(compress(compressJob(archive, {(folder / "zeros.bin").string()})).ok());
  // 100,000 zeros stay far under the default 1 GiB floor, so only the declared size of 10 can stop
  // this entry.
  testing::declareSize(archive, 10);  // well inside the bomb rule's limits

  const auto refused = unzip(archive, (folder / "out").string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "entry \"zeros.bin\" inflates beyond its declared size of 10 bytes");
  EXPECT_FALSE(fs::exists(folder / "out/zeros.bin"));
}

// decompress takes its archive path from the "source" variable. An archive that will not open
// fails with 8105, and unzip's message is appended after "error decompressing file - ".
TEST(Decompress, FailuresCarryTheirCode) {
  const ScratchFolder folder;
  useVariables({variable("source", "string", folder.write("bad.zip", "not an archive"))});
  package::jobsConfig job;
  job.name = "unzip";
  job.source_file_var = "source";
  job.destination_path = (folder / "out").string();
  expectError(
      decompress(job), 8105,
      "error decompressing file - open " + (folder / "bad.zip").string() + ": not a zip archive");
  // Once a destination variable is named, a missing one fails resolution with 8048 even though
  // destination_path is also set.
  job.destination_path_var = "absent";
  const auto unresolved = decompress(job);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().code, 8048);
}

}  // namespace
}  // namespace korvel::tasks
