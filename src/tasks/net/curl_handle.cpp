#include "tasks/net/curl_handle.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvel::tasks::net {

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy() : errorBuffer_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
  ensureCurlInitialised();
  handle_.reset(curl_easy_init());
  if (handle_) applyDefaults();
}

void CurlEasy::reset() {
  if (!handle_) return;
  curl_easy_reset(handle_.get());
  applyDefaults();
}

void CurlEasy::applyDefaults() {
  errorBuffer_[0] = '\0';
  curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, errorBuffer_.get());
  // Signals would interrupt other jobs' threads; time-outs use poll instead.
  curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
  // OpenSSL's own variables name the trusted certificates in place of the
  // system's, as they do for other programs on the machine.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(handle_.get(), CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(handle_.get(), CURLOPT_CAPATH, dir);
  }
}

std::string CurlEasy::errorText(CURLcode code) const {
  if (errorBuffer_ && errorBuffer_[0] != '\0') {
    std::string text(errorBuffer_.get(), strnlen(errorBuffer_.get(), CURL_ERROR_SIZE));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

bool CurlList::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list_.release();
  list_.reset(grown);
  return true;
}

}  // namespace korvel::tasks::net
