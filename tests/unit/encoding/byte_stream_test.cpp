/*
 * Checks the file locks that FileByteSource and FileByteSink take within one process. Several
 * readers may share a file, while a writer excludes other writers and any reader, and a refused
 * writer leaves the file's contents as they were. Each scope destroys its handles at the end,
 * which releases the lock for the next step.
 */
#include "encoding/byte_stream.h"

#include <string>

#include <gtest/gtest.h>

#include "package/scratch_folder.h"

namespace korvel::encoding {
namespace {

using package::testing::ScratchFolder;

TEST(FileLocks, OneWriterAndNoReaderWhileItWrites) {
  const ScratchFolder folder;
  const auto path = folder.write("out.csv", "kept\n");
  const std::string busyWriting =
      "write " + path + ": another job of the run is writing or reading this file";
  const std::string busyReading = "read " + path + ": another job of the run is writing this file";
  {
    auto reader = FileByteSource::open(path);
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_TRUE(FileByteSource::open(path).ok()) << "readers share the file";
    const auto writer = FileByteSink::create(path);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error(), busyWriting);
    EXPECT_EQ(folder.read("out.csv"), "kept\n") << "a refused writer empties nothing";
  }
  {
    // Creating the writer replaces the earlier content, as the read after the scope shows.
    auto writer = FileByteSink::create(path);
    ASSERT_TRUE(writer.ok()) << writer.error();
    EXPECT_EQ(FileByteSink::create(path).error(), busyWriting);
    EXPECT_EQ(FileByteSource::open(path).error(), busyReading);
    ASSERT_TRUE(writer->write("new\n").ok());
  }
  EXPECT_EQ(folder.read("out.csv"), "new\n");
  EXPECT_TRUE(FileByteSink::create(path).ok()) << "the lock ends with the file";
}

}  // namespace
}  // namespace korvel::encoding
