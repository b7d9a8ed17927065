/*
 * Tests ZipWriter by writing archives from scratch files and reading them back through libzip, and
 * also tests two helpers from zip_container, dosDateTime and isUtf8Name. Each writer test makes a
 * ScratchFolder and writes source files into it. It then creates a writer with createArchive,
 * calls addFile once per entry and calls finish, and finally opens the result with zip_open to
 * compare names, methods, contents or timestamps. The tests fix the order of calls: addFile only
 * works before finish, a second finish leaves the file as it was, and a failed addFile leaves the
 * writer able to take more entries. FileSizeLimit lowers the process's file-size limit for one
 * scope so that writes fail partway through an entry.
 */
#include "tasks/zip_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <csignal>
#include <ctime>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_support.h"
#include "tasks/zip_container.h"
#include "zip_test_support.h"

namespace korvel::tasks {
namespace {

using ::testing::ElementsAre;
using testing::entryNames;
using testing::readBytes;
using testing::ScratchFolder;

// The fixed seed gives the same bytes on every run, so a failure reproduces; uniformly random
// bytes are what Deflate cannot shrink.
std::string randomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(byte(generator));
  return bytes;
}

// Every entry as the decompress job reads it: without the library's
// consistency check, which also refuses repeated names.
std::vector<testing::StoredEntry> readEntries(const std::string& path, int flags = ZIP_RDONLY) {
  // Opening without ZIP_CHECKCONS is what lets the repeated name in the first test through;
  // entries come back in central-directory order.
  std::vector<testing::StoredEntry> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), flags, &error);
  EXPECT_NE(archive, nullptr) << path << ": " << error;
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t status;
    EXPECT_EQ(zip_stat_index(archive, index, 0, &status), 0);
    // The buffer is sized from the stat, so a short read fails the zip_fread check below instead
    // of passing silently.
    std::string content(status.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    EXPECT_NE(file, nullptr) << status.name;
    // A file that cannot be opened is skipped, so the caller's count check also fails.
    if (file == nullptr) continue;
    EXPECT_EQ(zip_fread(file, content.data(), content.size()),
              static_cast<zip_int64_t>(content.size()));
    EXPECT_EQ(zip_fclose(file), 0) << status.name << ": CRC or size mismatch";
    entries.push_back({status.name, status.comp_method, content});
  }
  // zip_discard closes the archive without writing anything back.
  zip_discard(archive);
  return entries;
}

// EXPECT_TRUE is used here because gtest's ASSERT macros can only be used in functions returning
// void.
ZipWriter createArchive(const std::string& path) {
  auto archive = ZipWriter::create(path);
  EXPECT_TRUE(archive.ok()) << path;
  return std::move(archive).value();
}

TEST(ZipWriter, EntriesReadBackThroughTheArchiveLibrary) {
  const ScratchFolder folder;
  // The cases cover an empty file, one byte, incompressible noise, highly compressible text, a
  // non-ASCII name and a name given twice; every entry must survive, the duplicate included.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"one", "x"},
      {"noise.bin", randomBytes(200 * 1024)},  // Deflate cannot shrink it
      {"text.txt", std::string(300 * 1024, 'a')},
      {"caf\u00e9.txt", "named in UTF-8"},
      {"one", "the same name again"},
  };
  const auto path = (folder / "out.zip").string();
  auto archive = createArchive(path);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto source = folder.write("file" + std::to_string(i), files[i].second);
    ASSERT_TRUE(archive.addFile(files[i].first, source).ok()) << files[i].first;
  }
  ASSERT_TRUE(archive.finish().ok());

  const auto entries = readEntries(path);
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i].name, files[i].first);
    // Every entry is expected as Deflate, even the empty file and the noise that Deflate cannot
    // shrink.
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << files[i].first;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the large contents.
    EXPECT_TRUE(entries[i].content == files[i].second) << files[i].first;
  }
  // The noise alone is 200 KiB and stays about that size, so the 300 KiB of 'a' must compress to
  // almost nothing to keep the archive under 220 KiB.
  EXPECT_LT(readBytes(path).size(), 220u * 1024) << "the repeated text is compressed";
}

TEST(ZipWriter, FinishingTwiceWritesOneDirectory) {
  const ScratchFolder folder;
  const auto path = (folder / "out.zip").string();
  auto archive = createArchive(path);
  ASSERT_TRUE(archive.addFile("a.txt", folder.write("a.txt", "a")).ok());
  ASSERT_TRUE(archive.finish().ok());
  const auto size = readBytes(path).size();
  // A second finish must succeed and write nothing more, so the size stays the same.
  ASSERT_TRUE(archive.finish().ok());
  EXPECT_EQ(readBytes(path).size(), size);
  // Once finished, the writer refuses new entries.
  EXPECT_FALSE(archive.addFile("b.txt", folder.write("b.txt", "b")).ok());
}

// A file-size limit makes the archive's own writes fail as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // SIGXFSZ is ignored first, so going past the limit makes write fail with EFBIG instead of the
    // default action ending the test process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // limit back.
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit is restored before the handler, so no write can hit the lowered limit while SIGXFSZ
  // has its default action again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  // Copies are deleted because each copy would restore the limit and the handler again.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(ZipWriter, AnEntryThatCannotBeWrittenLeavesNoBytesAndTheArchiveStaysReadable) {
  const ScratchFolder folder;
  const auto small = folder.write("small.txt", "kept");
  const auto large = folder.write("large.bin", randomBytes(200 * 1024));
  const auto path = (folder / "out.zip").string();
  auto archive = createArchive(path);
  {
    // 64 KiB lets the four-byte entry through, but 200 KiB of random bytes cannot compress below
    // it, so the second entry fails partway through its data.
    const FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(archive.addFile("small.txt", small).ok());
    const auto failed = archive.addFile("large.bin", large);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              (ErrorFmt{8103, "error compressing files - write " + path + ": file too large"}));
  }
  // The limit scope has ended, so this entry shows that the earlier failure did not leave the
  // writer unusable.
  ASSERT_TRUE(archive.addFile("after.txt", small).ok());
  ASSERT_TRUE(archive.finish().ok());
  EXPECT_THAT(entryNames(path), ElementsAre("small.txt", "after.txt"));
  // Two tiny entries fit in under 1 KiB, which holds only if the partial large entry was truncated
  // away rather than left in the file.
  EXPECT_LT(readBytes(path).size(), 1024u) << "the failed entry's bytes were cut off";
}

TEST(ZipWriter, CountsBeyondSixteenBitsUseTheZip64EndRecords) {
  const ScratchFolder folder;
  const auto empty = folder.write("e", "");
  const auto path = (folder / "many.zip").string();
  auto archive = createArchive(path);
  // 0xFFFF + 1 = 65536, one more than the 16-bit entry count of the classic end record can hold,
  // so Zip64 end records are needed.
  constexpr zip_int64_t kCount = 0xFFFF + 1;
  for (zip_int64_t i = 0; i < kCount; ++i) {
    // All entries share one empty source; the decimal index gives each a unique name.
    ASSERT_TRUE(archive.addFile(std::to_string(i), empty).ok());
  }
  ASSERT_TRUE(archive.finish().ok());

  // The consistency check compares every local header with its central record.
  int error = 0;
  zip_t* read = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(read, nullptr) << error;
  EXPECT_EQ(zip_get_num_entries(read, 0), kCount);
  // The last entry's name shows that the order survived through the Zip64 directory.
  EXPECT_STREQ(zip_get_name(read, kCount - 1, 0), std::to_string(kCount - 1).c_str());
  zip_discard(read);
}

TEST(ZipWriter, ModificationTimesAreStoredInLocalTime) {
  const ScratchFolder folder;
  const auto path = (folder / "out.zip").string();
  const auto file = folder.write("a.txt", "a");
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 20;
  // 31 is odd, so the stored DOS time falls to 30 s, which is why the check below expects modified
  // - 1.
  local.tm_sec = 31;  // DOS times count in steps of 2 s
  // -1 lets mktime decide daylight saving itself, so modified is the local wall time that the
  // writer must store.
  local.tm_isdst = -1;
  const std::time_t modified = std::mktime(&local);
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  // Sets both the access and the modification time to the same instant.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  auto archive = createArchive(path);
  ASSERT_TRUE(archive.addFile("a.txt", file).ok());
  ASSERT_TRUE(archive.finish().ok());
  int error = 0;
  zip_t* read = zip_open(path.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(read, nullptr);
  zip_stat_t status;
  ASSERT_EQ(zip_stat_index(read, 0, 0, &status), 0);
  // libzip turns the stored local DOS time back into a time_t, so the two sides match only if the
  // writer used local time.
  EXPECT_EQ(status.mtime, modified - 1);
  zip_discard(read);
}

TEST(ZipContainer, DosTimesBeforeTheirEpochBecomeItsFirstDay) {
  // Time 0 lies before the DOS epoch, so the date clamps to year offset 0, month 1, day 1 and the
  // time of day to 0.
  const auto first = dosDateTime(0);
  EXPECT_EQ(first.date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(first.time, 0);
}

TEST(ZipContainer, OnlyValidNonAsciiNamesAreFlaggedAsUtf8) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.txt", false},         {"", false},
      {"caf\u00e9.txt", true},  {"\u4e2d\u6587/\U0001F600", true},
      {"caf\x82.txt", false},    // code page 437
      {"\xc3", false},           // cut short
      {"\xc0\xaf", false},       // overlong "/"
      {"\xed\xa0\x80", false},   // a surrogate
      {"ok\xef\xbf\xbd", true},  // U+FFFD itself is valid
  };
  // Only a name that is well-formed UTF-8 and holds a non-ASCII byte is flagged; ASCII names and
  // the empty name need no flag.
  for (const auto& [name, flagged] : cases) EXPECT_EQ(isUtf8Name(name), flagged) << name;
}

}  // namespace
}  // namespace korvel::tasks
