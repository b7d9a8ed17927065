#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace korvel::tasks::net {

// libcurl's process-wide set-up, done once before the first handle; it is
// not thread-safe, so every handle is made through here.
void ensureCurlInitialised();

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer handle; reused across requests of one job so that the
// connection (and, for FTP, the control connection) stays open.
class CurlEasy {
 public:
  // Null handle when libcurl cannot allocate one; check `valid()`.
  CurlEasy();

  bool valid() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }

  // Clears every option of the last request (curl_easy_reset) but keeps the
  // connection cache, the error buffer and the no-signal setting.
  void reset();

  // The text of the last failure: libcurl's detailed buffer when it has one,
  // otherwise the generic text of `code`.
  std::string errorText(CURLcode code) const;

 private:
  void applyDefaults();

  std::unique_ptr<CURL, CurlEasyDeleter> handle_;
  std::unique_ptr<char[]> errorBuffer_;
};

// A header or command list handed to libcurl; it must outlive the transfer.
class CurlList {
 public:
  // False when libcurl could not allocate the entry.
  bool append(const std::string& line);
  curl_slist* get() const { return list_.get(); }
  bool empty() const { return list_ == nullptr; }
  // For a libcurl call that takes the list over.
  curl_slist* release() { return list_.release(); }

 private:
  std::unique_ptr<curl_slist, CurlListDeleter> list_;
};

}  // namespace korvel::tasks::net
