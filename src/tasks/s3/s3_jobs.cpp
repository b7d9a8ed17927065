/*
 * Carries out the S3 job operations. s3Action resolves the bucket, opens a Client for the job's
 * connection and dispatches on the operation name to an action. Each action resolves its paths and
 * calls one public routine, and the directory routines repeat the file routines per entry or key,
 * stopping at the first failure. Files larger than the client's part size go through a multipart
 * upload, which is aborted when a part or the completion fails. Deletions under a prefix are sent
 * as batched multi-object deletes.
 */
#include "tasks/s3/s3_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "connection/fill_conn.h"
#include "core/crypto.h"
#include "core/file_descriptor.h"
#include "core/logger.h"
#include "core/os_error.h"
#include "tasks/directory_tree.h"
#include "tasks/file_util.h"
#include "tasks/s3/s3_xml.h"
#include "tasks/transfer/paths.h"
#include "vars/setting.h"

namespace korvel::tasks::s3 {
namespace {

// The service refuses multi-object deletes of more keys.
constexpr std::size_t kDeleteBatch = 1000;
// The service numbers parts 1 to 10,000.
constexpr std::uint64_t kMaxParts = 10000;

// Base64 of the MD5 digest of exactly the bytes sent, used for the Content-MD5 header of a batch
// delete.
std::string contentMd5(std::string_view body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(body.data(), body.size(), digest, &size, EVP_md5(), nullptr);
  return base64Encode({reinterpret_cast<const char*>(digest), size});
}

PlainStatus multipartUpload(Client& client, const Request& object, int fd, std::uint64_t size) {
  Request start = object;
  start.method = "POST";
  // "uploads" with an empty value starts the upload. The UploadId in the answer ties every later
  // part, the completion and the abort together.
  start.query = {{"uploads", ""}};
  auto started = client.send(start);
  if (!started) return PlainFail(std::move(started).error());
  const auto uploadId = elementText(started->body, "UploadId");
  // Without an ID there is nothing to abort, so this fails directly.
  if (!uploadId || uploadId->empty()) return PlainFail("the service gave no upload ID");

  // Parts are at least partSize and large enough to stay within 10,000. A 40 MiB file with 16 MiB
  // parts sends 16, 16 and 8 MiB as parts 1 to 3. A 200 GiB file gets parts of 21,474,837 bytes,
  // exactly 10,000 of them.
  const auto partSize = std::max(client.options().partSize, (size + kMaxParts - 1) / kMaxParts);
  const auto parts = [&]() -> PlainStatus {
    std::vector<std::string> etags;
    for (std::uint64_t offset = 0; offset < size; offset += partSize) {
      Request part = object;
      part.method = "PUT";
      // Part numbers start at 1 and follow the offsets, so etags[i] belongs to part i + 1, the
      // order the completion body is built from.
      part.query = {{"partNumber", std::to_string(etags.size() + 1)}, {"uploadId", *uploadId}};
      // Each part streams from the shared descriptor at its own offset. The first failed part ends
      // the loop, so no later parts are sent.
      auto sent = client.upload(part, fd, offset, std::min(partSize, size - offset));
      if (!sent) return PlainFail(std::move(sent).error());
      etags.push_back(sent->etag);
    }
    Request complete = object;
    complete.method = "POST";
    complete.query = {{"uploadId", *uploadId}};
    auto done = client.send(complete, completeRequestBody(etags));
    if (!done) return PlainFail(std::move(done).error());
    // The service may report a failed completion inside a 200 answer.
    if (const auto failure = errorSummary(done->body); !failure.empty()) return PlainFail(failure);
    return {};
  }();
  if (!parts) {
    // Parts left behind would be billed and never seen; the abort's own
    // failure is secondary to the one being reported.
    Request abort = object;
    abort.method = "DELETE";
    abort.query = {{"uploadId", *uploadId}};
    (void)client.send(abort);
  }
  return parts;
}

PlainResult<std::vector<std::string>> listKeys(Client& client, const std::string& bucket,
                                               const std::string& prefix) {
  std::vector<std::string> keys;
  std::string token;
  do {
    // Each page asks for the list-type 2 listing under the prefix. The previous page's
    // continuation token is added until a page returns none.
    Request list{.bucket = bucket, .query = {{"list-type", "2"}, {"prefix", prefix}}};
    if (!token.empty()) list.query.emplace_back("continuation-token", token);
    auto page = client.send(list);
    if (!page) return PlainFail(std::move(page).error());
    auto parsed = parseListPage(page->body);
    keys.insert(keys.end(), std::make_move_iterator(parsed.keys.begin()),
                std::make_move_iterator(parsed.keys.end()));
    token = std::move(parsed.nextToken);
  } while (!token.empty());
  return keys;
}

// Creates the missing directories above `path`, the local directory's own
// among them; failures show when the file is created.
void makeParents(const std::string& path) {
  // The search starts at index 1 so a leading "/" does not yield an empty name. For example,
  // "/data/out/a/b.txt" creates "/data", "/data/out" and "/data/out/a"; errors such as an existing
  // directory are ignored.
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);
  }
}

Status uploadFileAction(Client& client, const std::string& bucket,
                        const package::jobsConfig& job) {
  // The local path is resolved before the key, and the first failed lookup is returned unchanged.
  const auto local = vars::resolveText(job.local_file_path_var, job.local_file_path);
  if (!local) return Unexpected(local.error());
  const auto key = vars::resolveText(job.remote_file_path_var, job.remote_file_path);
  if (!key) return Unexpected(key.error());
  return s3UploadFile(client, bucket, *local, *key);
}

Status downloadFileAction(Client& client, const std::string& bucket,
                          const package::jobsConfig& job) {
  const auto local = vars::resolveText(job.local_file_path_var, job.local_file_path);
  if (!local) return Unexpected(local.error());
  const auto key = vars::resolveText(job.remote_file_path_var, job.remote_file_path);
  if (!key) return Unexpected(key.error());
  return s3DownloadFile(client, bucket, *local, *key);
}

Status deleteFileAction(Client& client, const std::string& bucket,
                        const package::jobsConfig& job) {
  const auto key = vars::resolveText(job.remote_file_path_var, job.remote_file_path);
  if (!key) return Unexpected(key.error());
  return s3DeleteFile(client, bucket, *key);
}

Status uploadDirAction(Client& client, const std::string& bucket, const package::jobsConfig& job) {
  const auto local = vars::resolveText(job.local_directory_var, job.local_directory);
  if (!local) return Unexpected(local.error());
  // Depth 0 marks the top of the tree for the key prefix that s3UploadDir computes.
  return s3UploadDir(client, bucket, *local, 0);
}

Status downloadDirAction(Client& client, const std::string& bucket,
                         const package::jobsConfig& job) {
  const auto prefix = vars::resolveText(job.remote_directory_var, job.remote_directory);
  if (!prefix) return Unexpected(prefix.error());
  const auto local = vars::resolveText(job.local_directory_var, job.local_directory);
  if (!local) return Unexpected(local.error());
  return s3DownloadDir(client, bucket, *local, *prefix);
}

Status deleteDirAction(Client& client, const std::string& bucket, const package::jobsConfig& job) {
  const auto prefix = vars::resolveText(job.remote_directory_var, job.remote_directory);
  if (!prefix) return Unexpected(prefix.error());
  return s3DeleteDir(client, bucket, *prefix);
}

}  // namespace

Status s3Action(const package::jobsConfig& job) {
  // The bucket is resolved before the connection, so a bad bucket variable fails without building
  // a client.
  const auto bucket = vars::resolveText(job.bucket_var, job.bucket);
  if (!bucket) return Unexpected(bucket.error());
  auto client = getAWSSession(job);
  if (!client) return Unexpected(std::move(client).error());
  const auto& operation = job.operation;
  if (operation == "uploadfile") return uploadFileAction(*client, *bucket, job);
  if (operation == "downloadfile") return downloadFileAction(*client, *bucket, job);
  if (operation == "deletefile") return deleteFileAction(*client, *bucket, job);
  if (operation == "uploaddir") return uploadDirAction(*client, *bucket, job);
  if (operation == "downloaddir") return downloadDirAction(*client, *bucket, job);
  if (operation == "deletedir") return deleteDirAction(*client, *bucket, job);
  return {};
}

Result<Client> getAWSSession(const package::jobsConfig& job, const ClientOptions& options) {
  auto settings = connection::FillConn(job.connection_id, connection::ConnType::aws);
  // 8128 covers both a failed fill and settings of another kind. 8107 covers an endpoint or handle
  // that Client::create rejects.
  if (!settings) return Fail(8128, job.connection_id, settings.error());
  auto* aws = std::get_if<connection::ConnAWS>(&*settings);
  if (aws == nullptr) return Fail(8128, job.connection_id, "the connection holds no aws settings");
  auto client = Client::create(std::move(*aws), options);
  if (!client) return Fail(8107, {}, client.error());
  return std::move(client).value();
}

Status s3UploadFile(Client& client, const std::string& bucket, const std::string& localPath,
                    const std::string& key) {
  // O_CLOEXEC keeps the descriptor out of child processes started while it is open.
  const FileDescriptor file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Fail(8025, {}, pathError("open", localPath, errno));
  struct stat status {};
  // The size comes from fstat on the open descriptor, so it describes the same file that will be
  // read.
  if (::fstat(file.get(), &status) != 0) return Fail(8025, {}, pathError("stat", localPath, errno));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const Request object{.method = "PUT", .bucket = bucket, .key = key};
  // Only files strictly larger than the part size go multipart. An empty file, or one of exactly
  // partSize bytes, is a single PUT.
  if (size > client.options().partSize) {
    if (auto sent = multipartUpload(client, object, file.get(), size); !sent) {
      return Fail(8108, bucket, sent.error());
    }
    return {};
  }
  if (auto sent = client.upload(object, file.get(), 0, size); !sent) {
    return Fail(8108, bucket, sent.error());
  }
  return {};
}

Status s3DownloadFile(Client& client, const std::string& bucket, const std::string& localPath,
                      const std::string& key) {
  const auto exists = FileExists(localPath);
  if (!exists) return Fail(8029, {}, exists.error());
  // An existing file is removed and recreated rather than truncated in place. O_NOFOLLOW makes
  // open fail if a symbolic link sits at the path.
  if (*exists) ::unlink(localPath.c_str());
  const FileDescriptor file(
      ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return Fail(8025, {}, pathError("open", localPath, errno));
  // The sink saves errno from the failing write, because the client's own text says only that
  // writing the local file failed.
  int writeError = 0;
  const ByteSink sink = [&](std::string_view bytes) {
    if (writeAll(file.get(), bytes)) return true;
    writeError = errno;
    return false;
  };
  auto fetched = client.download(Request{.bucket = bucket, .key = key}, sink);
  if (!fetched) {
    if (writeError != 0) return Fail(8109, {}, pathError("write", localPath, writeError));
    return Fail(8109, {}, fetched.error());
  }
  return {};
}

Status s3DeleteFile(Client& client, const std::string& bucket, const std::string& key) {
  if (auto deleted = client.send({.method = "DELETE", .bucket = bucket, .key = key}); !deleted) {
    return Fail(8111, key, deleted.error());
  }
  return {};
}

Status s3UploadDir(Client& client, const std::string& bucket, const std::string& localDir,
                   std::int64_t depth) {
  const std::string dir = transfer::NormalizeDir(localDir);
  const auto directory = openDirectory(dir);
  if (!directory) return Fail(8110, {}, directory.error());
  auto names = listNames(directory->get(), dir);
  if (!names) return Fail(8110, {}, names.error());
  // Sorting fixes the upload order, so a failing entry stops the run at the same point each time.
  std::sort(names->begin(), names->end());
  const std::string keyPrefix = transfer::GetParentDir(dir, depth);
  for (const auto& name : *names) {
    struct stat status {};
    const std::string path = dir + name;
    // An entry that cannot be stat'ed is taken as a file, and it then fails in s3UploadFile's open
    // with 8025.
    const bool isDir = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    // Subdirectories recurse with depth + 1; files take the key prefix plus their own name.
    const auto sent = isDir ? s3UploadDir(client, bucket, path, depth + 1)
                            : s3UploadFile(client, bucket, path, keyPrefix + name);
    if (!sent) return sent;
  }
  return {};
}

Status s3DownloadDir(Client& client, const std::string& bucket, const std::string& localDir,
                     const std::string& prefix) {
  const std::string dir = transfer::NormalizeDir(localDir);
  const std::string from = transfer::NormalizeDir(prefix);
  const auto keys = listKeys(client, bucket, from);
  if (!keys) return Fail(8117, from, keys.error());
  // Leading slashes are stripped from each key, so "//a/b" becomes "a/b", and a key made only of
  // slashes becomes empty because npos is clamped to the key's size.
  for (const auto& key : *keys) {
    // Leading slashes add nothing to a path below the directory.
    const auto relative = std::string_view(key).substr(std::min(key.find_first_not_of('/'), key.size()));
    const auto target = transfer::downloadTarget(dir, relative);
    if (!target) return Fail(8109, {}, target.error());
    // This runs before the folder-marker check, so a marker key still gets its directories
    // created.
    makeParents(*target);
    // A key ending in "/" is a folder marker of the consoles, not a file.
    if (key.ends_with('/')) continue;
    // The first failed download ends the loop; files already written stay in place.
    if (auto fetched = s3DownloadFile(client, bucket, *target, key); !fetched) return fetched;
  }
  return {};
}

Status s3DeleteDir(Client& client, const std::string& bucket, const std::string& prefix) {
  const std::string from = transfer::NormalizeDir(prefix);
  const auto keys = listKeys(client, bucket, from);
  if (!keys) return Fail(8117, from, keys.error());
  // An empty listing is only a warning, and the job succeeds.
  if (keys->empty()) {
    Logger::instance().Print(
        fmt::format("INFO: not objects to delete in directory \"s3://{}/{}\"", bucket, from),
        Level::kWarning);
    return {};
  }
  // Keys go in batches of at most 1000, so 2500 keys make requests of 1000, 1000 and 500, each
  // with its own body and MD5. A failing batch ends the loop, and keys from earlier batches stay
  // deleted.
  for (std::size_t first = 0; first < keys->size(); first += kDeleteBatch) {
    const std::vector<std::string> batch(
        keys->begin() + static_cast<std::ptrdiff_t>(first),
        keys->begin() + static_cast<std::ptrdiff_t>(std::min(first + kDeleteBatch, keys->size())));
    const std::string body = deleteRequestBody(batch);
    const Request request{.method = "POST",
                          .bucket = bucket,
                          .query = {{"delete", ""}},
                          .headers = {"Content-MD5: " + contentMd5(body)}};
    auto answer = client.send(request, body);
    if (!answer) return Fail(8118, from, answer.error());
    // Quiet mode lists only the keys that could not be deleted.
    if (const auto failure = deleteFailures(answer->body); !failure.empty()) {
      return Fail(8118, from, failure);
    }
  }
  return {};
}

}  // namespace korvel::tasks::s3
