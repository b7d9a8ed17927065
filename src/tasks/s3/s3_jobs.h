#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "package/model.h"
#include "tasks/s3/s3_client.h"

namespace korvel::tasks::s3 {

// The "s3operation" job: "uploadfile", "downloadfile", "deletefile",
// "uploaddir", "downloaddir" or "deletedir" against one bucket; any other
// operation only builds the client.
Status s3Action(const package::jobsConfig& job);

// `options` are test seams; jobs use the defaults.
Result<Client> getAWSSession(const package::jobsConfig& job, const ClientOptions& options = {});

Status s3UploadFile(Client& client, const std::string& bucket, const std::string& localPath,
                    const std::string& key);
Status s3DownloadFile(Client& client, const std::string& bucket, const std::string& localPath,
                      const std::string& key);
Status s3DeleteFile(Client& client, const std::string& bucket, const std::string& key);
Status s3UploadDir(Client& client, const std::string& bucket, const std::string& localDir,
                   std::int64_t depth);
Status s3DownloadDir(Client& client, const std::string& bucket, const std::string& localDir,
                     const std::string& prefix);
Status s3DeleteDir(Client& client, const std::string& bucket, const std::string& prefix);

}  // namespace korvel::tasks::s3
