// The request signing checked against the published SigV4 examples of the
// S3 documentation (bucket "examplebucket", 24 May 2013): each request goes
// to a listener on loopback that records it, since the test peer accepts any
// signature.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_descriptor.h"
#include "tasks/s3/s3_client.h"

namespace korvel::tasks::s3 {
namespace {

// Accepts one connection, reads one request and answers 200.
class RequestRecorder {
 public:
  RequestRecorder() {
    socket_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM, 0));
    const int yes = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    for (int port = 18190; port < 18200 && port_ == 0; ++port) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port_ = port;
    }
    if (port_ != 0) ::listen(socket_.get(), 1);
    recorded_ = std::async(std::launch::async, [this] { return serveOne(); });
  }

  int port() const { return port_; }
  std::string request() { return recorded_.get(); }

 private:
  std::string serveOne() {
    if (port_ == 0) return {};
    const FileDescriptor peer(::accept(socket_.get(), nullptr, nullptr));
    std::string text;
    char buffer[4096];
    while (text.find("\r\n\r\n") == std::string::npos) {
      const auto got = ::read(peer.get(), buffer, sizeof buffer);
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    writeAll(peer.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return text;
  }

  FileDescriptor socket_;
  int port_ = 0;
  std::future<std::string> recorded_;
};

std::string header(const std::string& request, const std::string& name) {
  const auto at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return request.substr(start, request.find("\r\n", start) - start);
}

constexpr std::string_view kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(S3Signing, PublishedExamples) {
  const struct {
    const char* name;
    Request request;
    std::string body;
    const char* signedHeaders;
    const char* signature;
  } cases[] = {
      {"GET Object",
       {.bucket = "examplebucket", .key = "test.txt", .headers = {"Range: bytes=0-9"}},
       "",
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT Object",
       {.method = "PUT",
        .bucket = "examplebucket",
        .key = "test$file.text",
        .headers = {"Date: Fri, 24 May 2013 00:00:00 GMT", "x-amz-storage-class: REDUCED_REDUNDANCY"}},
       "Welcome to Amazon S3.",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET Bucket Lifecycle",
       {.bucket = "examplebucket", .query = {{"lifecycle", ""}}},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"Get Bucket (List Objects)",
       {.bucket = "examplebucket", .query = {{"prefix", "J"}, {"max-keys", "2"}}},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestRecorder recorder;
    ASSERT_NE(recorder.port(), 0) << "no free loopback port in 18190-18199";
    auto client = Client::create(
        {.Region = "us-east-1",
         .AccessKeyID = "AKIAIOSFODNN7EXAMPLE",
         .SecretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
        {.fixedAmzDate = "20130524T000000Z",
         .connectTo = "examplebucket.s3.amazonaws.com:80:127.0.0.1:" + std::to_string(recorder.port()),
         .serviceScheme = "http"});
    ASSERT_TRUE(client.ok()) << client.error();
    const auto sent = client->send(c.request, c.body);
    EXPECT_TRUE(sent.ok()) << (sent ? "" : sent.error());
    const std::string request = recorder.request();
    EXPECT_EQ(header(request, "Host"), "examplebucket.s3.amazonaws.com");
    EXPECT_EQ(header(request, "Authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                          "aws4_request, SignedHeaders=") +
                  c.signedHeaders + ", Signature=" + c.signature)
        << request;
    if (c.body.empty()) {
      EXPECT_EQ(header(request, "x-amz-content-sha256"), kEmptyHash);
    }
  }
}

TEST(S3Addressing, HostStyleForAmazonPathStyleForEndpoints) {
  const Request object{.bucket = "reports", .key = "2022/a b+c.csv"};
  const auto amazon = Client::create({.Region = "eu-west-1"}).value();
  EXPECT_EQ(amazon.url(object), "https://reports.s3.eu-west-1.amazonaws.com/2022/a%20b%2Bc.csv");
  EXPECT_EQ(amazon.url({.bucket = "My.Bucket", .key = "k"}),
            "https://s3.eu-west-1.amazonaws.com/My.Bucket/k");
  EXPECT_EQ(Client::create({}).value().url({.bucket = "reports"}), "https://reports.s3.amazonaws.com/");

  const auto local = Client::create({.Endpoint = "http://127.0.0.1:18100/"}).value();
  EXPECT_EQ(local.url(object), "http://127.0.0.1:18100/reports/2022/a%20b%2Bc.csv");
  EXPECT_EQ(local.url({.bucket = "reports", .query = {{"prefix", "a/"}, {"list-type", "2"}}}),
            "http://127.0.0.1:18100/reports/?list-type=2&prefix=a%2F");

  for (const char* bad : {"127.0.0.1:18100", "ftp://host", "http://", "http://h/path",
                          "http://user:secret@h"}) {
    const auto refused = Client::create({.Endpoint = bad});
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.error().find("is no service URL"), std::string::npos);
    EXPECT_EQ(refused.error().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel::tasks::s3
