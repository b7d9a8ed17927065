#pragma once

#include "core/error.h"
#include "package/config_file.h"
#include "package/job_tables.h"
#include "package/model.h"

namespace korvel::app {

// The package as a run reads it: decrypted in memory with the run password
// when there is one (-p, -p - or KORVEL_RUN_PASSWORD, which is stored back
// into `command`), then decoded. A failure is printed (a decryption failure
// as its own text) and its code given back.
Expected<package::DecodedPackage, std::int64_t> readPackage(package::inputCommand& command);

// The start-up loaders, run in this order after the package is decoded.
// Each returns the error that ends the run.
Status loadEnvFile(const package::packageConfig& config);
void loadNumCPU(const package::packageConfig& config);
void loadGCPercent(const package::packageConfig& config);
Status loadVars(package::packageConfig& config);
Status loadLog(const package::packageConfig& config);
Status loadConnections(package::packageConfig& config);

// The workflow the run starts with: -w when given, else exec_workflow;
// 8093 when there is none, 8092 when it names an impossible job ID.
Result<std::string> startWorkflow(const package::packageConfig& config);

}  // namespace korvel::app
