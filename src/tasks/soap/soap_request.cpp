/*
 * Runs the soaprequest job. Connection settings, the operation name, the parameters and the output
 * options are resolved first and unsupported auth types are refused; then callOperation fetches
 * the WSDL with a GET, reads it, finds the operation, builds the envelope and POSTs it to the
 * address the WSDL names. SoapClient makes one libcurl transfer per exchange and gathers the whole
 * answer and its status into a Reply. resolveParameters gathers name/value pairs, and setParameter
 * merges repeated names. The Body content is handed to saveOutputResult.
 */
#include "tasks/soap/soap_request.h"

#include <algorithm>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>

#include "tasks/http/client_options.h"
#include "tasks/net/curl_handle.h"
#include "tasks/output_target.h"
#include "tasks/soap/envelope.h"
#include "tasks/soap/wsdl.h"
#include "vars/setting.h"

namespace korvel::tasks {
namespace {

using soap::Parameters;

struct Reply {
  long status = 0;
  std::string body;
};

// One exchange with the service; the whole answer is kept, as the Body is
// what the job returns. A POST when `envelope` is given, else a GET.
class SoapClient {
 public:
  // Only a reference is kept, so the settings must outlive the client, as the locals in
  // soapRequest do.
  explicit SoapClient(const connection::ConnHTTP& http) : http_(http) {}

  PlainResult<Reply> exchange(const std::string& url, const std::string* envelope,
                              const std::string& soapAction = {}) const {
    const net::CurlEasy easy;
    if (!easy.valid()) return PlainFail("cannot create a transfer handle");
    CURL* handle = easy.get();
    Reply reply;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    http::applyClientOptions(handle, http_.HTTPTimeout);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &SoapClient::collect);
    // The body is collected straight into the Reply that is returned once the transfer has ended.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    if (http_.HTTPAuthType == "basic") {
      curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(handle, CURLOPT_USERNAME, http_.HTTPUser.c_str());
      curl_easy_setopt(handle, CURLOPT_PASSWORD, http_.HTTPPassword.c_str());
    }
    // The header list is declared outside the branch so that it stays alive through
    // curl_easy_perform; libcurl keeps only the pointer.
    net::CurlList headers;
    if (envelope != nullptr) {
      // A CR, LF or quote would break out of the quoted header value.
      if (soapAction.find_first_of("\r\n\"") != std::string::npos) {
        return PlainFail("the operation's SOAP action cannot be sent as a header");
      }
      if (!headers.append("Content-Type: text/xml; charset=utf-8") ||
          !headers.append(fmt::format("SOAPAction: \"{}\"", soapAction)) || !headers.append("Expect:")) {
        return PlainFail("out of memory");
      }
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
      // Giving the size makes libcurl send exactly the envelope's bytes; POSTFIELDS is not copied,
      // so the caller's envelope must stay alive until the transfer ends, and setting it turns the
      // request into a POST.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope->data());
    }
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
      return PlainFail(easy.errorText(code));
    }
    // A non-2xx status is not an error here; the callers judge it.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    // Returning the full byte count tells libcurl every byte was taken; any other value would
    // abort the transfer.
    return size * count;
  }

  const connection::ConnHTTP& http_;
};

// A later entry with the same name replaces the value of the earlier one,
// which keeps its place.
void setParameter(Parameters& parameters, std::string name, std::string value) {
  // Names a, b, a with values 1, 2, 3 give [(a, 3), (b, 2)].
  const auto found = std::find_if(parameters.begin(), parameters.end(),
                                  [&](const auto& entry) { return entry.first == name; });
  if (found != parameters.end()) {
    found->second = std::move(value);
  } else {
    parameters.emplace_back(std::move(name), std::move(value));
  }
}

Result<Parameters> resolveParameters(const package::jobsConfig& job) {
  Parameters parameters;
  // With name variables, names and values both come from variables, pair by pair; if the counts
  // differ the job fails with 8022.
  if (!job.params_var.empty()) {
    if (job.params_var.size() != job.params_value_var.size()) return Fail(8022);
    for (std::size_t i = 0; i < job.params_var.size(); ++i) {
      // The value is resolved before the name, and an error in either stops the job.
      auto value = vars::resolveText(job.params_value_var[i], "");
      if (!value) return Unexpected(std::move(value).error());
      auto name = vars::resolveText(job.params_var[i], "");
      if (!name) return Unexpected(std::move(name).error());
      setParameter(parameters, std::move(name).value(), std::move(value).value());
    }
    return parameters;
  }
  // Otherwise names are literal. Values come from variables when there is exactly one value
  // variable per name; if not, there must be exactly one literal value per name. Two names with
  // two value variables use variables, and two names with one value variable but two literal
  // values use the literals.
  const bool valuesFromVariables = job.params_value_var.size() == job.params.size();
  if (!valuesFromVariables && job.params_value.size() != job.params.size()) return Fail(8022);
  for (std::size_t i = 0; i < job.params.size(); ++i) {
    // The bounds check covers the variable case, where params_value may be shorter; the resolved
    // text then replaces the value.
    std::string value = job.params_value.size() > i ? job.params_value[i] : std::string();
    if (valuesFromVariables) {
      auto resolved = vars::resolveText(job.params_value_var[i], "");
      if (!resolved) return Unexpected(std::move(resolved).error());
      value = std::move(resolved).value();
    }
    setParameter(parameters, job.params[i], std::move(value));
  }
  return parameters;
}

// Fetches the description, finds the operation and calls it: the Body of
// the answer, or why there is none.
PlainResult<std::string> callOperation(const SoapClient& client, const std::string& wsdlUrl,
                                       const std::string& operationName, const Parameters& parameters) {
  // The connection URL is fetched as the WSDL location, and only status 200 is accepted.
  auto description = client.exchange(wsdlUrl, nullptr);
  if (!description) return PlainFail(std::move(description).error());
  if (description->status != 200) {
    return PlainFail(fmt::format("wsdl: HTTP status {}", description->status));
  }
  auto service = soap::readWsdl(description->body);
  if (!service) return PlainFail(std::move(service).error());
  const soap::SoapOperation* operation = service->find(operationName);
  if (operation == nullptr) return PlainFail(fmt::format("operation \"{}\" not found in the wsdl", operationName));
  auto envelope = soap::buildEnvelope(*operation, parameters);
  if (!envelope) return PlainFail(std::move(envelope).error());

  // The call goes to the port address given in the WSDL, not to the connection URL.
  auto reply = client.exchange(service->address, &*envelope, operation->soapAction);
  if (!reply) return PlainFail(std::move(reply).error());
  auto body = soap::readReply(reply->body);
  // A fault's text says more than the status that came with it.
  if (!body || reply->status / 100 == 2) return body;
  // A non-2xx answer with a readable Body and no fault is reported by its status alone.
  return PlainFail(fmt::format("HTTP status {}", reply->status));
}

}  // namespace

Status soapRequest(const package::jobsConfig& job) {
  // Every setting and variable is resolved before any network traffic, so a bad variable fails the
  // job without sending a request.
  const auto http = http::httpSettings(job.connection_id);
  if (!http) return Unexpected(http.error());
  const auto operation = vars::resolveText(job.method_var, job.method);
  if (!operation) return Unexpected(operation.error());
  const auto parameters = resolveParameters(job);
  if (!parameters) return Unexpected(parameters.error());
  const auto saveOutput = vars::resolveBool(job.save_output_var, job.save_output);
  if (!saveOutput) return Unexpected(saveOutput.error());
  const auto outputTarget = vars::resolveText(job.output_path_var, job.output_path);
  if (!outputTarget) return Unexpected(outputTarget.error());

  // The URL is checked before the auth type, and its failure is reported as 8021 with the check's
  // message.
  if (auto url = http::checkUrl(http->HTTPURL); !url) return Fail(8021, "", url.error());
  const std::string& authType = http->HTTPAuthType;
  // Digest has its own code, 8077; any type other than empty, "none" or "basic" fails with 8076,
  // which names the type.
  if (authType == "digest") return Fail(8077);
  if (!authType.empty() && authType != "none" && authType != "basic") return Fail(8076, authType);

  const SoapClient client(*http);
  const auto body = callOperation(client, http->HTTPURL, *operation, *parameters);
  // Every failure in the exchange, the WSDL, the envelope or the reply is reported as 8020 with
  // the underlying text.
  if (!body) return Fail(8020, "", body.error());
  return saveOutputResult(*saveOutput, *body, *outputTarget);
}

}  // namespace korvel::tasks
