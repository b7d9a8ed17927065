#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::tasks::testing {

struct ArchiveEntry {
  std::string name;
  std::string content;
  bool symbolicLink = false;
};

// Writes an archive exactly as given, stored without compression so that
// tests can find and damage an entry's bytes.
inline void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const auto index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
    const zip_uint32_t type = entry.symbolicLink ? S_IFLNK : S_IFREG;
    zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (type | 0777) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

struct StoredEntry {
  std::string name;
  std::uint16_t method = 0;
  std::string content;
};

// Every entry of an archive in the order of its central directory.
inline std::vector<StoredEntry> readArchive(const std::string& path) {
  std::vector<StoredEntry> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << path << ": " << error;
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t status;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &status);
    std::string content(status.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, content.data(), content.size()),
              static_cast<zip_int64_t>(content.size()));
    zip_fclose(file);
    entries.push_back({status.name, status.comp_method, content});
  }
  zip_discard(archive);
  return entries;
}

inline std::vector<std::string> entryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : readArchive(path)) names.push_back(entry.name);
  return names;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Flips the first byte of `needle` where it occurs in the archive's data, so
// that the entry holding it no longer matches its CRC-32.
inline void damage(const std::string& path, const std::string& needle) {
  auto bytes = readBytes(path);
  const auto at = bytes.find(needle);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  writeBytes(path, bytes);
}

// Makes every header of the archive claim `size` bytes for the inflated
// entries, as a zip bomb would.
inline void declareSize(const std::string& path, std::uint32_t size) {
  auto bytes = readBytes(path);
  const auto patch = [&](const char* signature, std::size_t offset) {
    for (auto at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4)) {
      std::memcpy(bytes.data() + at + offset, &size, sizeof size);  // little endian
    }
  };
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  writeBytes(path, bytes);
}

}  // namespace korvel::tasks::testing
