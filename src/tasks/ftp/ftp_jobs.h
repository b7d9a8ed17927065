#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "package/model.h"
#include "tasks/ftp/ftp_client.h"

namespace korvel::tasks::ftp {

// The "ftpoperation" job: one control connection, one operation
// ("createdir", "deletedir", "deletefile", "renamefile", "uploadfile",
// "downloadfile", "uploaddir", "downloaddir"; any other only logs in and
// out), then QUIT.
Status ftpAction(const package::jobsConfig& job);

Result<Session> getFTPClient(const package::jobsConfig& job);

Status ftpCreateDir(Session& ftp, const std::string& remoteDir);
Status ftpDeleteFile(Session& ftp, const std::string& remotePath);
Status ftpDeleteDir(Session& ftp, const std::string& remoteDir);
Status ftpRenameFile(Session& ftp, const std::string& remotePath, const std::string& newName);
Status ftpUploadFile(Session& ftp, const std::string& localPath, const std::string& remotePath);
Status ftpDownloadFile(Session& ftp, const std::string& localPath, const std::string& remotePath,
                       std::int64_t chunkKiB);
Status ftpUploadDir(Session& ftp, const std::string& localDir, std::int64_t depth);
Status ftpDownloadDir(Session& ftp, const std::string& localDir, const std::string& remoteDir,
                      std::int64_t chunkKiB);

}  // namespace korvel::tasks::ftp
